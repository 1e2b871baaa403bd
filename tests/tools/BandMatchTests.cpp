#include "cadenzor/BandMatch.h"
#include "cadenzor/EqualisedSong.h"
#include "cadenzor/FileAnalysis.h"
#include "dsp/Tuning.h"
#include "support/Signals.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> noise (int channels, int length, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto samples = whiteNoise ((size_t) length, seed + (unsigned) ch, 0.5);
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, (float) samples[(size_t) i]);
    }
    return buffer;
}

/** Everything the filter hands its sink, joined. */
juce::AudioBuffer<float> filtered (const juce::AudioBuffer<float>& song, const std::vector<double>& taps)
{
    cadenzor::BufferSource source (song, rate);
    juce::AudioBuffer<float> joined (song.getNumChannels(), song.getNumSamples() + 1);
    int filled = 0;
    cadenzor::filterLinearPhase (source, taps, [&] (const juce::AudioBuffer<float>& piece, int count)
                                 {
                                     ASSERT_LE (filled + count, song.getNumSamples());
                                     for (int ch = 0; ch < song.getNumChannels(); ++ch)
                                         joined.copyFrom (ch, filled, piece, ch, 0, count);
                                     filled += count; });
    joined.setSize (song.getNumChannels(), filled, true);
    return joined;
}

/** A correction designed for a master that lacks `wanted` of its aim, band by band. */
cadenzor::BandMatch matchLacking (const cadenzor::BandLevels& wanted)
{
    cadenzor::BandLevels master {};
    for (size_t k = 0; k < master.size(); ++k)
        master[k] = -30.0 - 0.5 * (double) k; // any spectrum: only the difference counts
    auto aim = master;
    for (size_t k = 0; k < aim.size(); ++k)
        aim[k] += wanted[k] + 7.0; // and any level
    cadenzor::BandMatch match (rate);
    match.refine (master, aim);
    return match;
}
} // namespace

// The FFT convolution is the direct sum sample for sample, with the FIR's delay taken out: as
// long as the song, lined up with it, its channels kept apart, whether the song is shorter than
// the FIR, one transform's output long, one sample more, or several.
TEST (FilterLinearPhase, IsTheDirectSumLinedUpWithTheSong)
{
    const auto rawTaps = whiteNoise (257, 11);
    const std::vector<double> taps (rawTaps.begin(), rawTaps.end());
    const auto delay = (int) (taps.size() - 1) / 2;
    // 257 taps: transforms of 2048 points, 1792 samples of output each.
    for (const auto channels : { 1, 2 })
        for (const auto length : { 1, 100, 1792, 1793, 5000 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, " << length << " samples");
            const auto song = noise (channels, length, 3);
            const auto out = filtered (song, taps);
            ASSERT_EQ (out.getNumSamples(), length);
            for (int ch = 0; ch < channels; ++ch)
            {
                double largest = 0.0;
                for (int t = 0; t < length; ++t)
                {
                    double sum = 0.0;
                    for (int k = 0; k < (int) taps.size(); ++k)
                    {
                        const auto at = t + delay - k;
                        if (at >= 0 && at < length)
                            sum += taps[(size_t) k] * song.getSample (ch, at);
                    }
                    largest = std::max (largest, std::abs (sum - out.getSample (ch, t)));
                }
                EXPECT_LT (largest, 2e-5) << "channel " << ch;
            }
        }
}

// A click through a real correction (a bass boost and a treble cut) comes out centred where it
// went in, on its own channel only: a master made from the equalised song lines up with the song.
TEST (FilterLinearPhase, AClickThroughACorrectionStaysWhereItWas)
{
    cadenzor::BandLevels wanted {};
    for (size_t k = 3; k <= 9; ++k)
        wanted[k] = 6.0;
    for (size_t k = 22; k <= 28; ++k)
        wanted[k] = -5.0;
    const auto match = matchLacking (wanted);
    ASSERT_FALSE (match.getTaps().empty());

    juce::AudioBuffer<float> clicks (2, 60000);
    clicks.clear();
    clicks.setSample (0, 10000, 0.5f);
    clicks.setSample (1, 41234, -0.5f);
    const auto out = filtered (clicks, match.getTaps());
    ASSERT_EQ (out.getNumSamples(), clicks.getNumSamples());
    const auto loudestAt = [&out] (int ch)
    {
        const auto* p = out.getReadPointer (ch);
        return (int) std::distance (p, std::max_element (p, p + out.getNumSamples(), [] (float a, float b)
                                                         { return std::abs (a) < std::abs (b); }));
    };
    EXPECT_EQ (loudestAt (0), 10000);
    EXPECT_EQ (loudestAt (1), 41234);
    // Linear phase: the response is the same on either side of the click.
    for (int d = 1; d < 2000; d += 37)
        EXPECT_NEAR (out.getSample (0, 10000 - d), out.getSample (0, 10000 + d), 1e-6) << d;
    // Nothing of one channel reaches the other.
    EXPECT_LT (out.getMagnitude (1, 0, 30000), 1e-7f);
}

// The equalised song is read back exactly as filtered, measured as it was written, and leaves
// nothing behind.
TEST (EqualisedSong, ReadsBackWhatWasFilteredAndLeavesNothing)
{
    const auto folder = uniqueTempFolder ("cadenzor-equalised");
    ASSERT_TRUE (folder.createDirectory());
    const auto song = noise (2, 200000, 5);
    const std::vector<double> taps { 0.25, 0.5, 0.25 };
    const auto expected = filtered (song, taps);
    {
        cadenzor::BufferSource source (song, rate);
        cadenzor::EqualisedSong equalised (source, taps, folder.getChildFile ("song-equalised.wav"));
        ASSERT_EQ (equalised.getLength(), song.getNumSamples());
        EXPECT_EQ (equalised.getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (equalised.getSampleRate(), rate);

        juce::AudioBuffer<float> piece (2, 7000);
        for (const auto start : { 0, 123456, 193000 })
        {
            equalised.read (piece, start, 7000);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 7000; ++i)
                    ASSERT_EQ (piece.getSample (ch, i), expected.getSample (ch, start + i)) << start + i;
        }
        EXPECT_NEAR (equalised.getLoudness().integratedLufs, cadenzor::analyseAudio (expected, rate).integratedLufs, 1e-9);
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 1);
    }
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false).size(), 0);
    folder.deleteRecursively();
}

