#pragma once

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
} // namespace cadenzor
