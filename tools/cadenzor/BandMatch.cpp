#include "BandMatch.h"

#include "dsp/Fft.h"
#include "dsp/LinearPhaseFir.h"
#include "dsp/Tuning.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace cadenzor
{
namespace
{
    double midLevel (const BandLevels& levels) { return voicing::meanOver (levels, voicing::bands::mids); }

    /** Past the matched bands the correction halves band by band to nothing: the bands it was
        not judged on take no more than a fading share of their neighbour's correction, so it
        neither drives the sub-bass into the limiter nor stops in a step at the edge. */
    void easeOutsideTheMatchedBands (BandLevels& design)
    {
        for (auto k = matchedBands.first; k-- > 0;)
            design[k] = k == 0 ? 0.0 : 0.5 * design[k + 1];
        for (auto k = matchedBands.last + 1; k < design.size(); ++k)
            design[k] = k + 1 == design.size() ? 0.0 : 0.5 * design[k - 1];
    }

    bool isFlat (const BandLevels& design)
    {
        return std::all_of (design.begin(), design.end(), [] (double g)
                            { return std::abs (g) < 1e-9; });
    }
} // namespace

double spectrumDistanceDb (const BandLevels& a, const BandLevels& b)
{
    const auto offset = midLevel (a) - midLevel (b);
    double sum = 0.0;
    for (auto k = matchedBands.first; k <= matchedBands.last; ++k)
    {
        const auto d = a[k] - b[k] - offset;
        sum += d * d;
    }
    return std::sqrt (sum / (double) matchedBands.size());
}

BandLevels aimBetween (const BandLevels& song, const BandLevels& reference, double match)
{
    const auto offset = midLevel (song) - midLevel (reference);
    auto aim = song;
    for (auto k = matchedBands.first; k <= matchedBands.last; ++k)
        aim[k] += match * (reference[k] + offset - song[k]);
    return aim;
}

BandMatch::BandMatch (double rate)
    : sampleRate (rate)
{
}

void BandMatch::refine (const BandLevels& masterLevels, const BandLevels& aimLevels)
{
    // The master as it would have been without the current correction, and what it lacks then.
    const auto offset = midLevel (aimLevels) - midLevel (masterLevels);
    BandLevels wanted {};
    for (auto k = matchedBands.first; k <= matchedBands.last; ++k)
        wanted[k] = aimLevels[k] - (masterLevels[k] + offset - response[k]);

    // The loudness loop sets the level: the correction only shapes, level at the mids.
    const auto mids = midLevel (wanted);
    for (auto k = matchedBands.first; k <= matchedBands.last; ++k)
        design[k] = std::clamp (wanted[k] - mids, -largestCorrectionDb, largestCorrectionDb);
    easeOutsideTheMatchedBands (design);

    if (isFlat (design))
    {
        taps.clear();
        response = {};
        return;
    }
    taps = designLinearPhaseFir (tuning::bandCentreHz, design, true, sampleRate);
    response = bandResponseDb (taps, sampleRate);
}

BandLevels bandResponseDb (const std::vector<double>& taps, double sampleRate)
{
    // The analysis reads bands from transforms of `frameLength` points; the FIR's response is
    // sampled on a grid a whole number of times finer, long enough to hold every tap.
    constexpr int frameLength = SpectrumAverage::frameLength;
    int order = 14;
    while ((1 << order) < (int) taps.size())
        ++order;
    const auto points = 1 << order;
    const auto finer = points / frameLength;

    std::vector<std::complex<double>> spectrum ((size_t) points);
    for (size_t n = 0; n < taps.size(); ++n)
        spectrum[n] = taps[n];
    Fft fft;
    fft.prepare (order);
    fft.perform (spectrum.data(), false);

    BandLevels response {};
    for (size_t b = 0; b < response.size(); ++b)
    {
        const auto [lo, hi] = bandBins (tuning::bandCentreHz[b], frameLength, sampleRate);
        double sum = 0.0;
        int count = 0;
        for (auto k = lo * finer; k < hi * finer && k <= points / 2; ++k, ++count)
            sum += std::norm (spectrum[(size_t) k]);
        response[b] = 10.0 * std::log10 (sum / std::max (1, count) + 1e-20);
    }
    return response;
}
} // namespace cadenzor
