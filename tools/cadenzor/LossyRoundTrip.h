#pragma once

#include "dsp/TruePeakDetector.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace cadenzor
{
/** A lossy encoding a streaming service delivers, as FFmpeg's encoder of that name makes it. */
struct LossyCodec
{
    const char* name;    // "AAC 256 kb/s", as the check's table prints it
    const char* id;      // "aac", as the JSON names it
    const char* encoder; // FFmpeg's encoder
    int bitRate;         // bits per second
    const char* options; // the encoder's own options, "name=value" separated by ':'; empty for none
};

/** One encode and decode in memory, and the true peak of what a listener's player decodes.

    The audio goes through FFmpeg's encoder (converted to the encoder's sample rate first where
    it needs one, as Opus does) and straight back through FFmpeg's decoder of the same codec,
    packet by packet, with nothing written anywhere. The decoded audio is floating point and
    never clipped, so an overshoot past full scale is read as it is. The reading is the
    plug-in's careful true-peak detector's, the one its limiter keeps under a ceiling. */
class LossyRoundTrip
{
public:
    /** Opens the encoder and the decoder; unavailableReason() says why when it could not (no
        FFmpeg libraries, no such encoder in them, a rate or layout the codec refuses). */
    LossyRoundTrip (const LossyCodec& codec, double sampleRate, int numChannels);
    ~LossyRoundTrip();

    /** Empty when the round trip works. */
    juce::String unavailableReason() const;

    /** The next `count` samples of every channel. */
    void push (const float* const* channels, int count);

    /** Flushes the encoder and the decoder and returns the largest true peak of everything
        decoded, in dBTP (-240 for silence). */
    double finish();

private:
    struct Codecs;
    std::unique_ptr<Codecs> codecs;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (LossyRoundTrip)
};
} // namespace cadenzor
