#include "cadenzor/Commands.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

using namespace cadenzor::test;

namespace
{
using cadenzor::test::Result;
using cadenzor::test::run;

class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    void writeWav (const juce::File& f, const juce::AudioBuffer<float>& buffer, double rate, int bits = 24) const
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::AudioBuffer<float> read (const juce::File& f, double* rate = nullptr) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        if (rate != nullptr)
            *rate = reader->sampleRate;
        return buffer;
    }

    juce::File folder = uniqueTempFolder ("cadenzor-cli");
};

juce::StringArray neutralParams()
{
    return { "--param", "amount=0", "--param", "warmOn=off", "--param", "airOn=0", "--param", "mbOn=0",
             "--param", "glueOn=0", "--param", "outOn=0", "--param", "autoGain=0", "--param", "lm=0" };
}
} // namespace

TEST_F (CommandLine, InfoDescribesThePluginAsJson)
{
    for (const auto& [rateArgs, latency] : { std::pair { juce::StringArray { "info" }, 4704 },
                                             std::pair { juce::StringArray { "info", "--rate", "44100" }, 4696 },
                                             std::pair { juce::StringArray { "info", "--rate", "192000" }, 17280 } })
    {
        const auto r = run (rateArgs);
        ASSERT_EQ (r.code, 0) << r.err;
        const auto json = juce::JSON::parse (juce::String (r.out));
        EXPECT_EQ (json["name"].toString(), "Cadenzor");
        EXPECT_EQ (json["version"].toString(), JucePlugin_VersionString);
        EXPECT_EQ ((int) json["latencySamples"], latency);
        EXPECT_DOUBLE_EQ ((double) json["tailSeconds"], 0.2);

        const auto* params = json["parameters"].getArray();
        ASSERT_NE (params, nullptr);
        ASSERT_EQ (params->size(), 31);
        const auto& first = params->getReference (0);
        EXPECT_EQ (first["id"].toString(), "amount");
        EXPECT_EQ (first["name"].toString(), "My Sound");
        EXPECT_EQ (first["type"].toString(), "float");
        EXPECT_DOUBLE_EQ ((double) first["default"], 100.0);
        EXPECT_EQ (first["label"].toString(), "%");
        const auto& target = params->getReference (16);
        EXPECT_EQ (target["type"].toString(), "choice");
        EXPECT_EQ ((int) target["default"], 1);
        ASSERT_NE (target["choices"].getArray(), nullptr);
        EXPECT_EQ (target["choices"][2].toString(), "Streaming Preview");
        EXPECT_EQ (params->getReference (30)["id"].toString(), "autoGain");
    }
}

TEST_F (CommandLine, RenderLinesUpWithTheInputSampleForSample)
{
    const auto input = makeNoise (2, 30000, 0.5f);
    writeWav (file ("in.wav"), input, 44100.0, 32);

    auto args = juce::StringArray { "render", file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--block", "300" };
    args.addArray (neutralParams());
    const auto r = run (args);
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.out.find ("4696"), std::string::npos) << r.out;

    double rate = 0.0;
    const auto output = read (file ("out.wav"), &rate);
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (output.getNumChannels(), 2);
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i), 2.0f / 8388608.0f) << ch << ":" << i;
}

TEST_F (CommandLine, RenderWritesTheFormatTheExtensionNames)
{
    writeWav (file ("in.wav"), makeNoise (1, 6000, 0.25f), 48000.0);
    for (const auto* name : { "out.flac", "out.aiff", "out.wav", "out.ogg" })
    {
        const auto r = run ({ "render", file ("in.wav").getFullPathName(), file (name).getFullPathName() });
        ASSERT_EQ (r.code, 0) << name << ": " << r.err;
        const auto output = read (file (name));
        EXPECT_EQ (output.getNumChannels(), 1) << name;
        EXPECT_NEAR (output.getNumSamples(), 6000, 2048) << name; // lossy formats may pad
    }
}

