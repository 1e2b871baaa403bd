#pragma once

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace cadenzor::hosttest
{
/** The web view's browser engine processes this one has started and not yet reaped. A closed
    editor that leaves its engine behind shows up here.

    Only the engine counts: the framework starts other short-lived helpers of its own (it asks
    the desktop for its dark-mode setting, for one), and under load those may still be running
    or waiting to be reaped when a test looks. */
inline std::vector<int> browserEngineProcesses()
{
    std::vector<int> engines;
    const auto self = (int) ::getpid();

    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const std::string name (entry->d_name);
            if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
                continue;

            std::ifstream stat ("/proc/" + name + "/stat");
            std::string line;
            std::getline (stat, line);
            // pid (comm) state ppid ...; the command may hold spaces and parentheses.
            const auto close = line.rfind (')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != self)
                continue;

            // The engine is started with this marker among its arguments, whether it runs from
            // the host's own executable or from the framework's small launcher.
            std::ifstream cmdline ("/proc/" + name + "/cmdline", std::ios::binary);
            const std::string arguments ((std::istreambuf_iterator<char> (cmdline)), std::istreambuf_iterator<char>());
            if (arguments.find ("--juce-gtkwebkitfork-child") != std::string::npos)
                engines.push_back (std::stoi (name));
        }
        ::closedir (proc);
    }
    return engines;
}
} // namespace cadenzor::hosttest
