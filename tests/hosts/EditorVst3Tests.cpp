#include "EditorChildProcesses.h"
#include "HostTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace ht = cadenzor::hosttest;

namespace
{
/** The plug-in's window as a VST3 host shows it: the editor inside the host's own window,
    sized through the plug-in's view. */
class EditorInAVst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, CADENZOR_VST3_PATH);
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*types.getFirst(), ht::sampleRate, ht::blockSize, error);
        ASSERT_NE (instance, nullptr) << error;

        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        settle();
    }

    void TearDown() override
    {
        editor.reset();
        instance.reset();
    }

    static void settle (int milliseconds = 300) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    bool waitForEngine (bool running, int timeoutMs = 10000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            if (ht::browserEngineProcesses().empty() != running)
                return true;
            settle (50);
        }
        return false;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (EditorInAVst3Host, OpensAtItsDefaultSizeAndKeepsItsShapeWhenTheHostResizes)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 660);
    EXPECT_TRUE (editor->isResizable());

    struct Case
    {
        int askedWidth, askedHeight;
    };
    for (const auto c : { Case { 2000, 1000 }, Case { 300, 300 }, Case { 1280, 1280 }, Case { 1000, 688 } })
    {
        editor->setSize (c.askedWidth, c.askedHeight);
        settle (100);

        const auto w = editor->getWidth(), h = editor->getHeight();
        EXPECT_GE (w, 768) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_LE (w, 1600) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_GE (h, 528) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_LE (h, 1100) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_NEAR ((double) w / (double) h, 16.0 / 11.0, 0.01) << w << "x" << h;
    }
}

TEST_F (EditorInAVst3Host, ClosingLeavesNoBrowserEngineBehind)
{
    // Long enough for the web view to start its engine in a child process.
    settle (1500);
    EXPECT_FALSE (ht::browserEngineProcesses().empty());

    editor.reset();
    settle (200);
    EXPECT_TRUE (ht::browserEngineProcesses().empty());
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

namespace
{
/** A host's audio thread: blocks of noise through the plug-in, one every block's duration, until
    stopped. */
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p)
        : plugin (p)
    {
        plugin.prepareToPlay (ht::sampleRate, ht::blockSize);
        thread = std::thread ([this]
                              { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
        plugin.releaseResources();
    }

    int blocks() const { return processed.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (ht::numChannels, ht::blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);
        const auto blockTime = std::chrono::microseconds ((long long) (1.0e6 * ht::blockSize / ht::sampleRate));
        while (running)
        {
            for (int c = 0; c < ht::numChannels; ++c)
                for (int i = 0; i < ht::blockSize; ++i)
                    buffer.setSample (c, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
            plugin.processBlock (buffer, midi);
            ++processed;
            std::this_thread::sleep_for (blockTime);
        }
    }

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<int> processed { 0 };
    std::thread thread;
};

int openFileDescriptors()
{
    return (int) juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}

long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}
} // namespace

// A user who opens and closes the window quickly, over and over, while the song plays: no crash,
// every engine ends with its window, and nothing the windows used stays behind to grow.
TEST_F (EditorInAVst3Host, OpensAndClosesAHundredTimesWhileAudioRuns)
{
    editor.reset();
    ASSERT_TRUE (waitForEngine (false));

    AudioThread audio (*instance);
    const auto descriptorsBefore = openFileDescriptors();
    long residentAfterWarmUp = 0;

    constexpr int cycles = 100;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "cycle " << cycle;
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        // From closing at once (before the page has loaded) to closing a running page.
        settle ((cycle * 37) % 400);
        editor.reset();
        settle (10);

        if (cycle == 9)
        {
            ASSERT_TRUE (waitForEngine (false));
            residentAfterWarmUp = residentKilobytes();
        }
    }

    EXPECT_TRUE (waitForEngine (false)) << "an engine outlived its window";
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    EXPECT_GT (audio.blocks(), 100);
    EXPECT_LE (openFileDescriptors(), descriptorsBefore + 2) << "the windows left descriptors open";
    // Ninety windows more must not cost memory that grows with them: a few pages' worth at most.
    EXPECT_LT (residentKilobytes() - residentAfterWarmUp, 40 * 1024) << residentAfterWarmUp << " kB after ten windows";
}

