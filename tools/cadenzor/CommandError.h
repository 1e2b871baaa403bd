#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor
{
/** A failure that ends the command with a one-line message. */
struct CommandError
{
    juce::String message;
};

[[noreturn]] inline void fail (const juce::String& message) { throw CommandError { message }; }
} // namespace cadenzor