// What the FIR does to a band is read as the analysis reads bands: a plain gain reads as that
// gain in every band.
TEST (BandMatch, AGainReadsAsThatGainInEveryBand)
{
    for (const auto gain : { 1.0, 2.0, 0.25 })
    {
        std::vector<double> taps (8193, 0.0);
        taps[4096] = gain;
        for (const auto level : cadenzor::bandResponseDb (taps, rate))
            EXPECT_NEAR (level, 20.0 * std::log10 (gain), 1e-9);
    }
}

// The design is what the master lacks, level at the mids, held within the limit in the matched
// bands and easing to nothing outside them; the FIR then follows it where it is smooth.
TEST (BandMatch, DesignsWhatTheMasterLacksWithinTheLimit)
{
    struct Case
    {
        const char* what;
        double lowDb, midDb, highDb; // what the master lacks below 250 Hz, 315 Hz-1.25 kHz and above 4 kHz
    };
    const Case cases[] = {
        { "nothing", 0.0, 0.0, 0.0 },
        { "a moderate smile", 4.0, 0.0, 3.0 },
        { "more than the limit allows", 15.0, 0.0, -20.0 },
        { "everything louder", 5.0, 5.0, 5.0 },
    };
    const auto& hz = cadenzor::tuning::bandCentreHz;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        cadenzor::BandLevels wanted {};
        for (size_t k = 0; k < wanted.size(); ++k)
            wanted[k] = hz[k] <= 250.0 ? c.lowDb : (hz[k] >= 4000.0 ? c.highDb : c.midDb);
        const auto match = matchLacking (wanted);
        const auto& design = match.getDesignDb();
        const auto limit = cadenzor::BandMatch::largestCorrectionDb;
        const auto& bands = cadenzor::matchedBands;

        EXPECT_NEAR (cadenzor::voicing::meanOver (design, cadenzor::voicing::bands::mids), 0.0, 1e-9);
        for (auto k = bands.first; k <= bands.last; ++k)
            EXPECT_NEAR (design[k], std::clamp (wanted[k] - c.midDb, -limit, limit), 1e-9) << "band " << k;
        EXPECT_EQ (design[0], 0.0);
        EXPECT_EQ (design[30], 0.0);
        EXPECT_NEAR (design[bands.first - 1], 0.5 * design[bands.first], 1e-12);
        EXPECT_NEAR (design[bands.last + 1], 0.5 * design[bands.last], 1e-12);

        EXPECT_EQ (match.getTaps().empty(), juce::exactlyEqual (c.lowDb, c.midDb) && juce::exactlyEqual (c.highDb, c.midDb));
        // Away from the steps, where the curve is flat over three bands, the FIR gives the design.
        const auto& response = match.getResponseDb();
        for (const auto k : { size_t (5), size_t (15), size_t (26) })
            EXPECT_NEAR (response[k], design[k], 0.5) << "band " << k;
    }
}

