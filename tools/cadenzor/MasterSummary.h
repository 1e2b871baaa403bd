#pragma once

#include "MasteringLoop.h"

#include <ostream>

namespace cadenzor
{
/** The before/after table `master` and `demo` end with. */
void printMasterTable (std::ostream& out, const MasterRun& run, float match);

/** The same as JSON, with every parameter's final value, for `--report`. */
juce::String masterReport (const juce::File& in, const juce::File& outFile, const MasterRun& run, double rate);
} // namespace cadenzor
