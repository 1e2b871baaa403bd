#include "AlbumMaster.h"
#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "MasterSummary.h"
#include "MasteringLoop.h"
#include "ReferenceMaster.h"
#include "Reports.h"
#include "commands/CommandList.h"
#include "dsp/Tuning.h"
#include "processor/ButtonSettings.h"
#include "processor/CadenzorProcessor.h"
#include "processor/ChainSettingsReader.h"
#include "voicing/Voicing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{
    /** A reference is named to be sounded like: its tone is applied whole unless asked
        otherwise. The band-wise correction is smoothed across neighbouring bands and held within
        9 dB a band, which keeps even a full match an equalisation an engineer would make, not a
        copy of another record's notes; a lower match blends the song's own tone back in. */
    constexpr int defaultReferenceMatchPercent = 100;
    /** The reference's tone takes the place of the signature's: the tone curve's fixed colour,
        which the fit's three corrections cannot take back band by band, is off unless asked for. */
    constexpr int defaultReferenceAmountPercent = 0;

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
        juce::File reference;    // the record the master is aimed at, if any
        bool targetChosen = false, matchChosen = false, amountChosen = false;
        bool album = false;
    };

    MasterOptions readMasterOptions (const CommandLine& line)
    {
        const juce::StringArray outputTypes { "wav", "flac", "aiff", "ogg" };
        MasterOptions read;
        auto& settings = read.settings;
        for (const auto& [option, value] : line.options)
        {
            if (option == "--target" || (option == "--param" && value.trim().startsWith ("target=")))
                read.targetChosen = true;
            if (option == "--match" || (option == "--param" && value.trim().startsWith ("match=")))
                read.matchChosen = true;
            if (option == "--amount" || (option == "--param" && value.trim().startsWith ("amount=")))
                read.amountChosen = true;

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
            else if (option == "--no-delivery-check")
                settings.reportDelivery = false;
            else if (option == "--listen-from")
            {
                const auto parsed = parseNumber (value);
                if (! parsed || *parsed < 0.0)
                    fail ("--listen-from needs a number of seconds from the start of the song");
                settings.listenFrom = *parsed;
            }
            else if (option == "--album")
                read.album = true;
            else if (option == "--reference")
                read.reference = fileArgument (value);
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
    MasterRun masterFile (const juce::File& inFile, const juce::File& outFile, const MasterSettings& settings, const Assignments& assignments, const MasterOptions& options, std::ostream& err, std::optional<ReferenceFigures>* aimedAt = nullptr)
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

        // Toward a reference: its loud part is the target unless one was chosen, and its
        // spectrum the shape the tone is fitted to.
        auto aimed = settings;
        std::optional<ReferenceFigures> figures;
        if (options.reference != juce::File())
        {
            figures.emplace();
            figures->reference = analyseReference (options.reference, song.getSampleRate());
            const auto amount = makeProcessor()->parameters.getRawParameterValue ("amount")->load() / 100.0;
            aimed.tone = fitToneToward (before.bandLevels, figures->reference.bandLevels, amount);
            if (! options.targetChosen)
                aimed.loudPartTargetLufs = figures->reference.loudPartLufs;
        }

        MasterRun run;
        if (figures)
        {
            const auto& reference = figures->reference.bandLevels;
            const auto match = makeProcessor()->parameters.getRawParameterValue ("match")->load() / 100.0;
            auto toward = masterTowardReference (makeProcessor, song, before, aimed, reference, match, outFile, err);
            run = std::move (toward.run);
            figures->correctionDb = toward.correctionDb;
            figures->renders = toward.renders;
            figures->distanceBeforeDb = spectrumDistanceDb (before.bandLevels, reference);
            figures->distanceAfterDb = spectrumDistanceDb (run.after.bandLevels, reference);
        }
        else
            run = masterUntilOnTarget (makeProcessor, song, before, aimed, outFile, err);
        if (settings.reportFile != juce::File())
        {
            auto report = masterReport (inFile, outFile, run, song.getSampleRate(), settings.reportDelivery);
            if (figures)
                addReferenceToReport (report, options.reference, *figures);
            writeReport (settings.reportFile, report);
        }
        if (aimedAt != nullptr)
            *aimedAt = figures;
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
    int masterBatch (const juce::StringArray& inputs, const juce::File& folder, const MasterOptions& options, std::ostream& out)
    {
        const auto& settings = options.settings;
        const auto jobs = options.jobs;
        const auto outputType = options.outputType.isEmpty() ? juce::String ("wav") : options.outputType;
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
                    const auto run = masterFile (item.input, item.output, settings, assignments, options, nowhere);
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

    /** Runs `work` for every index below `count`, `jobs` at a time. */
    void onThreads (size_t count, int jobs, const std::function<void (size_t)>& work)
    {
        std::atomic<size_t> next { 0 };
        const auto worker = [&]
        {
            for (auto index = next++; index < count; index = next++)
                work (index);
        };
        const auto threads = (size_t) juce::jlimit (1, (int) std::max<size_t> (count, 1), jobs);
        std::vector<std::thread> workers;
        for (size_t t = 1; t < threads; ++t)
            workers.emplace_back (worker);
        worker();
        for (auto& w : workers)
            w.join();
    }

    /** One song of an album: where it stood and where it went. */
    struct AlbumSong
    {
        juce::File input, output;
        std::optional<FileAnalysis> before;
        bool done = false;
        juce::String error;
        double targetLufs = 0.0, afterLoudPartLufs = 0.0, afterTruePeakDb = 0.0, seconds = 0.0;
        int passes = 0;
        FittedTone tone; // what the master was made with
    };

    juce::var toneObject (const FittedTone& t)
    {
        auto* tone = new juce::DynamicObject();
        tone->setProperty ("lowDb", t.lowDb);
        tone->setProperty ("highDb", t.highDb);
        tone->setProperty ("tiltDb", t.tiltDb);
        return juce::var (tone);
    }

    juce::var albumReport (const std::vector<AlbumSong>& songs, const AlbumPlan& plan, double albumTargetLufs)
    {
        juce::Array<juce::var> list;
        for (const auto& song : songs)
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("input", song.input.getFullPathName());
            o->setProperty ("output", song.output.getFullPathName());
            o->setProperty ("mastered", song.done);
            if (song.error.isNotEmpty())
                o->setProperty ("error", song.error);
            if (song.before)
            {
                o->setProperty ("loudPartBeforeLufs", song.before->loudPartLufs);
                o->setProperty ("offsetBeforeLu", song.before->loudPartLufs - plan.loudestLufs);
                o->setProperty ("targetLufs", song.targetLufs);
            }
            if (song.done)
            {
                o->setProperty ("loudPartAfterLufs", song.afterLoudPartLufs);
                o->setProperty ("offsetAfterLu", song.afterLoudPartLufs - albumTargetLufs);
                o->setProperty ("truePeakAfterDbtp", song.afterTruePeakDb);
                o->setProperty ("passes", song.passes);
                o->setProperty ("tone", toneObject (song.tone));
            }
            list.add (juce::var (o));
        }
        auto* root = new juce::DynamicObject();
        root->setProperty ("kind", "album");
        root->setProperty ("tool", "cadenzor " JucePlugin_VersionString);
        root->setProperty ("targetLufs", albumTargetLufs);
        root->setProperty ("loudestBeforeLufs", plan.loudestLufs);
        root->setProperty ("largestDistanceBelowLoudestLu", AlbumPlan::largestDistanceBelowLoudestLu);
        root->setProperty ("tone", toneObject (plan.tone));
        root->setProperty ("songs", list);
        return juce::var (root);
    }

    /** The songs of one release into one folder: measured first, then each mastered to the
        album's target less the distance it had to the loudest song, with one tone for all. A
        song that fails is reported; the others' levels were set before any was mastered. */
    int masterAlbum (const juce::StringArray& inputs, const juce::File& folder, const MasterOptions& options, std::ostream& out)
    {
        const auto& settings = options.settings;
        if (options.reference != juce::File())
            fail ("--album masters songs to each other, not to a reference: master them to a reference one at a time");
        if (settings.reportFile != juce::File() && isPageFile (settings.reportFile))
            fail ("--album writes its report as JSON: name it FILE.json");
        const auto outputType = options.outputType.isEmpty() ? juce::String ("wav") : options.outputType;

        std::vector<AlbumSong> songs;
        for (const auto& path : inputs)
        {
            AlbumSong song;
            song.input = fileArgument (path);
            song.output = folder.getChildFile (song.input.getFileNameWithoutExtension() + "." + outputType);
            for (const auto& earlier : songs)
                if (isSameFile (earlier.output, song.output))
                    fail ("two songs would be written to '" + song.output.getFullPathName() + "'");
            if (settings.reportFile != juce::File())
                refuseOverwritingInput (song.input, settings.reportFile);
            songs.push_back (song);
        }
        const auto assignments = checkAssignments (settings);

        CadenzorProcessor probe;
        applyButtonSettings (probe.parameters);
        for (const auto& [id, value] : assignments)
        {
            auto* parameter = probe.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        const auto chain = readChainSettings (RawParameterValues { probe.parameters });
        const auto albumTarget = voicing::promisedLoudPartLufs (chain.target, chain.loudness);
        const auto amount = probe.parameters.getRawParameterValue ("amount")->load() / 100.0;

        std::mutex printing;
        const auto report = [&] (const AlbumSong& song)
        {
            const std::scoped_lock lock (printing);
            if (song.done)
                out << "mastered " << song.input.getFileName() << " -> " << song.output.getFullPathName() << " ("
                    << juce::String (song.seconds, 1) << " s)\n";
            else
                out << "failed   " << song.input.getFileName() << ": " << song.error << "\n";
            out << std::flush;
        };

        // Every song's loud part first: the loudest sets where the others go.
        onThreads (songs.size(), options.jobs, [&] (size_t index)
                   {
                       auto& song = songs[index];
                       try
                       {
                           const auto measured = analyseFile (song.input);
                           refuseUnsupportedRate (song.input, measured.sampleRate);
                           song.before = measured.analysis;
                       }
                       catch (const CommandError& e)
                       {
                           song.error = e.message;
                       }
                       catch (const std::exception& e)
                       {
                           song.error = e.what();
                       } });
        std::vector<std::optional<double>> loudParts;
        std::vector<BandLevels> spectra;
        for (const auto& song : songs)
        {
            loudParts.push_back (song.before ? std::optional<double> (song.before->loudPartLufs) : std::nullopt);
            if (song.before)
                spectra.push_back (song.before->bandLevels);
            else
                report (song);
        }
        const auto plan = planAlbum (loudParts, spectra, albumTarget, amount);

        std::ostream nowhere (nullptr);
        onThreads (songs.size(), options.jobs, [&] (size_t index)
                   {
                       auto& song = songs[index];
                       if (! plan.targetsLufs[index])
                           return;
                       song.targetLufs = *plan.targetsLufs[index];
                       const auto started = juce::Time::getMillisecondCounterHiRes();
                       try
                       {
                           refuseOverwritingInput (song.input, song.output);
                           formatForExtension (song.output);
                           auto own = settings;
                           own.reportFile = juce::File();
                           own.loudPartTargetLufs = song.targetLufs;
                           own.tone = plan.tone;
                           MasterOptions plain = options;
                           plain.reference = juce::File();
                           const auto run = masterFile (song.input, song.output, own, assignments, plain, nowhere);
                           song.afterLoudPartLufs = run.after.loudPartLufs;
                           song.afterTruePeakDb = run.after.maxTruePeakDb;
                           song.passes = run.passes;
                           song.tone = run.outcome.tone;
                           song.done = true;
                       }
                       catch (const CommandError& e)
                       {
                           song.error = e.message;
                       }
                       catch (const std::exception& e)
                       {
                           song.error = e.what();
                       }
                       song.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
                       report (song); });

        const auto column = [] (const juce::String& text, int width)
        { return text.paddedLeft (' ', width); };
        out << "\n  album target " << juce::String (albumTarget, 1) << " LUFS for the loudest loud part; tone low "
            << signedDb (plan.tone.lowDb) << ", high " << signedDb (plan.tone.highDb) << ", tilt " << signedDb (plan.tone.tiltDb)
            << " for every song\n";
        out << "  " << juce::String ("song").paddedRight (' ', 32) << column ("LUFS before", 12) << column ("offset", 8)
            << column ("LUFS after", 12) << column ("offset", 8) << column ("dBTP after", 12) << "\n";
        auto failures = 0;
        for (const auto& song : songs)
        {
            out << "  " << song.input.getFileName().paddedRight (' ', 32);
            if (song.before)
                out << column (juce::String (song.before->loudPartLufs, 1), 12) << column (signedDb (song.before->loudPartLufs - plan.loudestLufs).upToFirstOccurrenceOf (" ", false, false), 8);
            if (song.done)
                out << column (juce::String (song.afterLoudPartLufs, 1), 12) << column (signedDb (song.afterLoudPartLufs - albumTarget).upToFirstOccurrenceOf (" ", false, false), 8)
                    << column (juce::String (song.afterTruePeakDb, 1), 12) << "\n";
            else
            {
                out << column ("failed", 12) << "\n";
                ++failures;
            }
        }
        out << "  loud parts and offsets from the loudest are of the 95th percentile of short-term loudness, in LUFS and LU\n";
        out << "  " << (songs.size() - (size_t) failures) << " of " << songs.size() << " mastered\n";
        if (settings.reportFile != juce::File())
            writeReport (settings.reportFile, albumReport (songs, plan, albumTarget));
        return failures == 0 ? 0 : 1;
    }

} // namespace

const CommandUsage masterUsage {
    "master",
    { "IN OUT [--target club|signature|streaming] [--ceiling exact|safe]\n"
      "[--amount PERCENT] [--match PERCENT] [--reference FILE] [--listen-from SECONDS]\n"
      "[--param ID=VALUE ...] [--report FILE.json|FILE.html [--no-delivery-check]]\n"
      "[--block N] [--single-pass]",
      "IN... FOLDER [--jobs N] [--format wav|flac|aiff|ogg] [the options above but --report]",
      "--album IN... FOLDER [--report FILE.json] [the options of several songs]" },
    "Does what \"Click To Master Now!\" does, for a whole song on target, or for several songs into FOLDER",
    { { "--target", "club|signature|streaming", "the loudness the loud part is mastered to (default signature)" },
      { "--ceiling", "exact|safe", "exact -0.5 dBFS (the default) or streaming safe -1 dBTP" },
      { "--amount", "PERCENT", "My Sound, 0 to 100 (default 100)" },
      { "--match", "PERCENT", "how much of the fitted tone is applied (default 0; with --reference, how far toward its spectrum, default 100)" },
      { "--reference", "FILE", "masters toward this record's loud part and spectrum, band by band (--match then defaults to 100, --amount to 0)" },
      { "--listen-from", "SECONDS", "where the listening pass starts (default: a second before the loud part)" },
      { "--param", "ID=VALUE", "sets any other parameter, as for render; repeat for more" },
      { "--report", "FILE.json|FILE.html", "writes the master's report as JSON, or as a page" },
      { "--no-delivery-check", nullptr, "leaves what streaming services make of the master out of the report (saves three encodes)" },
      { "--block", "N", "samples per block, 1 to 65536 (default 512)" },
      { "--single-pass", nullptr, "stops after the first pass, exactly as the plug-in's button does" },
      { "--jobs", "N", "songs mastered at a time (default: the number of cores)" },
      { "--album", nullptr, "masters the songs as one release: the loudest on the target, the others as far under it as they were (at most 8 LU), one tone for all" },
      { "--format", "wav|flac|aiff|ogg", "what the masters are written as (default wav, 24-bit)" } }
};

int masterCommand (const CommandLine& line, std::ostream& out, std::ostream& err)
{
    auto options = readMasterOptions (line);
    // One pass lands where the button's own gain puts it, on the chosen target's loudness.
    if (options.settings.singlePass && options.album)
        fail ("--single-pass masters as the button does, to the chosen target: an album needs the passes that keep its songs' distances");
    if (options.settings.singlePass && options.reference != juce::File() && ! options.targetChosen)
        fail ("--single-pass masters as the button does, to the chosen target: give --target, or leave out --single-pass to land on the reference's loudness");
    if (options.reference != juce::File() && ! options.matchChosen)
        options.settings.assignments.add ("match=" + juce::String (defaultReferenceMatchPercent));
    if (options.reference != juce::File() && ! options.amountChosen)
        options.settings.assignments.add ("amount=" + juce::String (defaultReferenceAmountPercent));
    const auto& settings = options.settings;
    const auto& outputType = options.outputType;
    auto positional = line.positional;
    if (positional.size() < 2)
        fail ("master needs an input and an output file, or songs and an output folder");

    // Songs and a folder: the folder must exist, so a mistyped file name is never taken for one.
    const auto last = fileArgument (positional[positional.size() - 1]);
    if (options.album)
    {
        if (! last.isDirectory())
            fail ("--album needs the songs and an output folder that exists, and '" + last.getFullPathName() + "' is not one");
        positional.remove (positional.size() - 1);
        return masterAlbum (positional, last, options, out);
    }
    if (last.isDirectory())
    {
        positional.remove (positional.size() - 1);
        return masterBatch (positional, last, options, out);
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

    std::optional<ReferenceFigures> aimedAt;
    const auto run = masterFile (inFile, outFile, settings, assignments, options, err, &aimedAt);
    out << "mastered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << "\n";
    printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
    if (aimedAt)
        out << "  reference " << options.reference.getFileName() << ": loud part " << juce::String (aimedAt->reference.loudPartLufs, 1)
            << " LUFS; tone distance " << juce::String (aimedAt->distanceBeforeDb, 2) << " dB before, "
            << juce::String (aimedAt->distanceAfterDb, 2) << " dB after\n";
    if (aimedAt)
    {
        // The largest boost and cut of the band-wise correction, where they are.
        const auto& c = aimedAt->correctionDb;
        const auto range = [&c] (size_t k)
        {
            const auto hz = tuning::bandCentreHz[k];
            return signedDb (c[k]) + " at " + (hz >= 1000.0 ? juce::String (hz / 1000.0, 1) + " kHz" : juce::String (hz, 0) + " Hz");
        };
        const auto most = (size_t) std::distance (c.begin(), std::max_element (c.begin(), c.end()));
        const auto least = (size_t) std::distance (c.begin(), std::min_element (c.begin(), c.end()));
        out << "  band-wise match       " << range (most) << " to " << range (least) << " (" << aimedAt->renders
            << (aimedAt->renders == 1 ? " render" : " renders") << ")\n";
    }
    return 0;
}

} // namespace cadenzor
