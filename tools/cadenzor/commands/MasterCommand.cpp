#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "MasterSummary.h"
#include "MasteringLoop.h"
#include "Reports.h"
#include "commands/CommandList.h"
#include "processor/ButtonSettings.h"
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
    /** One of `names`, given in any case; its index. */
    int parseChoice (const juce::String& option, const juce::String& text, const juce::StringArray& names)
    {
        const auto value = text.toLowerCase();
        if (! names.contains (value))
            fail (option + " needs " + names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1] + ", got '" + value + "'");
        return names.indexOf (value);
    }

    struct MasterOptions
    {
        MasterSettings settings;
        int jobs = juce::SystemStats::getNumCpus();
        juce::String outputType; // for a batch; a single master's output names its own
    };

    MasterOptions readMasterOptions (const CommandLine& line)
    {
        const juce::StringArray outputTypes { "wav", "flac", "aiff", "ogg" };
        MasterOptions read;
        auto& settings = read.settings;
        for (const auto& [option, value] : line.options)
        {
            if (option == "--target")
                settings.assignments.add ("target=" + juce::String (parseChoice (option, value, { "club", "signature", "streaming" })));
            else if (option == "--ceiling")
                settings.assignments.add ("ceilMode=" + juce::String (parseChoice (option, value, { "exact", "safe" })));
            else if (option == "--amount" || option == "--match")
                settings.assignments.add (option.substring (2) + "=" + juce::String (parsePercent (option, value)));
            else if (option == "--param")
                settings.assignments.add (value);
            else if (option == "--single-pass")
                settings.singlePass = true;
            else if (option == "--report")
                settings.reportFile = fileArgument (value);
            else if (option == "--listen-from")
            {
                const auto parsed = parseNumber (value);
                if (! parsed || *parsed < 0.0)
                    fail ("--listen-from needs a number of seconds from the start of the song");
                settings.listenFrom = *parsed;
            }
            else if (option == "--block")
                settings.blockSize = parseBlockSize (value);
            else if (option == "--format")
                read.outputType = outputTypes[parseChoice (option, value, outputTypes)];
            else if (option == "--jobs")
            {
                const auto parsed = parseNumber (value);
                if (! parsed || *parsed < 1.0 || *parsed > 256.0 || std::fmod (*parsed, 1.0) > 0.0)
                    fail ("--jobs needs a whole number from 1 to 256");
                read.jobs = (int) *parsed;
            }
        }
        return read;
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
            applyButtonSettings (processor->parameters);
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

const CommandUsage masterUsage {
    "master",
    { "IN OUT [--target club|signature|streaming] [--ceiling exact|safe]\n"
      "[--amount PERCENT] [--match PERCENT] [--listen-from SECONDS]\n"
      "[--param ID=VALUE ...] [--report FILE.json|FILE.html] [--block N] [--single-pass]",
      "IN... FOLDER [--jobs N] [--format wav|flac|aiff|ogg] [the options above but --report]" },
    "Does what \"Click To Master Now!\" does, for a whole song on target, or for several songs into FOLDER",
    { { "--target", "club|signature|streaming", "the loudness the loud part is mastered to (default signature)" },
      { "--ceiling", "exact|safe", "exact -0.5 dBFS (the default) or streaming safe -1 dBTP" },
      { "--amount", "PERCENT", "My Sound, 0 to 100 (default 100)" },
      { "--match", "PERCENT", "how much of the fitted tone is applied (default 0)" },
      { "--listen-from", "SECONDS", "where the listening pass starts (default: a second before the loud part)" },
      { "--param", "ID=VALUE", "sets any other parameter, as for render; repeat for more" },
      { "--report", "FILE.json|FILE.html", "writes the master's report as JSON, or as a page" },
      { "--block", "N", "samples per block, 1 to 65536 (default 512)" },
      { "--single-pass", nullptr, "stops after the first pass, exactly as the plug-in's button does" },
      { "--jobs", "N", "songs mastered at a time (default: the number of cores)" },
      { "--format", "wav|flac|aiff|ogg", "what the masters are written as (default wav, 24-bit)" } }
};

int masterCommand (const CommandLine& line, std::ostream& out, std::ostream& err)
{
    const auto [settings, jobs, outputType] = readMasterOptions (line);
    auto positional = line.positional;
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
