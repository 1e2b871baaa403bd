#include "Commands.h"

#include "DemoClip.h"
#include "FileAnalysis.h"
#include "OfflineMaster.h"
#include "OfflineRenderer.h"
#include "chain/Tuning.h"
#include "processor/CadenzorProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <unistd.h>

namespace cadenzor
{
namespace
{
    constexpr int defaultBlockSize = 512;
    constexpr int outputBitDepth = 24;

    /** A failure that ends the command with a one-line message. */
    struct CommandError
    {
        juce::String message;
    };

    [[noreturn]] void fail (const juce::String& message) { throw CommandError { message }; }

    const char* usage =
        "usage: cadenzor <command> [options]\n"
        "  info [--rate HZ]                              plug-in description as JSON\n"
        "  render IN OUT [--param ID=VALUE ...] [--block N] [--bits 16|24|32]\n"
        "                                                master a file offline\n"
        "  master IN OUT [--target club|signature|streaming] [--ceiling exact|safe]\n"
        "         [--amount PERCENT] [--match PERCENT] [--listen-from SECONDS]\n"
        "         [--param ID=VALUE ...] [--report FILE.json] [--block N] [--single-pass]\n"
        "                                                listen, fit and master a song\n"
        "  analyze FILE [--json]                         loudness, true peak and band levels\n"
        "  demo [DIR]                                    render the built-in demo clip\n";

