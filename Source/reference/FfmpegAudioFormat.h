#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#if JUCE_LINUX || JUCE_BSD

namespace cadenzor
{
/** Reads compressed files through the system's FFmpeg libraries, where the platform has no
    audio file services of its own: M4A (AAC or Apple Lossless in an MPEG-4 container) and MP3.
    FFmpeg's decoders are hardened against hostile files; the framework's own MP3 decoder writes
    past its buffers on some damaged files, so MP3 comes through here too.

    Each format uses only its own demuxer and decoders, whatever the bytes claim to be. The reader
    decodes forwards; a read that starts before the current position decodes again from the
    beginning. Reading past the end gives silence. */
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    enum class Container
    {
        mpeg4, // ".m4a": AAC or ALAC
        mp3    // ".mp3": MPEG audio layer III
    };

    explicit FfmpegAudioFormat (Container container);
    ~FfmpegAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    /** Reading only. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    Container container;
};
} // namespace cadenzor

#endif