TEST_F (CommandLine, RenderWritesTheBitDepthAskedFor)
{
    // 32 bits is floating point: a render compared sample for sample must not be rounded first.
    const auto input = makeNoise (2, 4000, 0.25f);
    writeWav (file ("in.wav"), input, 48000.0, 32);
    for (const auto& [bits, floating] : { std::pair { "16", false }, std::pair { "24", false }, std::pair { "32", true } })
    {
        auto args = juce::StringArray { "render", file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--bits", bits };
        args.addArray (neutralParams());
        const auto r = run (args);
        ASSERT_EQ (r.code, 0) << bits << ": " << r.err;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out.wav")));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, (unsigned) juce::String (bits).getIntValue());
        EXPECT_EQ (reader->usesFloatingPointData, floating);
    }
    // Finer than the 24-bit step a neutral render used to be held to.
    const auto output = read (file ("out.wav"));
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_NEAR (output.getSample (1, i), input.getSample (1, i), 0.25f / 8388608.0f) << i;

    for (const auto& [bits, out] : { std::pair { "12", "out.wav" }, std::pair { "32", "out.flac" } })
    {
        const auto r = run ({ "render", file ("in.wav").getFullPathName(), file (out).getFullPathName(), "--bits", bits });
        EXPECT_EQ (r.code, 1) << bits << " " << out;
        EXPECT_NE (r.err.find ("--bits"), std::string::npos) << r.err;
    }
}

TEST_F (CommandLine, BadInputFailsWithOneLineAndLeavesNoOutput)
{
    writeWav (file ("in.wav"), makeNoise (2, 4000, 0.25f), 48000.0);
    file ("garbage.wav").replaceWithText ("RIFF but not really");
    const auto in = file ("in.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    const std::pair<const char*, juce::StringArray> cases[] = {
        { "missing input", { "render", file ("nope.wav").getFullPathName(), out } },
        { "unreadable input", { "render", file ("garbage.wav").getFullPathName(), out } },
        { "unknown parameter", { "render", in, out, "--param", "loudnes=1" } },
        { "value does not parse", { "render", in, out, "--param", "width=wide" } },
        { "choice text that does not match", { "render", in, out, "--param", "target=Loud" } },
        { "assignment without a value", { "render", in, out, "--param", "width" } },
        { "bad block size", { "render", in, out, "--block", "0" } },
        { "unwritable output", { "render", in, file ("no/such/folder/out.wav").getFullPathName() } },
        { "unknown output type", { "render", in, file ("out.xyz").getFullPathName() } },
        { "missing output", { "render", in } },
        { "unknown command", { "frobnicate" } },
        { "bad rate", { "info", "--rate", "fast" } },
    };
    for (const auto& [name, args] : cases)
    {
        const auto r = run (args);
        EXPECT_NE (r.code, 0) << name;
        EXPECT_EQ (r.err.rfind ("cadenzor: error: ", 0), 0u) << name << ": " << r.err;
        EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
        EXPECT_FALSE (file ("out.wav").exists()) << name;
        EXPECT_FALSE (file ("out.xyz").exists()) << name;
    }
}

TEST_F (CommandLine, FailedRenderKeepsAnExistingOutputIntact)
{
    writeWav (file ("in.wav"), makeNoise (2, 4000, 0.25f), 48000.0);
    file ("out.wav").replaceWithText ("precious");
    const auto r = run ({ "render", file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--param", "nope=1" });
    EXPECT_NE (r.code, 0);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "precious");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST_F (CommandLine, TheUsersFilesAreNeverHarmed)
{
    writeWav (file ("song.wav"), makeNoise (2, 48000, 0.25f), 48000.0);
    const auto contents = [this] (const char* name)
    {
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return bytes;
    };
    const auto original = contents ("song.wav");
    ASSERT_TRUE (file ("song.wav").createSymbolicLink (file ("link.wav"), true));
    file ("sub").createDirectory();

    // Every way of naming the input as the output, through a relative part or a link.
    const auto song = file ("song.wav").getFullPathName();
    const juce::String sameFile[] = { song, folder.getFullPathName() + "/sub/../song.wav", file ("link.wav").getFullPathName() };
    for (const auto& out : sameFile)
        for (const auto& args : { juce::StringArray { "render", song, out }, juce::StringArray { "master", song, out },
                                  juce::StringArray { "master", song, file ("m.wav").getFullPathName(), "--report", out } })
        {
            const auto r = run (args);
            EXPECT_EQ (r.code, 1) << args.joinIntoString (" ");
            EXPECT_TRUE (juce::String (r.err).contains ("is the input file")) << r.err;
            EXPECT_EQ (contents ("song.wav"), original) << args.joinIntoString (" ");
        }
    EXPECT_FALSE (file ("m.wav").exists());
}

TEST_F (CommandLine, ACutShortWavIsRefusedWithItsRealLength)
{
    // A header that promises 60 s, followed by 0.15 s of audio: what a copy or a download cut off leaves.
    writeWav (file ("whole.wav"), makeNoise (2, 48000 * 60, 0.25f), 48000.0, 16);
    juce::MemoryBlock bytes;
    file ("whole.wav").loadFileAsData (bytes);
    const auto kept = (size_t) (44 + 7200 * 4);
    file ("cut.wav").replaceWithData (bytes.getData(), kept);

    for (const auto* command : { "render", "master" })
    {
        const auto r = run ({ command, file ("cut.wav").getFullPathName(), file ("out.wav").getFullPathName() });
        EXPECT_EQ (r.code, 1) << command;
        EXPECT_TRUE (juce::String (r.err).contains ("cut short")) << r.err;
        EXPECT_TRUE (juce::String (r.err).contains ("60.00 s")) << r.err;
        EXPECT_TRUE (juce::String (r.err).contains ("0.15 s")) << r.err;
        EXPECT_FALSE (file ("out.wav").exists()) << command;
    }
}

TEST_F (CommandLine, RatesTheProcessorIsNotMadeForAreRefusedNotPassedOffAsMasters)
{
    for (const auto rate : { 8000.0, 11025.0, 16000.0 })
    {
        const auto input = file ((juce::String ((int) rate) + ".wav").toRawUTF8());
        writeWav (input, makeNoise (2, (int) rate * 2, 0.25f), rate);
        for (const auto* command : { "render", "master" })
        {
            const auto r = run ({ command, input.getFullPathName(), file ("out.wav").getFullPathName() });
            EXPECT_EQ (r.code, 1) << command << " at " << rate;
            EXPECT_TRUE (juce::String (r.err).contains ("sample rate is " + juce::String (rate, 0) + " Hz")) << r.err;
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_FALSE (file ("out.wav").exists());
        }
    }

    // The lowest supported rate masters for real: neither silence nor the input unchanged.
    writeWav (file ("22050.wav"), makeNoise (2, 22050, 0.1f), 22050.0);
    const auto r = run ({ "render", file ("22050.wav").getFullPathName(), file ("out.wav").getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto in = read (file ("22050.wav"));
    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
    EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()), 0.5f * in.getRMSLevel (0, 0, in.getNumSamples()));
    auto largestChange = 0.0f;
    for (int i = 0; i < in.getNumSamples(); ++i)
        largestChange = std::max (largestChange, std::abs (out.getSample (0, i) - in.getSample (0, i)));
    EXPECT_GT (largestChange, 0.01f);
}

TEST_F (CommandLine, ParametersAcceptNumbersAndTheirTexts)
{
    writeWav (file ("in.wav"), makeNoise (2, 20000, 0.1f), 48000.0);
    // Streaming preview turns the master down; the same render by index and by text must agree.
    const auto byText = run ({ "render", file ("in.wav").getFullPathName(), file ("a.wav").getFullPathName(),
                               "--param", "target=Streaming Preview", "--param", "dither=Off" });
    const auto byIndex = run ({ "render", file ("in.wav").getFullPathName(), file ("b.wav").getFullPathName(),
                                "--param", "target=2", "--param", "dither=0" });
    ASSERT_EQ (byText.code, 0) << byText.err;
    ASSERT_EQ (byIndex.code, 0) << byIndex.err;
    const auto a = read (file ("a.wav"));
    const auto b = read (file ("b.wav"));
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
}

TEST_F (CommandLine, DemoWritesTheClipAndItsMaster)
{
    const auto r = run ({ "demo", folder.getFullPathName() });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto input = read (file ("cadenzor-demo-input.wav"));
    const auto master = read (file ("cadenzor-demo-master.wav"));
    ASSERT_EQ (input.getNumChannels(), 2);
    ASSERT_EQ (master.getNumSamples(), input.getNumSamples());
    EXPECT_GT (master.getMagnitude (0, master.getNumSamples()), 0.01f);
    EXPECT_NE (r.out.find (file ("cadenzor-demo-master.wav").getFullPathName().toStdString()), std::string::npos);
    EXPECT_NE (r.out.find ("fitted gain"), std::string::npos) << "mastered through the listening pass";
}

TEST_F (CommandLine, VersionAndHelpPrintOnStandardOutputAndSucceed)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.code, 0);
    EXPECT_EQ (version.out, std::string ("cadenzor ") + JucePlugin_VersionString + "\n");
    EXPECT_EQ (version.err, "");

    const char* commands[] = { "info", "render", "master", "analyze", "demo" };
    for (const auto& args : { juce::StringArray { "--help" }, juce::StringArray { "-h" }, juce::StringArray { "help" } })
    {
        const auto r = run (args);
        EXPECT_EQ (r.code, 0) << args[0];
        EXPECT_EQ (r.err, "") << args[0];
        for (const auto* command : commands)
            EXPECT_NE (r.out.find (std::string ("\ncadenzor ") + command + " "), std::string::npos) << args[0] << ": " << command << " in\n"
                                                                                                    << r.out;
    }

    // Help wins over anything else on the line, even what would be an error.
    for (const auto* command : commands)
        for (const auto& args : { juce::StringArray { command, "--help" }, juce::StringArray { command, "-h" }, juce::StringArray { "help", command },
                                  juce::StringArray { command, "no-such-file.wav", "--no-such-option", "--help" } })
        {
            const auto r = run (args);
            EXPECT_EQ (r.code, 0) << args.joinIntoString (" ");
            EXPECT_EQ (r.err, "") << args.joinIntoString (" ");
            EXPECT_EQ (r.out.rfind (std::string ("usage: cadenzor ") + command + " ", 0), 0u) << args.joinIntoString (" ") << ":\n"
                                                                                              << r.out;
            EXPECT_NE (r.out.find ("-h, --help"), std::string::npos) << r.out;
        }

    // No command at all is a mistake: the usage goes to the error output.
    const auto nothing = run ({});
    EXPECT_EQ (nothing.code, 2);
    EXPECT_EQ (nothing.out, "");
    EXPECT_NE (nothing.err.find ("usage: cadenzor"), std::string::npos);
}

namespace
{
/** Each command line a usage shows, `cadenzor NAME ...`, on one line with single spaces. */
juce::StringArray synopsisForms (const juce::StringArray& lines, const juce::String& start)
{
    juce::StringArray forms;
    for (const auto& line : lines)
    {
        if (line.startsWith (start))
            forms.add (line.fromFirstOccurrenceOf (start, false, false));
        else if (line.startsWith (" ") && line.trim().isNotEmpty() && ! forms.isEmpty())
            forms.getReference (forms.size() - 1) << " " << line.trim();
        else if (! forms.isEmpty() && ! line.startsWith (start))
            break;
    }
    for (auto& form : forms)
        form = juce::StringArray::fromTokens (form, " ", "").joinIntoString (" ");
    return forms;
}
} // namespace

// What each command's help lists is what the command takes, and the README shows that help as it is.
TEST_F (CommandLine, TheUsageIsWhatTheCommandsTakeAndWhatTheReadmeShows)
{
    juce::StringArray helpForms;
    // `check` answers with status 1 (something flagged), so it fails with 2.
    for (const auto& [command, failureStatus] : { std::pair { "info", 1 }, std::pair { "render", 1 }, std::pair { "master", 1 },
                                                  std::pair { "analyze", 1 }, std::pair { "demo", 1 }, std::pair { "check", 2 } })
    {
        const auto help = run ({ command, "--help" });
        ASSERT_EQ (help.code, 0);
        const auto lines = juce::StringArray::fromLines (juce::String (help.out).replace ("usage: cadenzor ", "       cadenzor "));
        const auto forms = synopsisForms (lines, "       cadenzor ");
        ASSERT_FALSE (forms.isEmpty()) << help.out;
        helpForms.addArray (forms);

        // Every option in the synopsis is listed and every one listed is taken; others are refused.
        juce::StringArray listed;
        for (const auto& line : lines)
            if (line.startsWith ("  --"))
                listed.add (line.trim().upToFirstOccurrenceOf (" ", false, false));
        for (const auto& word : juce::StringArray::fromTokens (forms.joinIntoString (" ").removeCharacters ("[]"), " ", ""))
            EXPECT_TRUE (! word.startsWith ("--") || listed.contains (word)) << command << " " << word;
        for (const auto& option : listed)
        {
            EXPECT_TRUE (forms.joinIntoString (" ").contains (option)) << command << " " << option;
            const auto r = run ({ command, option });
            EXPECT_FALSE (juce::String (r.err).contains ("unknown option")) << command << " " << option << ": " << r.err;
        }
        const auto unknown = run ({ command, "--frobnicate" });
        EXPECT_EQ (unknown.code, failureStatus) << command;
        EXPECT_EQ (unknown.err, std::string ("cadenzor: error: unknown option for ") + command + ": '--frobnicate'\n");
    }

    // The tool's summary gives every command's usage as the command's own help does.
    juce::StringArray summaryLines;
    for (const auto& line : juce::StringArray::fromLines (juce::String (run ({ "--help" }).out)))
        if (line.startsWith ("cadenzor ") || line.trim().startsWith ("["))
            summaryLines.add (line);
    EXPECT_EQ (synopsisForms (summaryLines, "cadenzor ").joinIntoString ("\n"), helpForms.joinIntoString ("\n"));

    // The README's reference is the tool's own help, word for word: each block that starts with
    // "$ cadenzor ARGUMENTS" holds what the tool prints for them, and the tool's and every
    // command's help are shown.
    const auto readme = juce::File (CADENZOR_README).loadFileAsString();
    const juce::String blockStart ("```text\n$ cadenzor ");
    juce::StringArray shown;
    for (auto rest = readme.fromFirstOccurrenceOf ("## The command-line tool", false, false).upToFirstOccurrenceOf ("\n## ", false, false);
         rest.contains (blockStart);)
    {
        rest = rest.fromFirstOccurrenceOf (blockStart, false, false);
        const auto arguments = rest.upToFirstOccurrenceOf ("\n", false, false);
        const auto printed = rest.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("```", false, false);
        const auto r = run (juce::StringArray::fromTokens (arguments, " ", ""));
        EXPECT_EQ (r.code, 0) << arguments;
        EXPECT_EQ (printed.toStdString(), r.out) << "the README's block for cadenzor " << arguments;
        shown.add (arguments);
    }
    EXPECT_EQ (shown.joinIntoString (", "), "--help, info --help, render --help, master --help, analyze --help, demo --help, check --help");
}
