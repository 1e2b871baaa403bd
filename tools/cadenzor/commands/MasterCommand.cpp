#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "MasterSummary.h"
#include "MasteringLoop.h"
#include "Reports.h"
#include "commands/CommandList.h"
#include "processor/CadenzorProcessor.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{
    MasterSettings parseMasterOptions (const juce::StringArray& args, juce::StringArray& positional, int& jobs, juce::String& outputType)
    {
        MasterSettings settings;
        auto next = [&args] (int& i, const juce::String& option)
        {
            if (i + 1 >= args.size())
                fail (option + " needs a value");
            return args[++i];
        };

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            if (arg == "--target")
            {
                const auto value = next (i, arg).toLowerCase();
                const juce::StringArray names { "club", "signature", "streaming" };
                if (! names.contains (value))
                    fail ("--target needs club, signature or streaming, got '" + value + "'");
                settings.assignments.add ("target=" + juce::String (names.indexOf (value)));
            }
            else if (arg == "--ceiling")
            {
                const auto value = next (i, arg).toLowerCase();
                if (value != "exact" && value != "safe")
                    fail ("--ceiling needs exact or safe, got '" + value + "'");
                settings.assignments.add (juce::String ("ceilMode=") + (value == "safe" ? "1" : "0"));
            }
            else if (arg == "--amount")
                settings.assignments.add ("amount=" + juce::String (parsePercent (args, i, arg)));
            else if (arg == "--match")
                settings.assignments.add ("match=" + juce::String (parsePercent (args, i, arg)));
            else if (arg == "--param")
                settings.assignments.add (next (i, arg));
            else if (arg == "--single-pass")
                settings.singlePass = true;
            else if (arg == "--report")
                settings.reportFile = fileArgument (next (i, arg));
            else if (arg == "--listen-from")
            {
                const auto parsed = parseNumber (next (i, arg));
                if (! parsed || *parsed < 0.0)
                    fail ("--listen-from needs a number of seconds from the start of the song");
                settings.listenFrom = *parsed;
            }
            else if (arg == "--block")
            {
                settings.blockSize = parseBlockSize (next (i, arg));
            }
            else if (arg == "--format")
            {
                outputType = next (i, arg).toLowerCase();
                if (! juce::StringArray { "wav", "flac", "aiff", "ogg" }.contains (outputType))
                    fail ("--format needs wav, flac, aiff or ogg, got '" + outputType + "'");
            }
            else if (arg == "--jobs")
            {
                const auto parsed = parseNumber (next (i, arg));
                if (! parsed || *parsed < 1.0 || *parsed > 256.0 || std::fmod (*parsed, 1.0) > 0.0)
                    fail ("--jobs needs a whole number from 1 to 256");
                jobs = (int) *parsed;
            }
            else if (arg.startsWith ("--"))
                fail ("unknown option for master: '" + arg + "'");
            else
                positional.add (arg);
        }
        return settings;
    }

    using Assignments = std::vector<std::pair<juce::String, float>>;

    /** Checked once against a processor, then applied by id to the fresh one of every pass. */
    Assignments checkAssignments (const MasterSettings& settings)
    {
        Assignments assignments;
        CadenzorProcessor processor;
        for (const auto& a : settings.assignments)
        {
            const auto parsed = parseAssignment (processor, a);
            assignments.emplace_back (parsed.parameter->getParameterID(), parsed.value);
        }
        return assignments;
    }

    /** Reads, listens, masters and writes one song; the report too when one is asked for. */
    MasterRun masterFile (const juce::File& inFile, const juce::File& outFile, const MasterSettings& settings, const Assignments& assignments, std::ostream& err)
    {
        // A song decoded into the scratch file is measured as it is decoded, not read again.
        FileAnalyser measure (openAudioFileForDecoding (inFile)->sampleRate);
        const auto measurePiece = [&measure] (const juce::AudioBuffer<float>& piece, int count)
        { measure.push (piece, 0, count); };
        FileSource song (inFile, outFile.getParentDirectory(), measurePiece);
        refuseUnsupportedRate (inFile, song.getSampleRate());
        const auto before = song.wasDecoded() ? measure.finish() : analyseSong (song);
        noteNonFiniteSamples (err, inFile, before);
        checkListenable (inFile, song, before);

        const auto makeProcessor = [&assignments]
        {
            auto processor = std::make_unique<CadenzorProcessor>();
            applyMasterDefaults (*processor);
            for (const auto& [id, value] : assignments)
            {
                auto* parameter = processor->parameters.getParameter (id);
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
            }
            return processor;
        };
        auto run = masterUntilOnTarget (makeProcessor, song, before, settings, outFile, err);
        if (settings.reportFile != juce::File())
            writeReport (settings.reportFile, masterReport (inFile, outFile, run, song.getSampleRate()));
        return run;
    }

    /** One song of a batch and how it went; only the figures are kept, not the audio. */
    struct BatchItem
    {
        juce::File input, output;
        bool done = false;
        juce::String error;
        double beforeLufs = 0.0, afterLufs = 0.0, afterTruePeak = 0.0, seconds = 0.0;
        int passes = 0;
    };

    /** Several songs into one folder, on `jobs` threads with a processor each. A song that fails
        is reported and the others carry on; the command fails if any did. */
    int masterBatch (const juce::StringArray& inputs, const juce::File& folder, const MasterSettings& settings, int jobs, const juce::String& outputType, std::ostream& out)
    {
        if (settings.reportFile != juce::File())
            fail ("--report writes one song's report: master the songs one at a time to have reports");

        std::vector<BatchItem> items;
        for (const auto& path : inputs)
        {
            BatchItem item;
            item.input = fileArgument (path);
            // Masters are delivered lossless unless asked otherwise, whatever the song came as.
            item.output = folder.getChildFile (item.input.getFileNameWithoutExtension() + "." + outputType);
            for (const auto& earlier : items)
                if (isSameFile (earlier.output, item.output))
                    fail ("two songs would be written to '" + item.output.getFullPathName() + "'");
            items.push_back (item);
        }
        const auto assignments = checkAssignments (settings);

        std::mutex printing;
        std::atomic<size_t> nextItem { 0 };
        std::ostream nowhere (nullptr); // the per-pass progress bars would interleave
        const auto work = [&]
        {
            for (auto index = nextItem++; index < items.size(); index = nextItem++)
            {
                auto& item = items[index];
                const auto started = juce::Time::getMillisecondCounterHiRes();
                try
                {
                    refuseOverwritingInput (item.input, item.output);
                    formatForExtension (item.output);
                    const auto run = masterFile (item.input, item.output, settings, assignments, nowhere);
                    item.beforeLufs = run.before.integratedLufs;
                    item.afterLufs = run.after.integratedLufs;
                    item.afterTruePeak = run.after.maxTruePeakDb;
                    item.passes = run.passes;
                    item.done = true;
                }
                catch (const CommandError& e)
                {
                    item.error = e.message;
                }
                catch (const std::exception& e)
                {
                    item.error = e.what();
                }
                item.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

                const std::scoped_lock lock (printing);
                if (item.done)
                    out << "mastered " << item.input.getFileName() << " -> " << item.output.getFullPathName() << " ("
                        << juce::String (item.seconds, 1) << " s)\n";
                else
                    out << "failed   " << item.input.getFileName() << ": " << item.error << "\n";
                out << std::flush;
            }
        };

        const auto threads = (size_t) juce::jlimit (1, (int) items.size(), jobs);
        std::vector<std::thread> workers;
        for (size_t t = 1; t < threads; ++t)
            workers.emplace_back (work);
        work();
        for (auto& w : workers)
            w.join();

        const auto column = [] (const juce::String& text, int width)
        { return text.paddedLeft (' ', width); };
        out << "\n  " << juce::String ("song").paddedRight (' ', 32) << column ("LUFS before", 12) << column ("LUFS after", 12)
            << column ("dBTP after", 12) << column ("passes", 8) << "\n";
        auto failures = 0;
        for (const auto& item : items)
        {
            out << "  " << item.input.getFileName().paddedRight (' ', 32);
            if (item.done)
                out << column (juce::String (item.beforeLufs, 1), 12) << column (juce::String (item.afterLufs, 1), 12)
                    << column (juce::String (item.afterTruePeak, 1), 12) << column (juce::String (item.passes), 8) << "\n";
            else
            {
                out << column ("failed", 12) << "\n";
                ++failures;
            }
        }
        out << "  " << (items.size() - (size_t) failures) << " of " << items.size() << " mastered\n";
        return failures == 0 ? 0 : 1;
    }

} // namespace

int masterCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    juce::StringArray positional;
    auto jobs = juce::SystemStats::getNumCpus();
    juce::String outputType; // for a batch; a single master's output names its own
    const auto settings = parseMasterOptions (args, positional, jobs, outputType);
    if (positional.size() < 2)
        fail ("master needs an input and an output file, or songs and an output folder");

    // Songs and a folder: the folder must exist, so a mistyped file name is never taken for one.
    const auto last = fileArgument (positional[positional.size() - 1]);
    if (last.isDirectory())
    {
        positional.remove (positional.size() - 1);
        return masterBatch (positional, last, settings, jobs, outputType.isEmpty() ? juce::String ("wav") : outputType, out);
    }
    if (outputType.isNotEmpty())
        fail ("--format is for several songs; a single master's output file names its format");
    if (positional.size() != 2)
        fail ("several songs need an output folder that exists, and '" + last.getFullPathName() + "' is not one");

    const auto inFile = fileArgument (positional[0]);
    const auto outFile = last;
    refuseOverwritingInput (inFile, outFile);
    if (settings.reportFile != juce::File())
    {
        refuseOverwritingInput (inFile, settings.reportFile);
        if (isSameFile (outFile, settings.reportFile))
            fail ("the report and the master would be the same file '" + outFile.getFullPathName() + "'");
    }

    const auto assignments = checkAssignments (settings);
    formatForExtension (outFile); // reject an unknown output type before the long part
    if (settings.reportFile != juce::File() && ! settings.reportFile.getParentDirectory().isDirectory())
        fail ("cannot write '" + settings.reportFile.getFullPathName() + "': folder does not exist");

    const auto run = masterFile (inFile, outFile, settings, assignments, err);
    out << "mastered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << "\n";
    printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
    return 0;
}

} // namespace cadenzor
