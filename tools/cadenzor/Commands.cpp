#include "Commands.h"

#include "DemoClip.h"
#include "FileAnalysis.h"
#include "OfflineRenderer.h"
#include "processor/CadenzorProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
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
        "  render IN OUT [--param ID=VALUE ...] [--block N]\n"
        "                                                master a file offline\n"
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
    void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        auto format = formatForExtension (file);
        if (! file.getParentDirectory().isDirectory())
            fail ("cannot write '" + file.getFullPathName() + "': folder does not exist");

        juce::TemporaryFile temp (file);
        {
            std::unique_ptr<juce::OutputStream> stream = temp.getFile().createOutputStream();
            if (stream == nullptr)
                fail ("cannot write '" + file.getFullPathName() + "': permission denied");

            const auto bits = format->getPossibleBitDepths().contains (outputBitDepth) ? outputBitDepth : 16;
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
            else if (args[i].startsWith ("--"))
                fail ("unknown option for render: '" + args[i] + "'");
            else
                positional.add (args[i]);
        }
        if (positional.size() != 2)
            fail ("render needs an input and an output file");

        const auto inFile = fileArgument (positional[0]);
        const auto outFile = fileArgument (positional[1]);

        CadenzorProcessor processor;
        std::vector<ParameterAssignment> parsed;
        for (const auto& a : assignments)
            parsed.push_back (parseAssignment (processor, a));
        formatForExtension (outFile); // reject an unknown output type before the long part

        const auto audio = readAudioFile (inFile);
        for (const auto& a : parsed)
            a.parameter->setValueNotifyingHost (a.parameter->convertTo0to1 (a.value));

        OfflineRenderer renderer (processor, audio.sampleRate, audio.buffer.getNumChannels(), blockSize);
        const auto rendered = renderer.render (audio.buffer, makeProgress (err, "rendering"));
        writeAudioFile (outFile, rendered, audio.sampleRate);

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

        auto fixed = [] (double v) { return juce::String (v, 1); };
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
        constexpr double seconds = 8.0;
        const auto clip = makeDemoClip (rate, seconds);
        juce::AudioBuffer<float> input (2, (int) clip.left.size());
        input.copyFrom (0, 0, clip.left.data(), (int) clip.left.size());
        input.copyFrom (1, 0, clip.right.data(), (int) clip.right.size());

        const auto inFile = folder.getChildFile ("cadenzor-demo-input.wav");
        const auto outFile = folder.getChildFile ("cadenzor-demo-master.wav");
        writeAudioFile (inFile, input, rate);

        CadenzorProcessor processor;
        OfflineRenderer renderer (processor, rate, 2, defaultBlockSize);
        const auto rendered = renderer.render (input, makeProgress (err, "mastering demo"));
        writeAudioFile (outFile, rendered, rate);

        out << "demo clip (" << formatSeconds (input.getNumSamples(), rate) << ", 48000 Hz stereo) written to "
            << inFile.getFullPathName() << "\nmastered at the default settings to " << outFile.getFullPathName() << "\n";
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
