#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace cadenzor
{
/** Decoded audio as it comes out of the codec, one pointer per channel. */
using DecodedAudio = std::function<void (const float* const* channels, int numChannels, int numSamples)>;

/** Decodes a FLAC or Ogg Vorbis file to its end with the codec's own error reporting, and fails
    with the reason when the stream is damaged. The framework's readers fill a damaged stretch
    with silence and carry on, which would master a dropout as if it were the song.

    Every decoded sample goes to `decoded` in order, as the framework's reader would give it, so
    a caller that keeps the audio needs no second decode. Returns false, having decoded nothing,
    for other formats and in builds without the codec libraries. */
bool decodeCheckingStream (const juce::File& file, const DecodedAudio& decoded);

/** The same, for a caller that knows the file's layout from its header, and wants the audio as
    the framework's reader would give it: at most `length` samples of `numChannels` channels,
    handed on in pieces. Returns how many samples were handed on, or nothing when the file was
    not decoded. */
std::optional<int> decodeCheckingStream (const juce::File& file, int numChannels, int length, const std::function<void (const juce::AudioBuffer<float>& piece)>& consumer);

/** The check alone, for callers that read the file through the framework afterwards. */
void refuseDamagedStream (const juce::File& file);
} // namespace cadenzor
