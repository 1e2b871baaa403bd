#include "cadenzor/AudioFiles.h"
#include "cadenzor/DemoClip.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
/** The built `cadenzor`, started as a shell would start it: its own process, the usual signal
    dispositions, output to files. */
class Tool
{
public:
    Tool (const juce::StringArray& args, const juce::File& stdoutFile, const juce::File& stderrFile)
    {
        std::vector<std::string> strings { CADENZOR_TOOL };
        for (const auto& a : args)
            strings.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : strings)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&files, STDOUT_FILENO, stdoutFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&files, STDERR_FILENO, stderrFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // Whatever this test program inherited, the tool starts as from a terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults, none;
        sigemptyset (&defaults);
        for (const auto s : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            sigaddset (&defaults, s);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        started = posix_spawn (&pid, CADENZOR_TOOL, &files, &attributes, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&files);
        posix_spawnattr_destroy (&attributes);
    }

    ~Tool()
    {
        if (running())
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool running()
    {
        if (! started || ended)
            return false;
        ended = waitpid (pid, &status, WNOHANG) == pid;
        return ! ended;
    }

    void send (int signalNumber) { kill (pid, signalNumber); }

    /** The exit status as a shell reports it: 128 + the signal for a process a signal ended. */
    int shellStatus()
    {
        if (! ended)
            ended = waitpid (pid, &status, 0) == pid;
        return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : WEXITSTATUS (status);
    }

    bool started = false;

private:
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

class Interruption : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        songs = cadenzor::test::uniqueTempFolder ("cadenzor-interruption-songs");
        songs.createDirectory();
        // Four minutes of music whose first 40 s are 10 dB down. Listened to there, the master
        // overshoots its target and takes a second pass, played from the tone tape.
        constexpr double rate = 48000.0;
        const auto clip = cadenzor::makeDemoClip (rate, 240.0);
        juce::AudioBuffer<float> audio (2, (int) clip.left.size());
        audio.copyFrom (0, 0, clip.left.data(), audio.getNumSamples());
        audio.copyFrom (1, 0, clip.right.data(), audio.getNumSamples());
        audio.applyGain (0, 40 * (int) rate, juce::Decibels::decibelsToGain (-10.0f));
        // Compressed, so the tool decodes it into a scratch file beside the output too.
        cadenzor::writeAudioFile (songs.getChildFile ("song.flac"), audio, rate);
        for (const auto* copy : { "a.flac", "b.flac" })
            ASSERT_TRUE (songs.getChildFile ("song.flac").copyFileTo (songs.getChildFile (copy)));

        // A brighter record to master toward: the song gets a correction EQ, filtered into a
        // scratch file of its own.
        juce::AudioBuffer<float> bright (2, 60 * (int) rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            bright.copyFrom (ch, 0, audio, ch, 60 * (int) rate, bright.getNumSamples());
            juce::IIRFilter shelf;
            shelf.setCoefficients (juce::IIRCoefficients::makeHighShelf (rate, 3000.0, 0.7, juce::Decibels::decibelsToGain (6.0f)));
            shelf.processSamples (bright.getWritePointer (ch), bright.getNumSamples());
        }
        cadenzor::writeAudioFile (songs.getChildFile ("bright.wav"), bright, rate);
    }

    static void TearDownTestSuite() { songs.deleteRecursively(); }

    /** What the user already has where the tool writes: earlier masters and a report. */
    void fillOutputFolder() const
    {
        folder.getChildFile ("out").deleteRecursively();
        ASSERT_TRUE (folder.getChildFile ("out").createDirectory());
        for (const auto* name : earlierFiles)
            ASSERT_TRUE (out (name).replaceWithText (earlierContents (name)));
    }

    static juce::String earlierContents (const char* name) { return juce::String ("an earlier ") + name + ", to be kept byte for byte"; }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File out (const char* name) const { return folder.getChildFile ("out").getChildFile (name); }
    static juce::String song (const char* name) { return songs.getChildFile (name).getFullPathName(); }

