#pragma once

#include "analysis/BandAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace cadenzor
{
/** Loudness, true peak and tonal balance of a whole file, measured with the plug-in's own meters. */
struct FileAnalysis
{
    double integratedLufs = -70.0;
    double maxMomentaryLufs = -120.691;
    double maxShortTermLufs = -120.691;
    double maxTruePeakDb = -240.0;
    /** The loud part: the 95th percentile of the short-term loudness over the whole file, in
        100 ms steps (full 3 s windows only). The level a master's target describes. */
    double loudPartLufs = -70.0;
    BandLevels bandLevels {};
};

/** Mono and stereo buffers; a mono file is measured as the same signal on both sides. */
FileAnalysis analyseAudio (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace cadenzor