// One band that lies far off (a song's bass note, a resonance) is not chased: the correction
// spreads over its neighbours at well under the band's own distance.
TEST (BandMatch, DoesNotChaseOneBand)
{
    cadenzor::BandLevels wanted {};
    wanted[8] = 8.0; // 100 Hz
    const auto match = matchLacking (wanted);
    const auto& response = match.getResponseDb();
    EXPECT_LT (response[8], 0.6 * wanted[8]);
    EXPECT_GT (response[7], 1.0);
    EXPECT_GT (response[9], 1.0);
}

// Refining on a master that took the correction the way a linear chain would gives the same
// correction again: nothing accumulates, so the refinements converge instead of creeping into
// narrow peaks. And a master left where the chain put it is corrected by what it still lacks.
TEST (BandMatch, RefiningAMasterThatTookTheCorrectionChangesNothing)
{
    cadenzor::BandLevels song {};
    for (size_t k = 0; k < song.size(); ++k)
        song[k] = -20.0 - 0.8 * (double) k + 3.0 * std::sin (0.9 * (double) k); // lumpy, band by band
    cadenzor::BandLevels reference {};
    for (size_t k = 0; k < reference.size(); ++k)
        reference[k] = -12.0 - 0.5 * (double) k;
    const auto aim = cadenzor::aimBetween (song, reference, 1.0);

    cadenzor::BandMatch match (rate);
    match.refine (song, aim);
    const auto first = match.getDesignDb();
    // A chain that turns the song down by two dB and takes one off the top bands.
    const auto chainLossDb = [] (size_t k)
    { return 2.0 + (k >= 26 ? 1.0 : 0.0); };
    const auto masterWith = [&] (const cadenzor::BandMatch& m)
    {
        auto master = song;
        for (size_t k = 0; k < master.size(); ++k)
            master[k] += m.getResponseDb()[k] - chainLossDb (k);
        return master;
    };
    const auto firstMaster = masterWith (match);
    match.refine (firstMaster, aim);
    for (auto k = cadenzor::matchedBands.first; k <= cadenzor::matchedBands.last; ++k)
        EXPECT_NEAR (match.getDesignDb()[k], first[k] + (k >= 26 ? 1.0 : 0.0), 1e-9) << "band " << k;
    const auto secondMaster = masterWith (match);
    match.refine (secondMaster, aim);
    for (auto k = cadenzor::matchedBands.first; k <= cadenzor::matchedBands.last; ++k)
        EXPECT_NEAR (match.getDesignDb()[k], first[k] + (k >= 26 ? 1.0 : 0.0), 1e-9) << "band " << k;

    const auto before = cadenzor::spectrumDistanceDb (song, reference);
    EXPECT_GT (before, 2.0);
    EXPECT_LT (cadenzor::spectrumDistanceDb (secondMaster, reference), cadenzor::spectrumDistanceDb (firstMaster, reference));
    EXPECT_LT (cadenzor::spectrumDistanceDb (secondMaster, reference), 0.3 * before);
}

// The aim is the given share of the way from the song's spectrum to the reference's, level with
// the song at the mids; outside the matched bands it is the song's own.
TEST (BandMatch, AimsTheGivenShareOfTheWay)
{
    cadenzor::BandLevels song {}, reference {};
    for (size_t k = 0; k < song.size(); ++k)
    {
        song[k] = -25.0 - 0.6 * (double) k;
        reference[k] = -10.0 - 0.2 * (double) k + (k % 3 == 0 ? 2.0 : 0.0);
    }
    const auto offset = cadenzor::voicing::meanOver (song, cadenzor::voicing::bands::mids)
                        - cadenzor::voicing::meanOver (reference, cadenzor::voicing::bands::mids);
    for (const auto match : { 0.0, 0.3, 0.5, 1.0 })
    {
        SCOPED_TRACE (match);
        const auto aim = cadenzor::aimBetween (song, reference, match);
        for (size_t k = 0; k < aim.size(); ++k)
        {
            const auto inside = k >= cadenzor::matchedBands.first && k <= cadenzor::matchedBands.last;
            const auto expected = inside ? song[k] + match * (reference[k] + offset - song[k]) : song[k];
            EXPECT_NEAR (aim[k], expected, 1e-9) << "band " << k;
        }
        EXPECT_NEAR (cadenzor::spectrumDistanceDb (aim, reference), (1.0 - match) * cadenzor::spectrumDistanceDb (song, reference), 1e-9);
    }
}
