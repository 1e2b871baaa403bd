#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

namespace cadenzor
{
/** Runs one `cadenzor` command line (without the program name). Returns the exit code; results
    go to `out`, progress and errors to `err`. */
int runCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);

/** The JSON that `cadenzor info` prints. */
juce::String describePlugin (double sampleRate);
} // namespace cadenzor
