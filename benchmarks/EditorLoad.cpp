// The plug-in's window as a host shows it, for measuring what the open editor costs: the
// processor and its editor at 960 x 660 in a desktop window, with the real web view. Plays the
// demo clip in a loop through the processor at real time (--play), or nothing (--idle), so the
// editor's frames carry live spectra and meters or the stillness of a stopped transport.
// scripts/editor-cpu.py starts it and reads the CPU time of its process tree.
//   CadenzorEditorLoad --idle|--play [seconds]
#include "cadenzor/DemoClip.h"
#include "editor/CadenzorEditor.h"
#include "processor/CadenzorProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstring>
#include <thread>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
juce::JUCEApplicationBase* noApplication() { return nullptr; }

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Feeds the demo clip to the processor block by block at the pace a sound card would. */
class ClipPlayer : private juce::Thread
{
public:
    explicit ClipPlayer (CadenzorProcessor& p)
        : juce::Thread ("demo clip player")
        , processor (p)
        , clip (cadenzor::makeDemoClip (rate, 16.0))
        , buffer (2, blockSize)
    {
        startThread (juce::Thread::Priority::high);
    }

    ~ClipPlayer() override { stopThread (2000); }

private:
    void run() override
    {
        juce::MidiBuffer midi;
        const auto length = clip.left.size();
        size_t position = 0;
        const auto period = std::chrono::duration<double> (blockSize / rate);
        auto next = std::chrono::steady_clock::now();
        while (! threadShouldExit())
        {
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, clip.left[position]);
                buffer.setSample (1, i, clip.right[position]);
                position = (position + 1) % length;
            }
            processor.processBlock (buffer, midi);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    CadenzorProcessor& processor;
    cadenzor::DemoClip clip;
    juce::AudioBuffer<float> buffer;
};

class QuitAfter : private juce::Timer
{
public:
    explicit QuitAfter (int seconds) { startTimer (seconds * 1000); }

private:
    void timerCallback() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);
    if (argc < 2 || (std::strcmp (argv[1], "--idle") != 0 && std::strcmp (argv[1], "--play") != 0))
    {
        std::fprintf (stderr, "usage: %s --idle|--play [seconds]\n", argv[0]);
        return 2;
    }
    const bool play = std::strcmp (argv[1], "--play") == 0;
    const int seconds = argc >= 3 ? std::max (1, std::atoi (argv[2])) : 60;

    // An application, not a plug-in: the web view restarts this executable for its engine.
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    {
        CadenzorProcessor processor;
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        std::unique_ptr<ClipPlayer> player;
        if (play)
            player = std::make_unique<ClipPlayer> (processor);

        QuitAfter quit (seconds);
        juce::MessageManager::getInstance()->runDispatchLoop();

        player.reset();
        editor.reset();
        processor.releaseResources();
    }
    return 0;
}
