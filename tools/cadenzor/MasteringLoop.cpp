#include "MasteringLoop.h"

#include "CommandError.h"
#include "Console.h"
#include "ToneTapeFile.h"
#include "chain/GainRefinement.h"
#include "processor/CadenzorProcessor.h"

#include <limits>
#include <optional>
#include <vector>

namespace cadenzor
{
namespace
{
    /** The loudness the loud part of the master should have with these settings. */
    double targetLoudness (CadenzorProcessor& processor)
    {
        return promisedLoudPartLufs (readChainSettings (RawParameterValues { processor.parameters }));
    }

    /** How close the loud part must come to the target before the gain is left alone. */
    constexpr double loudPartTolerance = 0.1;
    constexpr int largestNumberOfPasses = 5;
    constexpr double largestGainCorrectionDb = 12.0;

    [[noreturn]] void failUnheard() { fail ("the listening pass could not hear 30 s of sound in the song"); }

    /** Every try and every pass masters from the same listen: the pass listens to the same
        stretch of the same song with a processor made alike, so one listen stands for all of
        them, each carried on from a copy. */
    class Listened
    {
    public:
        Listened (const ProcessorFactory& makeProcessor, SongSource& song, double listenFrom, int blockSize, std::ostream& err)
            : processor (makeProcessor())
            , master (*processor, song.getSampleRate(), song.getNumChannels(), blockSize)
        {
            if (! master.listen (song, listenFrom, makeProgress (err, "listening")))
                failUnheard();
        }

        const OfflineMaster& getMaster() const noexcept { return master; }

    private:
        std::unique_ptr<CadenzorProcessor> processor;
        OfflineMaster master;
    };

    /** Dynamics make the loud part follow the gain by less than a dB per dB: the slope measured
        between two tries, or two passes, keeps the next step from falling short. */
    double slopeBetween (double correctionA, double loudPartA, double correctionB, double loudPartB)
    {
        if (std::abs (correctionA - correctionB) <= 1e-6)
            return 1.0;
        return juce::jlimit (0.2, 1.0, (loudPartA - loudPartB) / (correctionA - correctionB));
    }

    double nextCorrection (double correction, double miss, double slope)
    {
        return juce::jlimit (-largestGainCorrectionDb, largestGainCorrectionDb, correction + miss / slope);
    }

    /** Tries corrections on the stretch the listening pass heard, with a few seconds before it,
        instead of on the whole song: a try costs a fraction of a pass. The stretch's loud part
        and the song's differ by the gap measured in the input, shrunk by the dynamics as much as
        a correction is. */
    class CorrectionTrials
    {
    public:
        CorrectionTrials (const ProcessorFactory& factory, SongSource& wholeSong, const FileAnalysis& before, const Listened& listenedSong, double listenFrom, int blockLength, std::ostream& errorStream)
            : makeProcessor (factory)
            , song (wholeSong)
            , listened (listenedSong)
            , blockSize (blockLength)
            , err (errorStream)
        {
            const auto rate = song.getSampleRate();
            const auto end = std::min (song.getLength(), (int) std::llround ((listenFrom + OfflineMaster::neededSeconds) * rate));
            const auto first = std::max (0, end - (int) std::llround ((OfflineMaster::neededSeconds + preRollSeconds) * rate));
            stretch = std::make_unique<StretchSource> (song, first, end - first);
            if (stretch->getLength() * 2 <= song.getLength())
            {
                inputGap = analyseSong (*stretch, FileAnalyser::Measures::loudnessOnly).loudPartLufs - before.loudPartLufs;
                worthIt = inputGap > -largestQuieterStretchDb;
            }
        }

        /** Only for songs much longer than the stretch (for the others a try costs about as
            much as a pass), and when the stretch holds the song's loud part: a pass that listened
            to a quiet intro learns nothing from trying it. */
        bool areWorthIt() const noexcept { return worthIt; }

        /** Tries corrections from `start` on until one is predicted to land the whole master's
            loud part on `target`; after the last try, the step the tries point to. Two tries
            are enough: the loud part follows the gain in a nearly straight line over the small
            steps left, so the pass itself checks the last one. */
        double findCorrection (double target, double start)
        {
            auto correction = start;
            for (int attempt = 0; attempt < largestNumberOfTries; ++attempt)
            {
                const auto miss = target - predictLoudPart (correction);
                if (std::abs (miss) <= loudPartTolerance / 2)
                    break;
                correction = nextCorrection (correction, miss, slope());
            }
            return correction;
        }

        /** How the stretch's loud part followed the corrections tried last; 1 before two tries. */
        double slope() const
        {
            if (tries.size() < 2)
                return 1.0;
            const auto& a = tries[tries.size() - 1];
            const auto& b = tries[tries.size() - 2];
            return slopeBetween (a.correction, a.loudPart, b.correction, b.loudPart);
        }

    private:
        static constexpr double preRollSeconds = 5.0; // for the dynamics to settle before the loud part
        static constexpr int largestNumberOfTries = 2;
        static constexpr double largestQuieterStretchDb = 1.0;

