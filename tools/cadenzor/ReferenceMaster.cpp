#include "ReferenceMaster.h"

#include "CommandError.h"
#include "Console.h"
#include "EqualisedSong.h"
#include "analysis/ListeningPass.h"
#include "dsp/Tuning.h"
#include "processor/CadenzorProcessor.h"
#include "processor/StatePersistence.h"
#include "reference/ReferenceLoader.h"
#include "voicing/Voicing.h"

#include <cmath>
#include <limits>

namespace cadenzor
{
namespace
{
    /** A master this close to its aim is left as it is: the smoothing leaves more than this of
        a real song's band-to-band detail, so a refinement would only cost a render. */
    constexpr double closeEnoughDb = 0.25;
    /** The first design and one refinement. The chain's reshaping depends only a little on the
        correction: on corpus songs the refinement brings the master 0.15 to 0.4 dB closer, and a
        second one moved it by less than 0.01 dB. */
    constexpr int largestNumberOfRenders = 2;

    /** What the tap hears of a song: the song through the tone curve. */
    BandLevels heardAtTheTap (const BandLevels& songLevels, double amount)
    {
        auto heard = songLevels;
        for (size_t k = 0; k < heard.size(); ++k)
            heard[k] += amount * tuning::signatureCurve[k];
        return heard;
    }

    /** The listening pass eases the distance it fits (half-way near its target, a quarter of the
        way further out, up to its limit); this turns its correction back into the whole
        distance, held at the limit. */
    double wholeDistance (double eased, double limitDb)
    {
        const auto e = std::abs (eased);
        if (e >= limitDb * (1.0 - 1e-9))
            return eased; // three limits away or more: the limit either way
        const auto distance = e <= 0.5 * limitDb ? 2.0 * e : limitDb + 4.0 * (e - 0.5 * limitDb);
        return std::copysign (std::min (distance, limitDb), eased);
    }
} // namespace

FileAnalysis analyseReference (const juce::File& file, double sampleRate)
{
    if (! file.existsAsFile())
        fail ("cannot read the reference '" + file.getFullPathName() + "': no such file");
    const ReferenceLoader loader;
    const auto loaded = loader.load (file, sampleRate);
    if (! loaded.ok())
        fail ("cannot use '" + file.getFileName() + "' as a reference: " + loaded.error);

    const auto& track = *loaded.track;
    const auto length = (int) track.left.size();
    juce::AudioBuffer<float> audio (2, length);
    audio.copyFrom (0, 0, track.left.data(), length);
    audio.copyFrom (1, 0, track.right.data(), length);
    const auto analysis = analyseAudio (audio, sampleRate);
    if (analysis.soundSeconds <= 0.0)
        fail ("cannot use '" + file.getFileName() + "' as a reference: it is silent");
    return analysis;
}

FittedTone fitToneToward (const BandLevels& songLevels, const BandLevels& targetLevels, double amount)
{
    // The pass's own fit, with the target moved to the reference: what it compares is the
    // difference of the two shapes aligned at the mids, which this shift hands it unchanged.
    const auto heard = heardAtTheTap (songLevels, amount);
    std::array<double, 31> shifted {};
    for (size_t k = 0; k < shifted.size(); ++k)
        shifted[k] = tuning::fitTargetSpectrum[k] + heard[k] - targetLevels[k];

    const auto eased = ListeningPass::fitTone (shifted);
    FittedTone tone;
    tone.lowDb = wholeDistance (eased.lowDb, FittedTone::shelfLimitDb);
    tone.highDb = wholeDistance (eased.highDb, FittedTone::shelfLimitDb);
    tone.tiltDb = wholeDistance (eased.tiltDb, FittedTone::tiltLimitDb);
    return tone;
}

FittedTone fitToneForAll (const std::vector<BandLevels>& songsLevels, double amount)
{
    std::array<double, 31> together {};
    for (size_t k = 0; k < together.size(); ++k)
    {
        double power = 0.0;
        for (const auto& levels : songsLevels)
            power += std::pow (10.0, levels[k] / 10.0);
        together[k] = 10.0 * std::log10 (power / (double) std::max<size_t> (1, songsLevels.size()) + 1e-20);
    }
    return ListeningPass::fitTone (heardAtTheTap (together, amount));
}

ReferenceRun masterTowardReference (const ProcessorFactory& makeProcessor,
                                    SongSource& song,
                                    const FileAnalysis& before,
                                    const MasterSettings& settings,
                                    const BandLevels& referenceLevels,
                                    double match,
                                    const juce::File& outFile,
                                    std::ostream& err)
{
    ReferenceRun result;
    result.aimDb = aimBetween (before.bandLevels, referenceLevels, match);
    if (match <= 0.0)
    {
        result.run = masterUntilOnTarget (makeProcessor, song, before, settings, outFile, err);
        return result;
    }

    // Every render listens where the song's own loud part begins, whatever the correction does
    // to the level of the part before it.
    auto aimed = settings;
    const auto rate = song.getSampleRate();
    aimed.listenFrom = settings.listenFrom.value_or (OfflineMaster::findListenStart (before.timeline.shortTermLufs, song.getLength(), rate));

    BandMatch bands (rate);
    bands.refine (before.bandLevels, result.aimDb); // the song stands for its master at first
    std::unique_ptr<ScratchFile> kept;
    auto keptDistance = std::numeric_limits<double>::max();
    const auto equalisedName = outFile.getSiblingFile (outFile.getFileNameWithoutExtension() + "-equalised.wav");
    for (int render = 1; render <= largestNumberOfRenders; ++render)
    {
        auto candidate = std::make_unique<ScratchFile> (outFile);
        auto made = [&]
        {
            if (bands.getTaps().empty())
                return masterUntilOnTarget (makeProcessor, song, before, aimed, candidate->getFile(), err);
            EqualisedSong equalised (song, bands.getTaps(), equalisedName, makeProgress (err, "matching the tone"));
            return masterUntilOnTarget (makeProcessor, equalised, equalised.getLoudness(), aimed, candidate->getFile(), err);
        }();
        made.before = before;
        result.renders = render;

        const auto distance = spectrumDistanceDb (made.after.bandLevels, result.aimDb);
        const auto madeLevels = made.after.bandLevels;
        if (distance < keptDistance)
        {
            keptDistance = distance;
            result.run = std::move (made);
            result.correctionDb = bands.getResponseDb();
            kept = std::move (candidate);
        }
        if (distance <= closeEnoughDb)
            break;
        if (render < largestNumberOfRenders)
            bands.refine (madeLevels, result.aimDb);
    }
    if (! kept->moveToTarget())
        fail ("cannot write '" + outFile.getFullPathName() + "': could not replace the file");
    return result;
}

void replaceFittedTone (CadenzorProcessor& listened, const FittedTone& tone, int numChannels, int blockSize)
{
    auto fit = listened.getSavedFit();
    fit.tone = tone;
    juce::MemoryBlock state;
    writeState (listened.parameters, { listened.uiState.get(), fit }, state);

    // A restore drops a fitted gain still on its way to the parameter; here it is the listen's own.
    const auto pending = listened.handOver.pendingFittedGain.load();
    listened.setStateInformation (state.getData(), (int) state.getSize());
    listened.handOver.pendingFittedGain = pending;

    // The fit is taken up at the start of the next block; the song is played again from its
    // start afterwards, so a block of silence is all it costs.
    juce::AudioBuffer<float> silence (numChannels, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    listened.processBlock (silence, midi);
}
} // namespace cadenzor
