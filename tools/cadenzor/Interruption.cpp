#include "Interruption.h"

#include "ScratchFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace cadenzor
{
namespace
{
    constexpr int endingSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };

    // The handler only writes the signal's number here: all it may safely do. The work is done
    // by a thread of its own reading the other end, where it may wait for a lock.
    int signalPipe[2] = { -1, -1 };

    extern "C" void passSignalOn (int signalNumber)
    {
        const auto savedErrno = errno;
        const auto byte = (unsigned char) signalNumber;
        [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
        errno = savedErrno;
    }

    void say (const char* text) { [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text)); }

    [[noreturn]] void endBy (int signalNumber)
    {
        // Holds the scratch files' lock from here on: a pass about to be renamed over its
        // output stays a scratch file and is deleted, and no thread can make another. A second
        // Ctrl-C meanwhile only waits in the pipe.
        removeEveryScratchFileForGood();

        // Nobody reads a closed pipe's complaint; a terminal shows the ^C, then the line.
        if (signalNumber != SIGPIPE)
            say (::isatty (STDERR_FILENO) != 0 ? "\ncadenzor: interrupted\n" : "cadenzor: interrupted\n");

        std::signal (signalNumber, SIG_DFL);
        sigset_t only;
        sigemptyset (&only);
        sigaddset (&only, signalNumber);
        pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
        std::raise (signalNumber);
        _exit (128 + signalNumber);
    }

    void waitForSignals()
    {
        for (;;)
        {
            unsigned char signalNumber = 0;
            const auto got = ::read (signalPipe[0], &signalNumber, 1);
            if (got == 1)
                endBy (signalNumber);
            if (got < 0 && errno == EINTR)
                continue;
            return;
        }
    }
} // namespace

void endCleanlyOnSignals()
{
    // Without the pipe the signals keep their usual effect. A burst of them must never block
    // the handler on a full pipe.
    if (::pipe2 (signalPipe, O_CLOEXEC) != 0)
        return;
    ::fcntl (signalPipe[1], F_SETFL, O_NONBLOCK);
    std::thread (waitForSignals).detach();

    for (const auto signalNumber : endingSignals)
    {
        struct sigaction current = {}, action = {};
        if (sigaction (signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = passSignalOn;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (signalNumber, &action, nullptr);
    }
}
} // namespace cadenzor
