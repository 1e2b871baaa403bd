#include "FfmpegAudioFormat.h"

#if JUCE_LINUX || JUCE_BSD

#include "FfmpegLibraries.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace cadenzor
{
namespace
{
    using Container = FfmpegAudioFormat::Container;

    /** What FFmpeg may use for each container: its demuxer and the decoders its audio may need. */
    struct ContainerRules
    {
        const char* formatName;
        const char* extension;
        const char* demuxer;
        const char* decoderNames; // for FFmpeg's own whitelist
        AVCodecID decoders[2];
        bool durationIsGuessed; // the container may only estimate its length from the bit rate
    };

    const ContainerRules& rulesFor (Container container)
    {
        static const ContainerRules mpeg4 { "M4A file", ".m4a", "mov", "aac,alac", { AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC }, false };
        static const ContainerRules mp3 { "MP3 file", ".mp3", "mp3", "mp3float,mp3", { AV_CODEC_ID_MP3, AV_CODEC_ID_MP3 }, true };
        return container == Container::mp3 ? mp3 : mpeg4;
    }
    constexpr int ioBufferSize = 1 << 15;
    constexpr int maximumChannels = 64;

    /** A stream that keeps handing over packets that decode to nothing is treated as ended, so a
        crafted sample table cannot keep the message thread busy for ever. */
    constexpr int maximumFruitlessPackets = 4096;

    int readFromStream (void* opaque, uint8_t* buffer, int size)
    {
        auto* stream = static_cast<juce::InputStream*> (opaque);
        const auto n = stream->read (buffer, size);
        return n > 0 ? n : AVERROR_EOF;
    }

    int64_t seekInStream (void* opaque, int64_t offset, int whence)
    {
        auto* stream = static_cast<juce::InputStream*> (opaque);
        const auto total = stream->getTotalLength();
        whence &= ~AVSEEK_FORCE;

        if (whence == AVSEEK_SIZE)
            return total >= 0 ? total : AVERROR (ENOSYS);

        juce::int64 target = -1;
        if (whence == SEEK_SET)
            target = offset;
        else if (whence == SEEK_CUR)
            target = stream->getPosition() + offset;
        else if (whence == SEEK_END && total >= 0)
            target = total + offset;

        if (target < 0)
            return AVERROR (EINVAL);
        return stream->setPosition (target) ? stream->getPosition() : AVERROR (EIO);
    }

    class FfmpegReader final : public juce::AudioFormatReader
    {
    public:
        FfmpegReader (const FfmpegLibraries& libraries, juce::InputStream* source, const ContainerRules& containerRules)
            : juce::AudioFormatReader (source, containerRules.formatName)
            , ff (libraries)
            , rules (containerRules)
            , startOfData (source->getPosition())
        {
            usesFloatingPointData = true;
            bitsPerSample = 32;
        }

        ~FfmpegReader() override { close(); }

        bool open()
        {
            if (! openDecoder())
            {
                close();
                return false;
            }

            sampleRate = codec->sample_rate;
            numChannels = (unsigned int) codec->ch_layout.nb_channels;

            // An MP3 file's duration is often guessed from its bit rate; its packets say exactly.
            if (rules.durationIsGuessed || container->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            {
                lengthInSamples = countedDurationInSamples();
                restart();
            }
            else
            {
                lengthInSamples = durationInSamples();
            }
            return codec != nullptr;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) override
        {
            if (startSampleInFile < fifoPosition)
                restart();

            while (startSampleInFile > fifoPosition)
            {
                if (available() == 0 && ! decodeMore())
                    break;
                consume ((int) std::min<juce::int64> (available(), startSampleInFile - fifoPosition));
            }

            int done = 0;
            while (done < numSamples && startSampleInFile + done == fifoPosition)
            {
                if (available() == 0 && ! decodeMore())
                    break;

                const auto take = std::min (numSamples - done, available());
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                        std::copy_n (fifo[(size_t) ch].data() + fifoStart, take, dest + startOffsetInDestBuffer + done);
                consume (take);
                done += take;
            }

            // Past the end of what decodes, the file is silent.
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                    std::fill (dest + startOffsetInDestBuffer + done, dest + startOffsetInDestBuffer + numSamples, 0.0f);
            return true;
        }

    private:
        bool openDecoder()
        {
            auto* ioBuffer = static_cast<unsigned char*> (ff.av_malloc (ioBufferSize));
            if (ioBuffer == nullptr)
                return false;
            io = ff.avio_alloc_context (ioBuffer, ioBufferSize, 0, input, readFromStream, nullptr, seekInStream);
            if (io == nullptr)
            {
                ff.av_free (ioBuffer);
                return false;
            }

            container = ff.avformat_alloc_context();
            if (container == nullptr)
                return false;
            container->pb = io;
            container->flags |= AVFMT_FLAG_CUSTOM_IO;

            // The container is named, never guessed, and only its own decoders may ever open.
            const auto* demuxer = ff.av_find_input_format (rules.demuxer);
            if (demuxer == nullptr)
                return false;
            AVDictionary* options = nullptr;
            ff.av_dict_set (&options, "codec_whitelist", rules.decoderNames, 0);
            const auto opened = ff.avformat_open_input (&container, nullptr, demuxer, &options);
            ff.av_dict_free (&options);
            if (opened < 0)
                return false; // the context was freed by the failed open

            if (ff.avformat_find_stream_info (container, nullptr) < 0)
                return false;

            const AVCodec* decoder = nullptr;
            streamIndex = ff.av_find_best_stream (container, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
            if (streamIndex < 0 || decoder == nullptr)
                return false;
            if (std::find (std::begin (rules.decoders), std::end (rules.decoders), decoder->id) == std::end (rules.decoders))
                return false;

            codec = ff.avcodec_alloc_context3 (decoder);
            if (codec == nullptr || ff.avcodec_parameters_to_context (codec, container->streams[streamIndex]->codecpar) < 0)
                return false;
            codec->thread_count = 1;
            if (ff.avcodec_open2 (codec, decoder, nullptr) < 0)
                return false;

            const auto channels = codec->ch_layout.nb_channels;
            if (channels < 1 || channels > maximumChannels || codec->sample_rate <= 0)
                return false;

            packet = ff.av_packet_alloc();
            frame = ff.av_frame_alloc();
            fifo.assign ((size_t) channels, {});
            return packet != nullptr && frame != nullptr;
        }

        void close()
        {
            ff.swr_free (&converter);
            converterFormat = -1;
            ff.av_frame_free (&frame);
            ff.av_packet_free (&packet);
            ff.avcodec_free_context (&codec);
            ff.avformat_close_input (&container);
            if (io != nullptr)
            {
                ff.av_freep (&io->buffer);
                ff.avio_context_free (&io);
            }
            streamIndex = -1;
            draining = false;
            ended = false;
        }

        juce::int64 durationInSamples() const
        {
            const auto* stream = container->streams[streamIndex];
            const AVRational perSample { 1, codec->sample_rate };
            const AVRational microseconds { 1, AV_TIME_BASE }; // AV_TIME_BASE_Q is a C compound literal
            juce::int64 length = 0;

            if (stream->duration != AV_NOPTS_VALUE && stream->time_base.num > 0 && stream->time_base.den > 0)
                length = ff.av_rescale_q (stream->duration, stream->time_base, perSample);
            else if (container->duration != AV_NOPTS_VALUE)
                length = ff.av_rescale_q (container->duration, microseconds, perSample);

            return std::max<juce::int64> (0, length);
        }

        /** The sum of the audio packets' durations, read without decoding. */
        juce::int64 countedDurationInSamples()
        {
            const auto* stream = container->streams[streamIndex];
            if (stream->time_base.num <= 0 || stream->time_base.den <= 0)
                return 0;

            juce::int64 total = 0;
            while (ff.av_read_frame (container, packet) >= 0)
            {
                if (packet->stream_index == streamIndex && packet->duration > 0)
                    total += packet->duration;
                ff.av_packet_unref (packet);
            }
            return std::max<juce::int64> (0, ff.av_rescale_q (total, stream->time_base, AVRational { 1, codec->sample_rate }));
        }

        /** Starts decoding from the first sample again. */
        void restart()
        {
            const auto channels = fifo.size();
            close();
            fifo.assign (channels, {});
            fifoStart = 0;
            fifoPosition = 0;
            if (! input->setPosition (startOfData) || ! openDecoder())
            {
                close();
                ended = true;
            }
        }

        int available() const noexcept
        {
            return fifo.empty() ? 0 : (int) (fifo.front().size() - fifoStart);
        }

        void consume (int count) noexcept
        {
            fifoStart += (size_t) count;
            fifoPosition += count;
        }

        /** Decodes until at least one sample is waiting; false once nothing more decodes. */
        bool decodeMore()
        {
            if (ended || codec == nullptr)
                return false;

            for (auto& channel : fifo)
                channel.clear();
            fifoStart = 0;

            int fruitless = 0;
            while (fruitless < maximumFruitlessPackets)
            {
                const auto received = ff.avcodec_receive_frame (codec, frame);
                if (received == 0)
                {
                    const auto appended = appendFrame();
                    ff.av_frame_unref (frame);
                    if (appended)
                        return true;
                    ++fruitless;
                    continue;
                }
                if (received == AVERROR_EOF || draining)
                    break;
                if (received != AVERROR (EAGAIN))
                {
                    ++fruitless; // a frame that failed to decode; later ones may not
                    continue;
                }

                if (ff.av_read_frame (container, packet) < 0)
                {
                    draining = true;
                    ff.avcodec_send_packet (codec, nullptr);
                    continue;
                }

                // A packet the decoder rejects is skipped like a damaged frame.
                if (packet->stream_index == streamIndex)
                    ff.avcodec_send_packet (codec, packet);
                ff.av_packet_unref (packet);
                ++fruitless;
            }

            ended = true;
            return false;
        }

        bool appendFrame()
        {
            const auto channels = (int) fifo.size();
            if (frame->ch_layout.nb_channels != channels || frame->sample_rate != codec->sample_rate || frame->nb_samples <= 0)
                return false;

            if (frame->format != converterFormat && ! prepareConverter (frame->format))
                return false;

            const auto count = frame->nb_samples;
            std::vector<uint8_t*> outputs ((size_t) channels);
            for (size_t ch = 0; ch < fifo.size(); ++ch)
            {
                fifo[ch].resize ((size_t) count);
                outputs[ch] = reinterpret_cast<uint8_t*> (fifo[ch].data());
            }

            const auto converted = ff.swr_convert (converter, outputs.data(), count, const_cast<const uint8_t**> (frame->extended_data), count);
            for (auto& channel : fifo)
                channel.resize ((size_t) std::max (0, converted));
            return converted > 0;
        }

        bool prepareConverter (int sampleFormat)
        {
            ff.swr_free (&converter);
            converterFormat = -1;

            // Same layout and rate on both sides: the converter only turns samples into floats.
            AVChannelLayout layout;
            ff.av_channel_layout_default (&layout, (int) fifo.size());
            const auto made = ff.swr_alloc_set_opts2 (&converter, &layout, AV_SAMPLE_FMT_FLTP, codec->sample_rate, &layout, (AVSampleFormat) sampleFormat, codec->sample_rate, 0, nullptr);
            ff.av_channel_layout_uninit (&layout);
            if (made < 0 || converter == nullptr || ff.swr_init (converter) < 0)
            {
                ff.swr_free (&converter);
                return false;
            }
            converterFormat = sampleFormat;
            return true;
        }

        const FfmpegLibraries& ff;
        const ContainerRules& rules;
        const juce::int64 startOfData;
        AVIOContext* io = nullptr;
        AVFormatContext* container = nullptr;
        AVCodecContext* codec = nullptr;
        SwrContext* converter = nullptr;
        int converterFormat = -1;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;
        int streamIndex = -1;
        bool draining = false, ended = false;

        std::vector<std::vector<float>> fifo; // one decoded frame, planar
        size_t fifoStart = 0;                 // samples of the frame already read
        juce::int64 fifoPosition = 0;         // the file position of fifo[ch][fifoStart]
    };
} // namespace

//==============================================================================
FfmpegAudioFormat::FfmpegAudioFormat (Container containerToRead)
    : juce::AudioFormat (rulesFor (containerToRead).formatName, rulesFor (containerToRead).extension)
    , container (containerToRead)
{
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    const auto* libraries = FfmpegLibraries::get();
    if (sourceStream == nullptr || libraries == nullptr)
        return nullptr;

    auto reader = std::make_unique<FfmpegReader> (*libraries, sourceStream, rulesFor (container));
    if (reader->open())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr; // the caller keeps the stream
    return nullptr;
}
} // namespace cadenzor

#endif