// The engine's process can die under the host: a crash in the browser engine, a display it could
// not open, a user's kill. The host must carry on: the editor's next message to the page used to
// end the whole host with SIGPIPE, taking the user's session with it.
namespace
{
void killEngines (int signal)
{
    for (const auto engine : cadenzor::hosttest::browserEngineProcesses())
        ::kill (engine, signal);
}
} // namespace

TEST_F (EditorInAVst3Host, AnEngineThatDiesDoesNotTakeTheHostWithIt)
{
    AudioThread audio (*instance);
    ASSERT_TRUE (waitForEngine (true));
    settle (1000);

    killEngines (SIGKILL);

    // The editor keeps sending the page its frames and meters while the song plays.
    settle (1500);
    const auto blocksBefore = audio.blocks();
    editor->setSize (1000, 688);
    settle (500);
    EXPECT_GT (audio.blocks(), blocksBefore);

    editor.reset();
    settle (200);
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}

namespace
{
/** Whether the thread is waiting inside a write to a pipe: the host handing the engine a message
    longer than the pipe holds, and waiting for the engine to read on. */
bool isWaitingInAPipeWrite (int thread)
{
    std::ifstream file ("/proc/self/task/" + std::to_string (thread) + "/syscall");
    long number = -1;
    std::string descriptor;
    if (! (file >> number >> descriptor) || number != SYS_write)
        return false;

    char target[64] {};
    const auto path = "/proc/self/fd/" + std::to_string (std::stol (descriptor, nullptr, 16));
    return ::readlink (path.c_str(), target, sizeof (target) - 1) > 0 && std::string (target).rfind ("pipe:", 0) == 0;
}
} // namespace

// An engine that dies while the host is in the middle of handing it a message: the page and its
// fonts go over as one message of about 2 MB, written as the engine reads. That write ends
// part-way, which raised SIGPIPE as surely as a write to an engine already gone. The kill comes
// from another thread, as the message thread is the one writing.
TEST_F (EditorInAVst3Host, AnEngineThatDiesWhileTheHostHandsItThePageDoesNotTakeTheHostWithIt)
{
    editor.reset();
    ASSERT_TRUE (waitForEngine (false));
    AudioThread audio (*instance);
    const auto messageThread = (int) ::getpid();

    int killsInTheMiddleOfAWrite = 0;
    for (int cycle = 0; cycle < 12 && killsInTheMiddleOfAWrite < 3; ++cycle)
    {
        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        std::atomic<bool> killed { false };
        std::thread killer ([&]
                            {
                                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (20);
                                auto engines = ht::browserEngineProcesses();
                                for (; engines.empty() && std::chrono::steady_clock::now() < giveUp; engines = ht::browserEngineProcesses())
                                    std::this_thread::sleep_for (std::chrono::milliseconds (1));

                                while (! isWaitingInAPipeWrite (messageThread) && std::chrono::steady_clock::now() < giveUp)
                                    std::this_thread::yield();

                                killsInTheMiddleOfAWrite += isWaitingInAPipeWrite (messageThread) ? 1 : 0;
                                for (const auto engine : engines)
                                    ::kill (engine, SIGKILL);
                                killed = true; });
        while (! killed)
            settle (5);
        killer.join();
        settle (100);
        editor.reset();
        settle (10);
    }

    EXPECT_GT (killsInTheMiddleOfAWrite, 0) << "the host was never caught handing the engine the page";
    const auto blocksBefore = audio.blocks();
    settle (300);
    EXPECT_GT (audio.blocks(), blocksBefore);
    EXPECT_TRUE (waitForEngine (false));
}

// Not a test on its own: the host that tests/hosts/host_killed_check.py kills while the editor is
// open, to see that the window's processes end with it. Says when the engine runs, then waits.
TEST_F (EditorInAVst3Host, DISABLED_KeepsTheEditorOpenUntilKilled)
{
    AudioThread audio (*instance);
    ASSERT_TRUE (waitForEngine (true));
    std::printf ("editor open: engine %d\n", ht::browserEngineProcesses().front());
    std::fflush (stdout);
    settle (120000);
}
