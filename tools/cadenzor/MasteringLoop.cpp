#include "MasteringLoop.h"

#include "CommandError.h"
#include "Console.h"
#include "dsp/Tuning.h"
#include "processor/CadenzorProcessor.h"

#include <limits>

namespace cadenzor
{
namespace
{
    /** The loudness the loud part of the master should have with these settings. */
    double targetLoudness (CadenzorProcessor& processor)
    {
        auto value = [&processor] (const char* id)
        { return (double) processor.parameters.getRawParameterValue (id)->load(); };
        const auto target = (int) value ("target");
        const auto preview = target == 2 ? tuning::targetLevelStreaming - tuning::targetLevelSignature : 0.0;
        return (target == 0 ? tuning::targetLevelClub : tuning::targetLevelSignature) + value ("loudness") + preview;
    }

    /** How close the loud part must come to the target before the gain is left alone. */
    constexpr double loudPartTolerance = 0.1;
    constexpr int largestNumberOfPasses = 5;
    constexpr double largestGainCorrectionDb = 12.0;

} // namespace

void applyMasterDefaults (CadenzorProcessor& processor)
{
    for (auto* id : { "warmOn", "airOn", "mbOn", "glueOn", "outOn", "ab" })
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
    }
}

void checkListenable (const juce::File& file, const SongSource& song, const FileAnalysis& before)
{
    const auto seconds = song.getLength() / song.getSampleRate();
    const auto needed = OfflineMaster::neededSeconds;
    const auto name = "'" + file.getFileName() + "'";
    if (seconds < needed)
        fail (name + " is too short to listen to: " + juce::String (seconds, 1) + " s, and the listening pass needs "
              + juce::String (needed, 0) + " s of sound");

    const auto sound = before.soundSeconds;
    if (sound <= 0.0)
        fail (name + " is silent: nothing above -60 dBFS to listen to");
    if (sound < needed)
        fail (name + " has only " + juce::String (sound, 1) + " s above -60 dBFS, and the listening pass needs "
              + juce::String (needed, 0) + " s of sound");
}

MasterRun masterUntilOnTarget (const ProcessorFactory& makeProcessor, SongSource& song, const FileAnalysis& before, const MasterSettings& settings, const juce::File& outFile, std::ostream& err)
{
    const auto rate = song.getSampleRate();
    const auto channels = song.getNumChannels();
    const auto listenFrom = settings.listenFrom.value_or (OfflineMaster::findListenStart (before.timeline.shortTermLufs, song.getLength(), rate));
    if (listenFrom * rate >= song.getLength())
        fail ("--listen-from " + juce::String (listenFrom, 1) + " s is past the end of the song");

    MasterRun best;
    best.before = before;
    auto correction = 0.0, previousCorrection = 0.0, previousLoudPart = 0.0;
    auto bestMiss = std::numeric_limits<double>::max();
    std::unique_ptr<AudioFileWriter> bestFile;

    for (int pass = 1; pass <= (settings.singlePass ? 1 : largestNumberOfPasses); ++pass)
    {
        auto processor = makeProcessor();
        OfflineMaster master (*processor, rate, channels, settings.blockSize);
        const auto label = "pass " + juce::String (pass);
        auto file = std::make_unique<AudioFileWriter> (outFile, rate, channels);
        FileAnalyser analyser (rate);
        const auto sink = [&file, &analyser] (const juce::AudioBuffer<float>& block, int first, int count)
        {
            file->write (block, first, count);
            analyser.push (block.getReadPointer (0, first), block.getReadPointer (block.getNumChannels() > 1 ? 1 : 0, first), count);
        };
        auto outcome = master.master (song, listenFrom, sink, makeProgress (err, label + " listening"),
                                      makeProgress (err, label + " rendering"), correction);
        if (! outcome)
            fail ("the listening pass could not hear 30 s of sound in the song");

        auto after = analyser.finish();
        const auto target = targetLoudness (*processor);
        const auto miss = target - after.loudPartLufs;
        if (std::abs (miss) < bestMiss)
        {
            bestMiss = std::abs (miss);
            best.outcome = std::move (*outcome);
            best.after = after;
            best.targetLufs = target;
            best.gainCorrectionDb = correction;
            best.processor = std::move (processor);
            bestFile = std::move (file);
        }
        best.passes = pass;
        if (std::abs (miss) <= loudPartTolerance)
            break;

        // Dynamics make the loud part follow the gain by less than a dB per dB: the slope
        // measured between passes keeps later steps from falling short.
        auto slope = 1.0;
        if (pass > 1 && std::abs (correction - previousCorrection) > 1e-6)
            slope = juce::jlimit (0.2, 1.0, (after.loudPartLufs - previousLoudPart) / (correction - previousCorrection));
        previousCorrection = correction;
        previousLoudPart = after.loudPartLufs;
        correction = juce::jlimit (-largestGainCorrectionDb, largestGainCorrectionDb, correction + miss / slope);
    }
    bestFile->commit();
    return best;
}

} // namespace cadenzor
