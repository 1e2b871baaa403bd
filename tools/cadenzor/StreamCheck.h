#pragma once

#include <juce_core/juce_core.h>

#include <functional>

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

/** The check alone, for callers that read the file through the framework afterwards. */
void refuseDamagedStream (const juce::File& file);
} // namespace cadenzor
