#include "AudioFiles.h"
#include "CommandError.h"
#include "Console.h"
#include "DemoClip.h"
#include "MasterSummary.h"
#include "MasteringLoop.h"
#include "commands/CommandList.h"
#include "processor/ButtonSettings.h"
#include "processor/CadenzorProcessor.h"

namespace cadenzor
{
const CommandUsage demoUsage {
    "demo",
    { "[DIR]" },
    "Writes the built-in 40-second demo clip into DIR (default: the current folder) and masters it",
    {}
};

int demoCommand (const CommandLine& line, std::ostream& out, std::ostream& err)
{
    const auto& args = line.positional;
    if (args.size() > 1)
        fail ("demo takes at most one folder");

    // The current folder, as any command's: an installed tool's own folder is the system's.
    const auto folder = fileArgument (args.isEmpty() ? juce::String (".") : args[0]);
    if (! folder.isDirectory())
        fail ("cannot write to '" + folder.getFullPathName() + "': folder does not exist");

    constexpr double rate = 48000.0;
    constexpr double seconds = 40.0; // the listening pass needs 30 s of it
    const auto clip = makeDemoClip (rate, seconds);
    juce::AudioBuffer<float> audio (2, (int) clip.left.size());
    audio.copyFrom (0, 0, clip.left.data(), (int) clip.left.size());
    audio.copyFrom (1, 0, clip.right.data(), (int) clip.right.size());

    const auto inFile = folder.getChildFile ("cadenzor-demo-input.wav");
    const auto outFile = folder.getChildFile ("cadenzor-demo-master.wav");
    writeAudioFile (inFile, audio, rate);

    const auto makeProcessor = []
    {
        auto processor = std::make_unique<CadenzorProcessor>();
        applyButtonSettings (processor->parameters);
        return processor;
    };
    BufferSource song (audio, rate);
    const auto run = masterUntilOnTarget (makeProcessor, song, analyseSong (song), {}, outFile, err);

    out << "demo clip (" << formatSeconds (audio.getNumSamples(), rate) << ", 48000 Hz stereo) written to "
        << inFile.getFullPathName() << "\nmastered as \"Click To Master Now!\" would to " << outFile.getFullPathName() << "\n";
    printMasterTable (out, run, run.processor->parameters.getRawParameterValue ("match")->load());
    return 0;
}
} // namespace cadenzor
