#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/* One function per command: it parses its own options, does the work and prints the result;
   a failure throws CommandError, which the dispatcher turns into one line and exit code 1. */
namespace cadenzor
{
int infoCommand (const juce::StringArray& args, std::ostream& out);
int renderCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
int analyzeCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
int masterCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
int demoCommand (const juce::StringArray& args, std::ostream& out, std::ostream& err);
} // namespace cadenzor
