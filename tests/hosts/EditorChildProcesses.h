#pragma once

#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace cadenzor::hosttest
{
/** The processes this one has started and not yet reaped: a web view that leaves its browser
    engine behind shows up here. */
inline std::vector<int> childProcesses()
{
    std::vector<int> children;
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
            if (std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == self)
                children.push_back (std::stoi (name));
        }
        ::closedir (proc);
    }
    return children;
}
} // namespace cadenzor::hosttest
