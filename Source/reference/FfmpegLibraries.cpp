#include "FfmpegLibraries.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

#include <dlfcn.h>

#include <array>
#include <memory>
#include <type_traits>

namespace cadenzor
{
namespace
{
    /** The sonames of the major versions the headers describe: a newer major version may lay out
        its structures differently, so it is never picked up in their place. */
    std::array<juce::String, 4> libraryNames()
    {
        const auto soname = [] (const char* name, int major)
        { return juce::String (name) + ".so." + juce::String (major); };
        return { soname ("libavutil", LIBAVUTIL_VERSION_MAJOR),
                 soname ("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
                 soname ("libavcodec", LIBAVCODEC_VERSION_MAJOR),
                 soname ("libavformat", LIBAVFORMAT_VERSION_MAJOR) };
    }

    std::unique_ptr<FfmpegLibraries> open()
    {
        std::array<void*, 4> handles {};
        const auto closeAll = [&handles]
        {
            for (auto* handle : handles)
                if (handle != nullptr)
                    dlclose (handle);
            return nullptr;
        };

        const auto names = libraryNames();
        for (size_t i = 0; i < handles.size(); ++i)
            // Local binding: a host with an FFmpeg of its own keeps resolving to its own.
            if ((handles[i] = dlopen (names[i].toRawUTF8(), RTLD_NOW | RTLD_LOCAL)) == nullptr)
                return closeAll();

        // The libraries stay open for the life of the process: unloading FFmpeg is not safe while
        // any thread it started may still run, and a reader can come along again at any time.
        const auto find = [&handles] (auto& function, const char* name)
        {
            for (auto* handle : handles)
                if (auto* symbol = dlsym (handle, name))
                {
                    function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (symbol);
                    return true;
                }
            return false;
        };

        auto libraries = std::make_unique<FfmpegLibraries>();
#define CADENZOR_FFMPEG_FIND(name)       \
    if (! find (libraries->name, #name)) \
        return closeAll();
        CADENZOR_FFMPEG_FUNCTIONS (CADENZOR_FFMPEG_FIND)
#undef CADENZOR_FFMPEG_FIND

        // Damaged files are an expected input here, and the plug-in does not log.
        libraries->av_log_set_level (AV_LOG_QUIET);
        return libraries;
    }
} // namespace

const FfmpegLibraries* FfmpegLibraries::get()
{
    static const auto libraries = open();
    return libraries.get();
}
} // namespace cadenzor

#endif
