#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor
{
/** Decodes a FLAC or Ogg Vorbis file to its end with the codec's own error reporting, and fails
    with the reason when the stream is damaged. The framework's readers fill a damaged stretch
    with silence and carry on, which would master a dropout as if it were the song. Other
    formats, and builds without the codec libraries, pass unchecked. */
void refuseDamagedStream (const juce::File& file);
} // namespace cadenzor
