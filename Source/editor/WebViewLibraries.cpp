#include "WebViewLibraries.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>
#include <initializer_list>
#endif

namespace cadenzor
{
bool keepWebViewLibrariesLoaded()
{
#if JUCE_LINUX || JUCE_BSD
    // JavaScriptCore starts a memory scavenger thread as soon as it is loaded, and nothing ever
    // stops it. The framework unloads the web view libraries when its last user goes away: when a
    // host unloads the plug-in, or when the LV2 manifest tool closes it after opening the editor.
    // A scavenger that wakes after that runs unmapped code and takes the whole host down. An extra
    // reference that is never dropped keeps the code mapped until the process itself ends.
    //
    // The names are the ones the framework tries, in its order, so both always find the same
    // libraries: the unversioned links exist only where the -dev packages are installed, the
    // versioned sonames wherever the runtime packages are.
    static const bool loaded = []
    {
        constexpr int flags = RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE;

        const auto pinFirstOf = [] (std::initializer_list<const char*> names)
        {
            for (auto* name : names)
                if (::dlopen (name, flags) != nullptr)
                    return true;
            return false;
        };

        return (pinFirstOf ({ "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.1.so.0" })
                && pinFirstOf ({ "libjavascriptcoregtk-4.1.so", "libjavascriptcoregtk-4.1.so.0" }))
               || (pinFirstOf ({ "libwebkit2gtk-4.0.so", "libwebkit2gtk-4.0.so.37" })
                   && pinFirstOf ({ "libjavascriptcoregtk-4.0.so", "libjavascriptcoregtk-4.0.so.18" }));
    }();
    return loaded;
#else
    return true;
#endif
}

juce::String missingWebEngineNotice()
{
    return "Cadenzor's window is drawn by WebKitGTK, the system's web engine, and it is not "
           "installed on this computer.\n\n"
           "On Debian or Ubuntu, install it with:\n\n"
           "    sudo apt install libwebkit2gtk-4.1-0\n\n"
           "(Fedora: webkit2gtk4.1; Arch: webkit2gtk-4.1), then start your host again.\n\n"
           "The plug-in itself keeps working: its sound and the host's controls for its "
           "parameters are not affected.";
}
} // namespace cadenzor
