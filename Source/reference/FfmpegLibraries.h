#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace cadenzor
{
// Every FFmpeg function the readers call.
#define CADENZOR_FFMPEG_FUNCTIONS(X)  \
    X (av_channel_layout_default)     \
    X (av_channel_layout_uninit)      \
    X (av_dict_free)                  \
    X (av_dict_set)                   \
    X (av_find_best_stream)           \
    X (av_find_input_format)          \
    X (av_frame_alloc)                \
    X (av_frame_free)                 \
    X (av_frame_unref)                \
    X (av_free)                       \
    X (av_freep)                      \
    X (av_log_set_level)              \
    X (av_malloc)                     \
    X (av_packet_alloc)               \
    X (av_packet_free)                \
    X (av_packet_unref)               \
    X (av_read_frame)                 \
    X (av_rescale_q)                  \
    X (avcodec_alloc_context3)        \
    X (avcodec_free_context)          \
    X (avcodec_open2)                 \
    X (avcodec_parameters_to_context) \
    X (avcodec_receive_frame)         \
    X (avcodec_send_packet)           \
    X (avformat_alloc_context)        \
    X (avformat_close_input)          \
    X (avformat_find_stream_info)     \
    X (avformat_open_input)           \
    X (avio_alloc_context)            \
    X (avio_context_free)             \
    X (swr_alloc_set_opts2)           \
    X (swr_convert)                   \
    X (swr_free)                      \
    X (swr_init)

/** The system's FFmpeg libraries, opened the first time something needs them: an MP3 or M4A
    file read, or the command-line tool's delivery check, which encodes and decodes in memory.

    Linking them would map FFmpeg and the hundred-odd libraries it depends on into every host
    that scans or loads the plug-in, and into every run of the command-line tool, while only a
    reference track in one of those two formats (or a delivery check) ever needs them. */
struct FfmpegLibraries
{
    /** The functions, or nullptr when the libraries of the major versions this program was built
        against cannot be opened. Opens them once; safe to call from any thread but the audio
        thread. */
    static const FfmpegLibraries* get();

#define CADENZOR_FFMPEG_POINTER(name) decltype (&::name) name = nullptr;
    CADENZOR_FFMPEG_FUNCTIONS (CADENZOR_FFMPEG_POINTER)
#undef CADENZOR_FFMPEG_POINTER
};
} // namespace cadenzor

#endif
