#include "LossyRoundTrip.h"

#include "CommandError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include "reference/FfmpegLibraries.h"

#include <dlfcn.h>
#endif

namespace cadenzor
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
// The functions encoding needs beyond those the readers load.
#define CADENZOR_FFMPEG_ENCODING_FUNCTIONS(X) \
    X (av_channel_layout_copy)                \
    X (av_frame_get_buffer)                   \
    X (avcodec_find_decoder)                  \
    X (avcodec_find_encoder_by_name)          \
    X (avcodec_receive_packet)                \
    X (av_dict_count)                         \
    X (avcodec_send_frame)                    \
    X (swr_get_out_samples)

    struct FfmpegEncoding
    {
#define CADENZOR_FFMPEG_POINTER(name) decltype (&::name) name = nullptr;
        CADENZOR_FFMPEG_ENCODING_FUNCTIONS (CADENZOR_FFMPEG_POINTER)
#undef CADENZOR_FFMPEG_POINTER
    };

    /** Looked up in the very libraries FfmpegLibraries opened (the same sonames, already mapped,
        so nothing new is loaded): both sets of functions always come from one FFmpeg. */
    const FfmpegEncoding* ffmpegEncoding()
    {
        static const auto encoding = []() -> std::unique_ptr<FfmpegEncoding>
        {
            if (FfmpegLibraries::get() == nullptr)
                return nullptr;
            const auto soname = [] (const char* name, int major)
            { return juce::String (name) + ".so." + juce::String (major); };
            const std::vector<void*> handles { dlopen (soname ("libavcodec", LIBAVCODEC_VERSION_MAJOR).toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD),
                                               dlopen (soname ("libavutil", LIBAVUTIL_VERSION_MAJOR).toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD),
                                               dlopen (soname ("libswresample", LIBSWRESAMPLE_VERSION_MAJOR).toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) };
            auto functions = std::make_unique<FfmpegEncoding>();
            const auto find = [&handles] (auto& function, const char* name)
            {
                for (auto* handle : handles)
                    if (handle != nullptr)
                        if (auto* symbol = dlsym (handle, name))
                        {
                            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (symbol);
                            return true;
                        }
                return false;
            };
#define CADENZOR_FFMPEG_FIND(name)       \
    if (! find (functions->name, #name)) \
        return nullptr;
            CADENZOR_FFMPEG_ENCODING_FUNCTIONS (CADENZOR_FFMPEG_FIND)
#undef CADENZOR_FFMPEG_FIND
            // The handles stay open, as FfmpegLibraries keeps its own.
            return functions;
        }();
        return encoding.get();
    }

    template <typename Format>
    bool offers (const Format* list, Format wanted, Format end)
    {
        for (; list != nullptr && *list != end; ++list)
            if (*list == wanted)
                return true;
        return false;
    }
} // namespace

struct LossyRoundTrip::Codecs
{
    const FfmpegLibraries& ff;
    const FfmpegEncoding& fe;
    AVCodecContext* encoder = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr; // to the encoder's rate, planar float
    SwrContext* toFloat = nullptr;   // the decoder's output, in whatever form, to planar float
    AVFrame* frame = nullptr;
    AVFrame* decoded = nullptr;
    AVPacket* packet = nullptr;
    int numChannels = 0, frameSize = 0;
    bool interleaved = false;
    int64_t nextPts = 0, encodedSamples = 0, decodedSamples = 0;

    // Audio at the encoder's rate waiting for a whole frame, one list per channel.
    std::vector<std::vector<float>> waiting;
    std::vector<std::vector<float>> scratch;
    TruePeakDetector detector;
    double peak = 0.0;

    Codecs (const FfmpegLibraries& libraries, const FfmpegEncoding& encoding)
        : ff (libraries)
        , fe (encoding)
    {
    }

    ~Codecs()
    {
        ff.swr_free (&resampler);
        ff.swr_free (&toFloat);
        ff.av_frame_free (&frame);
        ff.av_frame_free (&decoded);
        ff.av_packet_free (&packet);
        ff.avcodec_free_context (&encoder);
        ff.avcodec_free_context (&decoder);
    }

    juce::String open (const LossyCodec& codec, int sourceRate, int channels)
    {
        const auto* encoderCodec = fe.avcodec_find_encoder_by_name (codec.encoder);
        if (encoderCodec == nullptr)
            return juce::String ("this FFmpeg has no ") + codec.encoder + " encoder";
        const auto* decoderCodec = fe.avcodec_find_decoder (encoderCodec->id);
        if (decoderCodec == nullptr)
            return juce::String ("this FFmpeg has no decoder for ") + codec.encoder;

        // Planar float where the encoder takes it, interleaved float otherwise: both carry the
        // master's samples unrounded.
        const auto* formats = encoderCodec->sample_fmts;
        interleaved = ! offers (formats, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_NONE);
        if (interleaved && ! offers (formats, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE))
            return juce::String ("the ") + codec.encoder + " encoder takes no floating-point audio";

        // The master's own rate where the codec allows it; 48 kHz, which every one of them
        // allows, where it does not (Opus runs at 48 kHz only).
        auto rate = sourceRate;
        if (encoderCodec->supported_samplerates != nullptr && ! offers (encoderCodec->supported_samplerates, rate, 0))
            rate = offers (encoderCodec->supported_samplerates, 48000, 0) ? 48000 : encoderCodec->supported_samplerates[0];

        numChannels = channels;
        encoder = ff.avcodec_alloc_context3 (encoderCodec);
        if (encoder == nullptr)
            return "out of memory";
        encoder->bit_rate = codec.bitRate;
        encoder->sample_rate = rate;
        encoder->sample_fmt = interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        encoder->time_base = AVRational { 1, rate };
        ff.av_channel_layout_default (&encoder->ch_layout, channels);
        AVDictionary* options = nullptr;
        for (const auto& option : juce::StringArray::fromTokens (codec.options, ":", ""))
            ff.av_dict_set (&options, option.upToFirstOccurrenceOf ("=", false, false).toRawUTF8(), option.fromFirstOccurrenceOf ("=", false, false).toRawUTF8(), 0);
        const auto opened = ff.avcodec_open2 (encoder, encoderCodec, &options);
        // What the encoder took is gone from the list; anything left, it does not know, and the
        // encoding would not be the one the check stands for.
        const auto ignored = fe.av_dict_count (options) > 0;
        ff.av_dict_free (&options);
        if (opened >= 0 && ignored)
            return juce::String ("the ") + codec.encoder + " encoder does not take the options " + codec.options;
        if (opened < 0)
            return juce::String ("the ") + codec.encoder + " encoder refuses " + juce::String (channels) + " channels at " + juce::String (rate) + " Hz";
        frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;

        decoder = ff.avcodec_alloc_context3 (decoderCodec);
        if (decoder == nullptr)
            return "out of memory";
        decoder->sample_rate = encoder->sample_rate;
        fe.av_channel_layout_copy (&decoder->ch_layout, &encoder->ch_layout);
        if (encoder->extradata_size > 0)
        {
            // The codec's set-up (AAC's AudioSpecificConfig, Opus's header), as a container
            // would carry it.
            decoder->extradata = static_cast<uint8_t*> (ff.av_malloc ((size_t) encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
            if (decoder->extradata == nullptr)
                return "out of memory";
            std::memset (decoder->extradata, 0, (size_t) encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE);
            std::memcpy (decoder->extradata, encoder->extradata, (size_t) encoder->extradata_size);
            decoder->extradata_size = encoder->extradata_size;
        }
        if (ff.avcodec_open2 (decoder, decoderCodec, nullptr) < 0)
            return juce::String ("the decoder for ") + codec.encoder + " does not open";

        AVChannelLayout layout;
        ff.av_channel_layout_default (&layout, channels);
        const auto made = ff.swr_alloc_set_opts2 (&resampler, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout, AV_SAMPLE_FMT_FLTP, sourceRate, 0, nullptr);
        ff.av_channel_layout_uninit (&layout);
        if (made < 0 || resampler == nullptr || ff.swr_init (resampler) < 0)
            return "the resampler does not open";

        frame = ff.av_frame_alloc();
        decoded = ff.av_frame_alloc();
        packet = ff.av_packet_alloc();
        if (frame == nullptr || decoded == nullptr || packet == nullptr)
            return "out of memory";
        waiting.resize ((size_t) channels);
        scratch.resize ((size_t) channels);
        return {};
    }

    /** Resamples `count` samples (none to flush the resampler) onto the waiting audio. */
    void resample (const float* const* channels, int count)
    {
        const auto room = (int) fe.swr_get_out_samples (resampler, count);
        if (room <= 0)
            return;
        std::vector<uint8_t*> outs ((size_t) numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            scratch[(size_t) ch].resize ((size_t) room);
            outs[(size_t) ch] = reinterpret_cast<uint8_t*> (scratch[(size_t) ch].data());
        }
        const auto made = ff.swr_convert (resampler, outs.data(), room, reinterpret_cast<const uint8_t**> (const_cast<const float**> (channels)), count);
        for (int ch = 0; made > 0 && ch < numChannels; ++ch)
            waiting[(size_t) ch].insert (waiting[(size_t) ch].end(), scratch[(size_t) ch].begin(), scratch[(size_t) ch].begin() + made);
    }

    /** Encodes the waiting audio a frame at a time; the last, short frame padded with silence
        when `all` is set. */
    void encodeWaiting (bool all)
    {
        auto available = (int) waiting[0].size();
        auto used = 0;
        while (available - used >= frameSize || (all && available > used))
        {
            const auto n = std::min (frameSize, available - used);
            ff.av_frame_unref (frame);
            frame->nb_samples = frameSize;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = encoder->sample_rate;
            fe.av_channel_layout_copy (&frame->ch_layout, &encoder->ch_layout);
            if (fe.av_frame_get_buffer (frame, 0) < 0)
                fail ("out of memory while encoding");
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const auto* from = waiting[(size_t) ch].data() + used;
                if (interleaved)
                {
                    auto* to = reinterpret_cast<float*> (frame->data[0]);
                    for (int i = 0; i < frameSize; ++i)
                        to[i * numChannels + ch] = i < n ? from[i] : 0.0f;
                }
                else
                {
                    auto* to = reinterpret_cast<float*> (frame->extended_data[ch]);
                    std::copy (from, from + n, to);
                    std::fill (to + n, to + frameSize, 0.0f);
                }
            }
            frame->pts = nextPts;
            nextPts += frameSize;
            used += n;
            encodedSamples += n;
            send (frame);
        }
        for (auto& channel : waiting)
            channel.erase (channel.begin(), channel.begin() + used);
    }

    /** One frame to the encoder (nullptr flushes it), and every packet it gives back through
        the decoder. */
    void send (AVFrame* input)
    {
        // A frame the encoder refuses, or a packet the decoder does, would be audio left out of
        // the reading: the check fails instead of passing it off as measured.
        if (fe.avcodec_send_frame (encoder, input) < 0)
            fail (juce::String ("the ") + encoder->codec->name + " encoder refused the audio");
        while (fe.avcodec_receive_packet (encoder, packet) >= 0)
        {
            const auto taken = ff.avcodec_send_packet (decoder, packet);
            ff.av_packet_unref (packet);
            if (taken < 0)
                fail (juce::String ("the ") + decoder->codec->name + " decoder refused what its encoder made");
            receiveDecoded();
        }
        if (input == nullptr)
        {
            ff.avcodec_send_packet (decoder, nullptr);
            receiveDecoded();
        }
    }

    void receiveDecoded()
    {
        while (ff.avcodec_receive_frame (decoder, decoded) >= 0)
        {
            measure (*decoded);
            ff.av_frame_unref (decoded);
        }
    }

    /** Every decoded sample through the true-peak detector, whatever form the decoder gives. */
    void measure (const AVFrame& audio)
    {
        const auto count = audio.nb_samples;
        const auto channels = audio.ch_layout.nb_channels;
        if (count <= 0 || channels <= 0)
            return;
        if (toFloat == nullptr)
        {
            AVChannelLayout layout {};
            fe.av_channel_layout_copy (&layout, &audio.ch_layout);
            const auto made = ff.swr_alloc_set_opts2 (&toFloat, &layout, AV_SAMPLE_FMT_FLTP, audio.sample_rate, &layout, (AVSampleFormat) audio.format, audio.sample_rate, 0, nullptr);
            ff.av_channel_layout_uninit (&layout);
            if (made < 0 || toFloat == nullptr || ff.swr_init (toFloat) < 0)
                fail ("cannot convert the decoded audio");
        }
        std::vector<std::vector<float>> planes ((size_t) channels, std::vector<float> ((size_t) count));
        std::vector<uint8_t*> outs;
        for (auto& plane : planes)
            outs.push_back (reinterpret_cast<uint8_t*> (plane.data()));
        const auto made = ff.swr_convert (toFloat, outs.data(), count, const_cast<const uint8_t**> (audio.extended_data), count);
        decodedSamples += std::max (0, made);
        const auto& left = planes[0];
        const auto& right = planes[channels > 1 ? 1 : 0];
        for (int i = 0; i < made; ++i)
            peak = std::max (peak, detector.process (left[(size_t) i], right[(size_t) i]));
    }

    double finish()
    {
        resample (nullptr, 0);
        encodeWaiting (true);
        send (nullptr);
        // The detector reads the signal some samples behind: silence brings the last ones out.
        for (int i = 0; i < 2 * TruePeakDetector::numTaps; ++i)
            peak = std::max (peak, detector.process (0.0, 0.0));
        // The decode carries the codec's delay and padding on top, never less than went in but
        // for a frame a decoder may trim.
        if (decodedSamples + frameSize < encodedSamples)
            fail (juce::String ("the ") + decoder->codec->name + " decoder gave back " + juce::String ((juce::int64) decodedSamples) + " of the "
                  + juce::String ((juce::int64) encodedSamples) + " samples encoded");
        return peak;
    }
};
#else
struct LossyRoundTrip::Codecs
{
    void resample (const float* const*, int) {}
    void encodeWaiting (bool) {}
    double finish() { return 0.0; }
};
#endif

LossyRoundTrip::LossyRoundTrip (const LossyCodec& codec, double sampleRate, int numChannels)
{
#if JUCE_LINUX || JUCE_BSD
    const auto* libraries = FfmpegLibraries::get();
    const auto* encoding = ffmpegEncoding();
    if (libraries == nullptr || encoding == nullptr)
    {
        problem = "FFmpeg's libraries (libavcodec " + juce::String (LIBAVCODEC_VERSION_MAJOR) + ") cannot be opened";
        return;
    }
    codecs = std::make_unique<Codecs> (*libraries, *encoding);
    problem = codecs->open (codec, juce::roundToInt (sampleRate), numChannels);
    if (problem.isNotEmpty())
        codecs.reset();
#else
    juce::ignoreUnused (codec, sampleRate, numChannels);
    problem = "this build encodes with FFmpeg only on Linux";
#endif
}

LossyRoundTrip::~LossyRoundTrip() = default;

juce::String LossyRoundTrip::unavailableReason() const { return problem; }

void LossyRoundTrip::push (const float* const* channels, int count)
{
    if (codecs == nullptr || count <= 0)
        return;
    codecs->resample (channels, count);
    codecs->encodeWaiting (false);
}

double LossyRoundTrip::finish()
{
    if (codecs == nullptr)
        return -240.0;
    const auto peak = codecs->finish();
    return peak > 0.0 ? std::max (-240.0, 20.0 * std::log10 (peak)) : -240.0;
}
} // namespace cadenzor
