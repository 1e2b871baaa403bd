#include "Arguments.h"
#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "OfflineRenderer.h"
#include "commands/CommandList.h"
#include "processor/CadenzorProcessor.h"

#include <cmath>
#include <vector>

namespace cadenzor
{
int renderCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err)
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
            blockSize = parseBlockSize (i + 1 < args.size() ? args[++i] : juce::String());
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

    FileSource song (inFile, outFile.getParentDirectory());
    const auto rate = song.getSampleRate();
    refuseUnsupportedRate (inFile, rate);
    for (const auto& a : parsed)
        a.parameter->setValueNotifyingHost (a.parameter->convertTo0to1 (a.value));

    OfflineRenderer renderer (processor, rate, song.getNumChannels(), blockSize);
    // Straight to the file as it is made; the output replaces OUT only once it is whole.
    AudioFileWriter file (outFile, rate, song.getNumChannels(), bitDepth.value_or (defaultBitDepth));
    renderer.render (
        song, [&file] (const juce::AudioBuffer<float>& block, int first, int count)
        { file.write (block, first, count); },
        makeProgress (err, "rendering"));
    file.commit();

    out << "rendered " << inFile.getFileName() << " -> " << outFile.getFullPathName() << ": "
        << song.getNumChannels() << " ch, " << juce::String (rate, 0) << " Hz, "
        << formatSeconds (song.getLength(), rate) << ", block " << blockSize
        << ", latency of " << renderer.getLatency() << " samples removed, " << parsed.size()
        << " parameter(s) set\n";
    return 0;
}

} // namespace cadenzor
