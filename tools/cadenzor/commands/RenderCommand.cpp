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
namespace
{
    int parseBitDepth (const juce::String& text)
    {
        const auto parsed = parseNumber (text);
        for (const auto bits : { 16, 24, 32 })
            if (parsed && juce::exactlyEqual (*parsed, (double) bits))
                return bits;
        fail ("--bits needs 16, 24 or 32");
    }
} // namespace

const CommandUsage renderUsage {
    "render",
    { "IN OUT [--param ID=VALUE ...] [--block N] [--bits 16|24|32]" },
    "Runs IN through the processor as a host would, into OUT lined up with IN sample for sample",
    { { "--param", "ID=VALUE", "sets a parameter: raw units, on/off for a switch, a choice's text; repeat for more" },
      { "--block", "N", "samples per block, 1 to 65536 (default 512)" },
      { "--bits", "16|24|32", "the output's bits per sample (default 24; 32 is floating point, for comparing renders)" } }
};

int renderCommand (const CommandLine& line, std::ostream& out, std::ostream& err)
{
    juce::StringArray assignments;
    auto blockSize = defaultBlockSize;
    std::optional<int> bitDepth;
    for (const auto& [option, value] : line.options)
    {
        if (option == "--param")
            assignments.add (value);
        else if (option == "--block")
            blockSize = parseBlockSize (value);
        else if (option == "--bits")
            bitDepth = parseBitDepth (value);
    }
    const auto& positional = line.positional;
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