    juce::String namesInOut() const
    {
        juce::StringArray names;
        for (const auto& f : folder.getChildFile ("out").findChildFiles (juce::File::findFiles, false))
            names.add (f.getFileName());
        names.sort (false);
        return names.joinIntoString (" ");
    }

    int countInOut (const char* pattern) const { return folder.getChildFile ("out").getNumberOfChildFiles (juce::File::findFiles, pattern); }

    static constexpr const char* earlierFiles[] = { "a.wav", "master.wav", "report.json" };
    static inline juce::File songs;
    juce::File folder = cadenzor::test::uniqueTempFolder ("cadenzor-interruption");
};

// A scheduler's time limit (SIGTERM), a Ctrl-C (SIGINT, twice even) or a closed terminal (SIGHUP)
// while the tool has scratch files beside its output: the decoded song, a pass being written,
// the tone tape, a finished pass waiting to take OUT's place, the song equalised toward a
// reference, several songs' at once. The tool ends as the signal asks, says so, and the folder
// holds what the user had in it, unchanged.
TEST_F (Interruption, LeavesTheOutputFolderAsItWasAndEndsByTheSignal)
{
    struct Case
    {
        const char* name;
        juce::StringArray args;
        const char* scratch; // the scratch files whose presence shows the moment has come
        int atLeast;
        std::vector<int> signals;
        int shellStatus;
    };
    const auto master = out ("master.wav").getFullPathName();
    const auto report = out ("report.json").getFullPathName();
    const auto outFolder = folder.getChildFile ("out").getFullPathName();
    const Case cases[] = {
        { "render, Ctrl-C twice", { "render", song ("song.flac"), master }, "master_temp*", 1, { SIGINT, SIGINT }, 130 },
        { "master, first pass recording the tone tape", { "master", song ("song.flac"), master, "--listen-from", "0", "--report", report }, "cadenzor-tone-tape_temp*", 1, { SIGTERM }, 143 },
        { "master, second pass playing the tone tape", { "master", song ("song.flac"), master, "--listen-from", "0", "--report", report }, "master_temp*", 2, { SIGINT }, 130 },
        { "master, the terminal closed", { "master", song ("song.flac"), master, "--listen-from", "0" }, "cadenzor-tone-tape_temp*", 1, { SIGHUP }, 129 },
        { "master to a reference, the song being equalised", { "master", song ("song.flac"), master, "--reference", song ("bright.wav"), "--listen-from", "0" }, "master-equalised_temp*", 1, { SIGTERM }, 143 },
        { "two songs mastered side by side", { "master", song ("a.flac"), song ("b.flac"), outFolder, "--jobs", "2", "--listen-from", "0" }, "cadenzor-tone-tape_temp*", 2, { SIGTERM }, 143 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fillOutputFolder();
        const auto stdoutFile = folder.getChildFile ("stdout.txt"), stderrFile = folder.getChildFile ("stderr.txt");
        Tool tool (c.args, stdoutFile, stderrFile);
        ASSERT_TRUE (tool.started);

        // The moment is told by the files, not by the clock; a run that ends first fails below.
        while (countInOut (c.scratch) < c.atLeast && tool.running())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        ASSERT_TRUE (tool.running()) << "ended before " << c.atLeast << " of " << c.scratch << " were there: "
                                     << stderrFile.loadFileAsString() << stdoutFile.loadFileAsString();
        for (const auto signalNumber : c.signals)
            tool.send (signalNumber);

        EXPECT_EQ (tool.shellStatus(), c.shellStatus);
        EXPECT_TRUE (stderrFile.loadFileAsString().endsWith ("cadenzor: interrupted\n")) << stderrFile.loadFileAsString();
        EXPECT_EQ (namesInOut(), "a.wav master.wav report.json");
        for (const auto* name : earlierFiles)
            EXPECT_EQ (out (name).loadFileAsString(), earlierContents (name)) << name;
    }
}
} // namespace
