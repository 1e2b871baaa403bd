#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "MasterSummary.h"
#include "MasteringLoop.h"
#include "commands/CommandList.h"
#include "processor/CadenzorProcessor.h"

#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{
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
                settings.blockSize = parseBlockSize (next (i, arg));
            }
            else if (arg.startsWith ("--"))
                fail ("unknown option for master: '" + arg + "'");
            else
                positional.add (arg);
        }
        return settings;
    }

} // namespace

int masterCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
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
    const auto run = masterUntilOnTarget (makeProcessor, audio, settings, err);
    writeAudioFile (outFile, run.outcome.output, audio.sampleRate);
    if (settings.reportFile != juce::File())
        writeTextFile (settings.reportFile, masterReport (inFile, outFile, run, audio.sampleRate));

    out << "mastered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << "\n";
    printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
    return 0;
}

} // namespace cadenzor