        struct Try
        {
            double correction, loudPart;
        };

        double predictLoudPart (double correction)
        {
            const auto stretchLoudPart = tryCorrection (correction);
            return stretchLoudPart - inputGap * slope();
        }

        /** The stretch's loud part with this correction, mastered as a pass would master it. */
        double tryCorrection (double correction)
        {
            for (const auto& t : tries)
                if (juce::exactlyEqual (t.correction, correction))
                    return t.loudPart;

            auto processor = makeProcessor();
            OfflineMaster master (*processor, song.getSampleRate(), song.getNumChannels(), blockSize);
            master.carryOnFrom (listened.getMaster());
            FileAnalyser analyser (song.getSampleRate(), FileAnalyser::Measures::loudnessOnly);
            const auto sink = [&analyser] (const juce::AudioBuffer<float>& block, int first, int count)
            { analyser.push (block, first, count); };
            master.render (*stretch, sink, makeProgress (err, "trying " + signedDb (correction)), correction);
            tries.push_back ({ correction, analyser.finish().loudPartLufs });
            return tries.back().loudPart;
        }

        const ProcessorFactory& makeProcessor;
        SongSource& song;
        const Listened& listened;
        int blockSize;
        std::ostream& err;
        std::unique_ptr<StretchSource> stretch;
        bool worthIt = false;
        double inputGap = 0.0;
        std::vector<Try> tries;
    };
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
    const Listened listened (makeProcessor, song, listenFrom, settings.blockSize, err);
    std::optional<CorrectionTrials> trials;
    if (! settings.singlePass)
        trials.emplace (makeProcessor, song, before, listened, listenFrom, settings.blockSize, err);
    const auto tryFirst = trials && trials->areWorthIt();

    // Every pass renders the song from the same state, with only the gain after the tone stages
    // changed: the first records what those stages make, and the later ones play it back.
    std::optional<ToneTapeFile> tape;
    const auto scratchFolder = outFile.getParentDirectory();
    if (! settings.singlePass && ToneTapeFile::isWorthKeeping (scratchFolder, song.getLength() + (juce::int64) rate))
        tape.emplace (scratchFolder);

    struct Pass
    {
        OfflineMaster::Outcome outcome;
        std::unique_ptr<AudioFileWriter> file;
        FileAnalysis after;
    };
    const auto renderPass = [&] (CadenzorProcessor& processor, ToneTape* toneTape, int pass)
    {
        processor.useToneTape (toneTape);
        OfflineMaster master (processor, rate, channels, settings.blockSize);
        master.carryOnFrom (listened.getMaster());
        Pass made;
        made.file = std::make_unique<AudioFileWriter> (outFile, rate, channels);
        FileAnalyser analyser (rate);
        const auto sink = [&made, &analyser] (const juce::AudioBuffer<float>& block, int first, int count)
        {
            made.file->write (block, first, count);
            analyser.push (block, first, count);
        };
        made.outcome = master.render (song, sink, makeProgress (err, "pass " + juce::String (pass)), correction);
        made.after = analyser.finish();
        processor.useToneTape (nullptr);
        return made;
    };

    for (int pass = 1; pass <= (settings.singlePass ? 1 : largestNumberOfPasses); ++pass)
    {
        auto processor = makeProcessor();
        if (tryFirst && pass == 1)
            correction = trials->findCorrection (targetLoudness (*processor), correction);

        auto made = [&]
        {
            if (! tape)
                return renderPass (*processor, nullptr, pass);
            if (pass == 1)
            {
                tape->startRecording();
                auto recorded = renderPass (*processor, &*tape, pass);
                tape->finishRecording(); // a tape the disk did not take whole is never played
                return recorded;
            }
            if (! tape->canPlay())
                return renderPass (*processor, nullptr, pass);
            tape->startPlaying();
            auto played = renderPass (*processor, &*tape, pass);
            if (tape->playedWhole())
                return played;
            // The tape could not be read back: this pass again, running the tone stages.
            processor = makeProcessor();
            return renderPass (*processor, nullptr, pass);
        }();
        const auto target = targetLoudness (*processor);
        const auto miss = target - made.after.loudPartLufs;
        if (std::abs (miss) < bestMiss)
        {
            bestMiss = std::abs (miss);
            best.outcome = std::move (made.outcome);
            best.after = made.after;
            best.targetLufs = target;
            best.gainCorrectionDb = correction;
            best.processor = std::move (processor);
            bestFile = std::move (made.file);
        }
        best.passes = pass;
        if (std::abs (miss) <= loudPartTolerance)
            break;

        // Once the whole song was measured, the passes correct themselves; the tries still know
        // best how the loud part follows the gain until a second pass is measured.
        auto slope = tryFirst ? trials->slope() : 1.0;
        if (pass > 1)
            slope = slopeBetween (correction, made.after.loudPartLufs, previousCorrection, previousLoudPart);
        previousCorrection = correction;
        previousLoudPart = made.after.loudPartLufs;
        correction = nextCorrection (correction, miss, slope);
    }
    bestFile->commit();
    return best;
}

} // namespace cadenzor
