#pragma once

#include "FileAnalysis.h"
#include "OfflineRenderer.h"

#include <ostream>

namespace cadenzor
{
/** A progress bar on a terminal; nothing when the output is piped. */
OfflineRenderer::Progress makeProgress (std::ostream& err, const juce::String& label);

/** A length in seconds with two decimals, as every command prints it. */
juce::String formatSeconds (int samples, double rate);

/** A signed level with one decimal, as the master's table prints it. */
juce::String signedDb (double v);

/** Says, when there were any, how many samples of `file` were not numbers or infinite and so
    were taken as silence, as the plug-in takes them. */
void noteNonFiniteSamples (std::ostream& err, const juce::File& file, const FileAnalysis& analysis);
} // namespace cadenzor
