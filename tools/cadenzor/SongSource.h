#pragma once

#include "ScratchFile.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace cadenzor
{
/** A mono or stereo song read a piece at a time, so rendering and measuring never need all of
    it in memory. */
class SongSource
{
public:
    virtual ~SongSource() = default;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    int getLength() const noexcept { return length; }

    /** `count` samples from `start` into `dest`, from its first sample on; the range must lie
        within the song. Fails with the reason when the audio cannot be read. */
    virtual void read (juce::AudioBuffer<float>& dest, int start, int count) = 0;

protected:
    double sampleRate = 0.0;
    int numChannels = 0, length = 0;
};

/** A song already in memory. */
class BufferSource final : public SongSource
{
public:
    BufferSource (const juce::AudioBuffer<float>& audio, double rate);
    void read (juce::AudioBuffer<float>& dest, int start, int count) override;

private:
    const juce::AudioBuffer<float>& audio;
};

/** A stretch of another song, played as a song of its own, as a host plays from a locator. */
class StretchSource final : public SongSource
{
public:
    StretchSource (SongSource& song, int first, int stretchLength);
    void read (juce::AudioBuffer<float>& dest, int start, int count) override;

private:
    SongSource& song;
    int first;
};

/** A song on disk, read where it lies. Given a scratch folder, a compressed file is decoded
    once into a float WAV scratch file there, for songs read more than once: every later pass
    then costs no decoding, and a damaged stream fails here, before anything is written. */
class FileSource final : public SongSource
{
public:
    /** Every piece decoded into the scratch file, in order, for a caller that would otherwise
        read the whole song straight after. */
    using DecodedPiece = std::function<void (const juce::AudioBuffer<float>& piece, int count)>;

    explicit FileSource (const juce::File& file, const juce::File& scratchFolder = {}, const DecodedPiece& alsoDecoded = {});
    ~FileSource() override;

    void read (juce::AudioBuffer<float>& dest, int start, int count) override;

    /** Whether the song went through the scratch file, and so every sample to `alsoDecoded`. */
    bool wasDecoded() const noexcept { return decoded != nullptr; }

private:
    void decodeIntoScratch (const juce::File& scratchFolder, const DecodedPiece& alsoDecoded);
    void fill (int start);

    juce::File file;
    std::unique_ptr<ScratchFile> decoded;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // Reads go to the disk in pieces this long; the passes read in order.
    static constexpr int cacheLength = 1 << 16;
    juce::AudioBuffer<float> cache;
    int cacheStart = 0, cacheFill = 0;
};
} // namespace cadenzor
