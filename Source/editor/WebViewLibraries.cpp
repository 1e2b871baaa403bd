#include "WebViewLibraries.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#endif

namespace cadenzor
{
void keepWebViewLibrariesLoaded()
{
#if JUCE_LINUX || JUCE_BSD
    // JavaScriptCore starts a memory scavenger thread as soon as it is loaded, and nothing ever
    // stops it. The framework unloads the web view libraries when its last user goes away: when a
    // host unloads the plug-in, or when the LV2 manifest tool closes it after opening the editor.
    // A scavenger that wakes after that runs unmapped code and takes the whole host down. An extra
    // reference that is never dropped keeps the code mapped until the process itself ends. The
    // names are the ones the framework loads, 4.1 first, so both always find the same libraries.
    static const bool pinned = []
    {
        const auto pin = [] (const char* webKit, const char* javaScriptCore)
        {
            constexpr int flags = RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE;
            return ::dlopen (webKit, flags) != nullptr && ::dlopen (javaScriptCore, flags) != nullptr;
        };

        return pin ("libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so")
               || pin ("libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so");
    }();
    juce::ignoreUnused (pinned);
#endif
}
} // namespace cadenzor
