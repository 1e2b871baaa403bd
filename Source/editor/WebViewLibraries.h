#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor
{
/** Loads the system's web engine and keeps it mapped until the process ends. Call before the
    first web view is created; later calls only repeat the first answer. False when the engine is
    not installed, in which case a web view would show nothing at all. */
bool keepWebViewLibrariesLoaded();

/** What the window says instead of the page when the web engine is missing: what to install. */
juce::String missingWebEngineNotice();
} // namespace cadenzor