    juce::String parameterType (const juce::RangedAudioParameter& p)
    {
        if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
            return "bool";
        if (dynamic_cast<const juce::AudioParameterChoice*> (&p) != nullptr)
            return "choice";
        return "float";
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty())
            return std::nullopt;
        const auto utf8 = trimmed.toStdString();
        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);
        if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }

    /** Raw value for a parameter from a number or, for switches and choices, their text. */
    float parseParameterValue (const juce::RangedAudioParameter& p, const juce::String& text)
    {
        if (auto number = parseNumber (text))
            return (float) *number;

        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&p))
        {
            const auto index = choice->choices.indexOf (text.trim(), true);
            if (index >= 0)
                return (float) index;
        }
        else if (dynamic_cast<const juce::AudioParameterBool*> (&p) != nullptr)
        {
            const auto t = text.trim().toLowerCase();
            if (t == "on" || t == "true" || t == "yes")
                return 1.0f;
            if (t == "off" || t == "false" || t == "no")
                return 0.0f;
        }
        fail ("value '" + text + "' for parameter '" + p.getParameterID() + "' does not parse");
    }

    juce::File fileArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    /** A WAV or AIFF file whose header promises more audio than the file holds would be read
        with the missing part as silence and passed off as complete. */
    void refuseCutShortFile (const juce::File& file, const juce::AudioFormatReader& reader)
    {
        const auto format = reader.getFormatName();
        if (! format.startsWith ("WAV") && ! format.startsWith ("AIFF"))
            return;

        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) reader.bitsPerSample / 8;
        const auto promised = reader.lengthInSamples * bytesPerFrame;
        const auto size = file.getSize();
        if (bytesPerFrame <= 0 || size >= promised)
            return;

        const auto atMost = (double) (size / bytesPerFrame) / reader.sampleRate;
        fail ("cannot read '" + file.getFullPathName() + "': the file is cut short: its header promises "
              + juce::String ((double) reader.lengthInSamples / reader.sampleRate, 2) + " s, but it holds at most "
              + juce::String (atMost, 2) + " s of audio");
    }

    /** The processor works at these rates; anything else would be passed through unmastered. */
    void refuseUnsupportedRate (const juce::File& file, double sampleRate)
    {
        if (CadenzorProcessor::isSupportedRate (sampleRate))
            return;
        fail ("cannot master '" + file.getFileName() + "': its sample rate is " + juce::String (sampleRate, 0)
              + " Hz, and Cadenzor works at " + juce::String (CadenzorProcessor::lowestSupportedRate, 0) + " to "
              + juce::String (CadenzorProcessor::highestSupportedRate, 0) + " Hz (resample it first)");
    }

    /** Whether two paths name one file, through links and relative parts; an output that does
        not exist yet is compared by where it would be. */
    bool isSameFile (const juce::File& a, const juce::File& b)
    {
        namespace fs = std::filesystem;
        const fs::path pa (a.getFullPathName().toStdString()), pb (b.getFullPathName().toStdString());
        std::error_code error;
        if (fs::exists (pa, error) && fs::exists (pb, error))
            return fs::equivalent (pa, pb, error);
        return fs::weakly_canonical (pa, error) == fs::weakly_canonical (pb, error);
    }

    /** Writing the master over its own source would destroy the user's original. */
    void refuseOverwritingInput (const juce::File& input, const juce::File& output)
    {
        if (isSameFile (input, output))
            fail ("'" + output.getFullPathName() + "' is the input file; choose another output so the original is kept");
    }

    struct LoadedAudio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
    };

    LoadedAudio readAudioFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            fail ("cannot read '" + file.getFullPathName() + "': no such file");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            fail ("cannot read '" + file.getFullPathName() + "': not a readable audio file");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            fail ("cannot read '" + file.getFullPathName() + "': only mono and stereo files are supported");
        if (reader->sampleRate < 8000.0 || reader->sampleRate > 384000.0)
            fail ("cannot read '" + file.getFullPathName() + "': unsupported sample rate");
        if (reader->lengthInSamples > std::numeric_limits<int>::max())
            fail ("cannot read '" + file.getFullPathName() + "': file is too long");
        refuseCutShortFile (file, *reader);

        LoadedAudio audio;
        audio.sampleRate = reader->sampleRate;
        audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&audio.buffer, 0, (int) reader->lengthInSamples, 0, true, true))
            fail ("cannot read '" + file.getFullPathName() + "': the file is damaged");
        return audio;
    }

    std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::File& file)
    {
        const auto ext = file.getFileExtension().toLowerCase();
        if (ext == ".wav")
            return std::make_unique<juce::WavAudioFormat>();
        if (ext == ".aif" || ext == ".aiff")
            return std::make_unique<juce::AiffAudioFormat>();
        if (ext == ".flac")
            return std::make_unique<juce::FlacAudioFormat>();
        if (ext == ".ogg")
            return std::make_unique<juce::OggVorbisAudioFormat>();
        fail ("cannot write '" + file.getFullPathName() + "': unknown output format (use .wav, .aiff, .flac or .ogg)");
    }

    /** Writes through a temporary file beside the target, so a failure never leaves a partial file. */
    void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bitDepth = outputBitDepth)
    {
        auto format = formatForExtension (file);
        if (! file.getParentDirectory().isDirectory())
            fail ("cannot write '" + file.getFullPathName() + "': folder does not exist");

        juce::TemporaryFile temp (file);
        {
            std::unique_ptr<juce::OutputStream> stream = temp.getFile().createOutputStream();
            if (stream == nullptr)
                fail ("cannot write '" + file.getFullPathName() + "': permission denied");

            const auto bits = format->getPossibleBitDepths().contains (bitDepth) ? bitDepth : 16;
            const auto quality = format->getQualityOptions().isEmpty() ? 0 : format->getQualityOptions().size() - 1;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, quality));
            if (writer == nullptr)
                fail ("cannot write '" + file.getFullPathName() + "': the format does not accept this audio");
            stream.release(); // the writer owns it now

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
                fail ("cannot write '" + file.getFullPathName() + "': write failed");
        }
        if (! temp.overwriteTargetFileWithTemporary())
            fail ("cannot write '" + file.getFullPathName() + "': could not replace the file");
    }

    /** A progress bar on a terminal; nothing when the output is piped. */
    OfflineRenderer::Progress makeProgress (std::ostream& err, const juce::String& label)
    {
        if (isatty (fileno (stderr)) == 0)
            return {};

        return [&err, label, lastShown = -1] (double fraction) mutable
        {
            const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
            if (percent == lastShown)
                return;
            lastShown = percent;
            constexpr int width = 30;
            const auto filled = percent * width / 100;
            err << "\r" << label << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
                << "] " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
        };
    }

    struct ParameterAssignment
    {
        juce::RangedAudioParameter* parameter;
        float value;
    };

    ParameterAssignment parseAssignment (CadenzorProcessor& processor, const juce::String& text)
    {
        if (! text.containsChar ('='))
            fail ("--param needs ID=VALUE, got '" + text + "'");
        const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = text.fromFirstOccurrenceOf ("=", false, false);
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
            fail ("unknown parameter id '" + id + "'");
        return { parameter, parseParameterValue (*parameter, value) };
    }

    juce::String formatSeconds (int samples, double rate)
    {
        return juce::String ((double) samples / rate, 2) + " s";
    }

    //==============================================================================
    int commandInfo (const juce::StringArray& args, std::ostream& out)
    {
        auto rate = 48000.0;
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--rate" && i + 1 < args.size())
            {
                const auto parsed = parseNumber (args[++i]);
                if (! parsed || *parsed < 8000.0 || *parsed > 384000.0)
                    fail ("--rate needs a sample rate between 8000 and 384000 Hz, got '" + args[i] + "'");
                rate = *parsed;
            }
            else
                fail ("unknown option for info: '" + args[i] + "'");
        }
        out << describePlugin (rate) << "\n";
        return 0;
    }

    int commandRender (const juce::StringArray& args, std::ostream& out, std::ostream& err)
    {
        juce::StringArray positional, assignments;
        auto blockSize = defaultBlockSize;
        std::optional<int> bitDepth;
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--param")
            {
                if (i + 1 >= args.size())
                    fail ("--param needs ID=VALUE");
                assignments.add (args[++i]);
            }
            else if (args[i] == "--block")
            {
                const auto parsed = i + 1 < args.size() ? parseNumber (args[++i]) : std::nullopt;
                if (! parsed || *parsed < 1.0 || *parsed > 65536.0 || ! juce::exactlyEqual (*parsed, std::floor (*parsed)))
                    fail ("--block needs a whole number of samples between 1 and 65536");
                blockSize = (int) *parsed;
            }
            else if (args[i] == "--bits")
            {
                // 32 writes floating point, so renders can be compared sample for sample.
                const auto parsed = i + 1 < args.size() ? parseNumber (args[++i]) : std::nullopt;
                if (! parsed || (! juce::exactlyEqual (*parsed, 16.0) && ! juce::exactlyEqual (*parsed, 24.0) && ! juce::exactlyEqual (*parsed, 32.0)))
                    fail ("--bits needs 16, 24 or 32");
                bitDepth = (int) *parsed;
            }
            else if (args[i].startsWith ("--"))
                fail ("unknown option for render: '" + args[i] + "'");
            else
                positional.add (args[i]);
        }
        if (positional.size() != 2)
            fail ("render needs an input and an output file");

        const auto inFile = fileArgument (positional[0]);
        const auto outFile = fileArgument (positional[1]);
        refuseOverwritingInput (inFile, outFile);

        CadenzorProcessor processor;
        std::vector<ParameterAssignment> parsed;
        for (const auto& a : assignments)
            parsed.push_back (parseAssignment (processor, a));
        if (bitDepth && ! formatForExtension (outFile)->getPossibleBitDepths().contains (*bitDepth))
            fail ("--bits " + juce::String (*bitDepth) + " is not possible for '" + outFile.getFileName() + "'");
        formatForExtension (outFile); // reject an unknown output type before the long part

        const auto audio = readAudioFile (inFile);
        refuseUnsupportedRate (inFile, audio.sampleRate);
        for (const auto& a : parsed)
            a.parameter->setValueNotifyingHost (a.parameter->convertTo0to1 (a.value));

        OfflineRenderer renderer (processor, audio.sampleRate, audio.buffer.getNumChannels(), blockSize);
        const auto rendered = renderer.render (audio.buffer, makeProgress (err, "rendering"));
        writeAudioFile (outFile, rendered, audio.sampleRate, bitDepth.value_or (outputBitDepth));

        out << "rendered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << ": "
            << audio.buffer.getNumChannels() << " ch, " << juce::String (audio.sampleRate, 0) << " Hz, "
            << formatSeconds (audio.buffer.getNumSamples(), audio.sampleRate) << ", block " << blockSize
            << ", latency of " << renderer.getLatency() << " samples removed, " << parsed.size()
            << " parameter(s) set\n";
        return 0;
    }

    juce::var bandArray (const BandLevels& levels)
    {
        juce::Array<juce::var> values;
        for (const auto level : levels)
            values.add (std::round (level * 10.0) / 10.0);
        return values;
    }

    int commandAnalyze (const juce::StringArray& args, std::ostream& out)
    {
        juce::StringArray positional;
        auto asJson = false;
        for (const auto& arg : args)
        {
            if (arg == "--json")
                asJson = true;
            else if (arg.startsWith ("--"))
                fail ("unknown option for analyze: '" + arg + "'");
            else
                positional.add (arg);
        }
        if (positional.size() != 1)
            fail ("analyze needs one audio file");

        const auto file = fileArgument (positional[0]);
        const auto audio = readAudioFile (file);
        const auto a = analyseAudio (audio.buffer, audio.sampleRate);

        if (asJson)
        {
            auto* root = new juce::DynamicObject();
            root->setProperty ("file", file.getFullPathName());
            root->setProperty ("sampleRate", audio.sampleRate);
            root->setProperty ("channels", audio.buffer.getNumChannels());
            root->setProperty ("seconds", (double) audio.buffer.getNumSamples() / audio.sampleRate);
            root->setProperty ("integratedLufs", a.integratedLufs);
            root->setProperty ("maxMomentaryLufs", a.maxMomentaryLufs);
            root->setProperty ("maxShortTermLufs", a.maxShortTermLufs);
            root->setProperty ("maxTruePeakDbtp", a.maxTruePeakDb);
            root->setProperty ("bandLevelsDb", bandArray (a.bandLevels));
            out << juce::JSON::toString (juce::var (root)) << "\n";
            return 0;
        }

        auto fixed = [] (double v)
        { return juce::String (v, 1); };
        out << file.getFileName() << ": " << audio.buffer.getNumChannels() << " ch, "
            << juce::String (audio.sampleRate, 0) << " Hz, " << formatSeconds (audio.buffer.getNumSamples(), audio.sampleRate) << "\n"
            << "  integrated loudness   " << fixed (a.integratedLufs) << " LUFS\n"
            << "  max momentary         " << fixed (a.maxMomentaryLufs) << " LUFS\n"
            << "  max short-term        " << fixed (a.maxShortTermLufs) << " LUFS\n"
            << "  max true peak         " << fixed (a.maxTruePeakDb) << " dBTP\n"
            << "  band levels (dB)     ";
        for (const auto level : a.bandLevels)
            out << " " << fixed (level);
        out << "\n";
        return 0;
    }

    /** Writes text through a temporary file beside the target, like the audio files. */
    void writeTextFile (const juce::File& file, const juce::String& text)
    {
        if (! file.getParentDirectory().isDirectory())
            fail ("cannot write '" + file.getFullPathName() + "': folder does not exist");
        juce::TemporaryFile temp (file);
        if (! temp.getFile().replaceWithText (text) || ! temp.overwriteTargetFileWithTemporary())
            fail ("cannot write '" + file.getFullPathName() + "': permission denied");
    }

    juce::var analysisObject (const FileAnalysis& a)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("integratedLufs", a.integratedLufs);
        o->setProperty ("maxShortTermLufs", a.maxShortTermLufs);
        o->setProperty ("loudPartLufs", a.loudPartLufs);
        o->setProperty ("maxMomentaryLufs", a.maxMomentaryLufs);
        o->setProperty ("maxTruePeakDbtp", a.maxTruePeakDb);
        return juce::var (o);
    }

    struct MasterSettings
    {
        juce::StringArray assignments;
        juce::File reportFile;
        std::optional<double> listenFrom;
        int blockSize = defaultBlockSize;
        bool singlePass = false; // exactly what "Click To Master Now!" does, with no correction
    };

    double parsePercent (const juce::StringArray& args, int& i, const juce::String& option)
    {
        const auto parsed = i + 1 < args.size() ? parseNumber (args[++i].trimCharactersAtEnd ("%")) : std::nullopt;
        if (! parsed || *parsed < 0.0 || *parsed > 100.0)
            fail (option + " needs a percentage from 0 to 100");
        return *parsed;
    }

    MasterSettings parseMasterOptions (const juce::StringArray& args, juce::StringArray& positional)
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
                const auto parsed = parseNumber (next (i, arg));
                if (! parsed || *parsed < 1.0 || *parsed > 65536.0 || ! juce::exactlyEqual (*parsed, std::floor (*parsed)))
                    fail ("--block needs a whole number of samples between 1 and 65536");
                settings.blockSize = (int) *parsed;
            }
            else if (arg.startsWith ("--"))
                fail ("unknown option for master: '" + arg + "'");
            else
                positional.add (arg);
        }
        return settings;
    }

    /** The part of the work that needs a song that can be listened to; fails with a clear
        message before anything is written. */
    void checkListenable (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto seconds = audio.getNumSamples() / rate;
        const auto needed = OfflineMaster::neededSeconds;
        const auto name = "'" + file.getFileName() + "'";
        if (seconds < needed)
            fail (name + " is too short to listen to: " + juce::String (seconds, 1) + " s, and the listening pass needs "
                  + juce::String (needed, 0) + " s of sound");

        const auto sound = OfflineMaster::countSoundSeconds (audio, rate);
        if (sound <= 0.0)
            fail (name + " is silent: nothing above -60 dBFS to listen to");
        if (sound < needed)
            fail (name + " has only " + juce::String (sound, 1) + " s above -60 dBFS, and the listening pass needs "
                  + juce::String (needed, 0) + " s of sound");
    }

    struct MasterRun
    {
        OfflineMaster::Outcome outcome;
        FileAnalysis before, after;
        double targetLufs = 0.0;       // what the chosen target promises for the loud part
        double gainCorrectionDb = 0.0; // added to the fitted gain after measuring the master
        int passes = 0;
        std::unique_ptr<CadenzorProcessor> processor; // the one that made the master
    };

    using ProcessorFactory = std::function<std::unique_ptr<CadenzorProcessor>()>;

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

    /** The listening pass sets the gain before the dynamics, which then take away an amount that
        depends on the music. So the master is measured, and the gain corrected and the song
        rendered again until its loud part sits on the target: each pass starts from a fresh
        processor with the same settings, so the fit and the guard behave exactly as in the first. */
    MasterRun runMaster (const ProcessorFactory& makeProcessor, const LoadedAudio& audio, const MasterSettings& settings, std::ostream& err)
    {
        const auto rate = audio.sampleRate;
        const auto listenFrom = settings.listenFrom.value_or (OfflineMaster::findListenStart (audio.buffer, rate));
        if (listenFrom * rate >= audio.buffer.getNumSamples())
            fail ("--listen-from " + juce::String (listenFrom, 1) + " s is past the end of the song");

        MasterRun best;
        best.before = analyseAudio (audio.buffer, rate);
        auto correction = 0.0, previousCorrection = 0.0, previousLoudPart = 0.0;
        auto bestMiss = std::numeric_limits<double>::max();

        for (int pass = 1; pass <= (settings.singlePass ? 1 : largestNumberOfPasses); ++pass)
        {
            auto processor = makeProcessor();
            OfflineMaster master (*processor, rate, audio.buffer.getNumChannels(), settings.blockSize);
            const auto label = "pass " + juce::String (pass);
            auto outcome = master.master (audio.buffer, listenFrom, makeProgress (err, label + " listening"),
                                          makeProgress (err, label + " rendering"), correction);
            if (! outcome)
                fail ("the listening pass could not hear 30 s of sound in the song");

            auto after = analyseAudio (outcome->output, rate);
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
        return best;
    }

    juce::String signedDb (double v) { return (v >= 0.0 ? "+" : "") + juce::String (v, 1) + " dB"; }

    void printMasterTable (std::ostream& out, const MasterRun& run, float match)
    {
        auto row = [&out] (const char* label, double before, double after, const char* unit)
        {
            out << "  " << juce::String (label).paddedRight (' ', 22) << juce::String (before, 1).paddedLeft (' ', 8) << " "
                << juce::String (unit).paddedRight (' ', 5) << juce::String (after, 1).paddedLeft (' ', 8) << " " << unit << "\n";
        };
        const auto& o = run.outcome;
        out << "  " << juce::String().paddedRight (' ', 22) << juce::String ("before").paddedLeft (' ', 8)
            << "      " << juce::String ("after").paddedLeft (' ', 8) << "\n";
        row ("integrated loudness", run.before.integratedLufs, run.after.integratedLufs, "LUFS");
        row ("loud part (95th pct)", run.before.loudPartLufs, run.after.loudPartLufs, "LUFS");
        row ("max short-term", run.before.maxShortTermLufs, run.after.maxShortTermLufs, "LUFS");
        row ("true peak", run.before.maxTruePeakDb, run.after.maxTruePeakDb, "dBTP");
        out << "  target                " << juce::String (run.targetLufs, 1) << " LUFS for the loud part, reached in "
            << run.passes << (run.passes == 1 ? " pass" : " passes") << "\n";
        out << "  fitted gain           " << signedDb (o.fittedGainDb) << " (listened from " << juce::String (o.listenFromSeconds, 1)
            << " s)";
        if (std::abs (run.gainCorrectionDb) > 0.0)
            out << ", corrected by " << signedDb (run.gainCorrectionDb) << " after measuring";
        if (std::abs (o.finalGainDb - (o.fittedGainDb + run.gainCorrectionDb)) > 0.05)
            out << ", eased to " << signedDb (o.finalGainDb);
        out << "\n  tone corrections      low " << signedDb (o.tone.lowDb) << ", high " << signedDb (o.tone.highDb)
            << ", tilt " << signedDb (o.tone.tiltDb) << " (applied at match " << juce::String (match, 0) << " %)\n"
            << "  guard events          " << o.guardEvents << "\n";
    }

    juce::String masterReport (const juce::File& in, const juce::File& outFile, const MasterRun& run, double rate)
    {
        const auto& o = run.outcome;
        auto* tone = new juce::DynamicObject();
        tone->setProperty ("lowDb", o.tone.lowDb);
        tone->setProperty ("highDb", o.tone.highDb);
        tone->setProperty ("tiltDb", o.tone.tiltDb);

        auto* params = new juce::DynamicObject();
        for (auto* p : run.processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                params->setProperty (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));

        auto* root = new juce::DynamicObject();
        root->setProperty ("input", in.getFullPathName());
        root->setProperty ("output", outFile.getFullPathName());
        root->setProperty ("sampleRate", rate);
        root->setProperty ("listenFromSeconds", o.listenFromSeconds);
        root->setProperty ("fittedGainDb", o.fittedGainDb);
        root->setProperty ("gainCorrectionDb", run.gainCorrectionDb);
        root->setProperty ("passes", run.passes);
        root->setProperty ("finalGainDb", o.finalGainDb);
        root->setProperty ("targetLufs", run.targetLufs);
        root->setProperty ("tone", juce::var (tone));
        root->setProperty ("guardEvents", o.guardEvents);
        root->setProperty ("before", analysisObject (run.before));
        root->setProperty ("after", analysisObject (run.after));
        root->setProperty ("parameters", juce::var (params));
        return juce::JSON::toString (juce::var (root)) + "\n";
    }

    /** What the page sets before a pass: every stage on and the master audible. */
    void applyMasterDefaults (CadenzorProcessor& processor)
    {
        for (auto* id : { "warmOn", "airOn", "mbOn", "glueOn", "outOn", "ab" })
        {
            auto* parameter = processor.parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (1.0f));
        }
    }

    int commandMaster (const juce::StringArray& args, std::ostream& out, std::ostream& err)
    {
        juce::StringArray positional;
        const auto settings = parseMasterOptions (args, positional);
        if (positional.size() != 2)
            fail ("master needs an input and an output file");

        const auto inFile = fileArgument (positional[0]);
        const auto outFile = fileArgument (positional[1]);
        refuseOverwritingInput (inFile, outFile);
        if (settings.reportFile != juce::File())
        {
            refuseOverwritingInput (inFile, settings.reportFile);
            if (isSameFile (outFile, settings.reportFile))
                fail ("the report and the master would be the same file '" + outFile.getFullPathName() + "'");
        }

        // Checked once against a processor, then applied by id to the fresh one of every pass.
        std::vector<std::pair<juce::String, float>> assignments;
        {
            CadenzorProcessor processor;
            for (const auto& a : settings.assignments)
            {
                const auto parsed = parseAssignment (processor, a);
                assignments.emplace_back (parsed.parameter->getParameterID(), parsed.value);
            }
        }
        formatForExtension (outFile); // reject an unknown output type before the long part
        if (settings.reportFile != juce::File() && ! settings.reportFile.getParentDirectory().isDirectory())
            fail ("cannot write '" + settings.reportFile.getFullPathName() + "': folder does not exist");

        const auto audio = readAudioFile (inFile);
        refuseUnsupportedRate (inFile, audio.sampleRate);
        checkListenable (inFile, audio.buffer, audio.sampleRate);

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
        const auto run = runMaster (makeProcessor, audio, settings, err);
        writeAudioFile (outFile, run.outcome.output, audio.sampleRate);
        if (settings.reportFile != juce::File())
            writeTextFile (settings.reportFile, masterReport (inFile, outFile, run, audio.sampleRate));

        out << "mastered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << "\n";
        printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
        return 0;
    }

    int commandDemo (const juce::StringArray& args, std::ostream& out, std::ostream& err)
    {
        if (args.size() > 1)
            fail ("demo takes at most one folder");

        const auto folder = args.isEmpty()
                                ? juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                      .getParentDirectory()
                                      .getParentDirectory()
                                : fileArgument (args[0]);
        if (! folder.isDirectory())
            fail ("cannot write to '" + folder.getFullPathName() + "': folder does not exist");

        constexpr double rate = 48000.0;
        constexpr double seconds = 40.0; // the listening pass needs 30 s of it
        const auto clip = makeDemoClip (rate, seconds);
        LoadedAudio audio;
        audio.sampleRate = rate;
        audio.buffer.setSize (2, (int) clip.left.size());
        audio.buffer.copyFrom (0, 0, clip.left.data(), (int) clip.left.size());
        audio.buffer.copyFrom (1, 0, clip.right.data(), (int) clip.right.size());

        const auto inFile = folder.getChildFile ("cadenzor-demo-input.wav");
        const auto outFile = folder.getChildFile ("cadenzor-demo-master.wav");
        writeAudioFile (inFile, audio.buffer, rate);

        const auto makeProcessor = []
        {
            auto processor = std::make_unique<CadenzorProcessor>();
            applyMasterDefaults (*processor);
            return processor;
        };
        const auto run = runMaster (makeProcessor, audio, {}, err);
        writeAudioFile (outFile, run.outcome.output, rate);

        out << "demo clip (" << formatSeconds (audio.buffer.getNumSamples(), rate) << ", 48000 Hz stereo) written to "
            << inFile.getFullPathName() << "\nmastered as \"Click To Master Now!\" would to " << outFile.getFullPathName() << "\n";
        printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
        return 0;
    }
} // namespace

