#pragma once

#include "cadenzor/Commands.h"

#include <juce_core/juce_core.h>

#include <sstream>
#include <string>

namespace cadenzor::test
{
/** What one `cadenzor` command line gave: its exit status and everything it printed. */
struct Result
{
    int code;
    std::string out, err;
};

/** Runs a command line as `cadenzor` would, in this process. */
inline Result run (const juce::StringArray& args)
{
    std::ostringstream out, err;
    const auto code = cadenzor::runCommand (args, out, err);
    return { code, out.str(), err.str() };
}
} // namespace cadenzor::test