juce::String describePlugin (double sampleRate)
{
    CadenzorProcessor processor;
    processor.prepareToPlay (sampleRate, defaultBlockSize);

    juce::Array<juce::var> params;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;

        auto* entry = new juce::DynamicObject();
        const auto& range = ranged->getNormalisableRange();
        entry->setProperty ("id", ranged->getParameterID());
        entry->setProperty ("name", ranged->getName (128));
        entry->setProperty ("type", parameterType (*ranged));
        entry->setProperty ("min", range.start);
        entry->setProperty ("max", range.end);
        entry->setProperty ("default", range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue())));
        entry->setProperty ("label", ranged->getLabel());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            juce::Array<juce::var> choices;
            for (const auto& c : choice->choices)
                choices.add (c);
            entry->setProperty ("choices", choices);
        }
        params.add (juce::var (entry));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("name", processor.getName());
    root->setProperty ("version", JucePlugin_VersionString);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("latencySamples", processor.getLatencySamples());
    root->setProperty ("tailSeconds", processor.getTailLengthSeconds());
    root->setProperty ("parameters", params);
    return juce::JSON::toString (juce::var (root));
}

int runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        (args.isEmpty() ? err : out) << usage;
        return args.isEmpty() ? 2 : 0;
    }

    const auto command = args[0];
    juce::StringArray rest (args);
    rest.remove (0);

    try
    {
        if (command == "info")
            return commandInfo (rest, out);
        if (command == "render")
            return commandRender (rest, out, err);
        if (command == "master")
            return commandMaster (rest, out, err);
        if (command == "analyze")
            return commandAnalyze (rest, out);
        if (command == "demo")
            return commandDemo (rest, out, err);
        fail ("unknown command '" + command + "' (try 'cadenzor --help')");
    }
    catch (const CommandError& e)
    {
        err << "cadenzor: error: " << e.message << "\n";
        return 1;
    }
}
} // namespace cadenzor
