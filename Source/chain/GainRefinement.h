#pragma once

#include "ChainSettings.h"
#include "analysis/FittedTone.h"

#include <functional>

namespace cadenzor
{
/** The loudness the loud part of the master should have with these settings: the chosen
    target and the loudness trim, and the streaming preview's turn-down. */
double promisedLoudPartLufs (const ChainSettings& settings) noexcept;

/** The listening pass fits its gain before the dynamics, which then take away an amount that
    depends on the music. So after the fit, the stretch the pass heard is mastered again, away
    from the audio thread, by a chain made like the one that heard it (the same settings, the
    fitted tone, the master alone); its loud part (the 95th percentile of the short-term
    loudness) is measured and the gain corrected by secant steps until it lands within
    `tolerance` of the target, with at most `largestNumberOfTries` renders. */
struct GainRefinement
{
    static constexpr double tolerance = 0.1; // LU, on the listened stretch
    static constexpr int largestNumberOfTries = 3;
    static constexpr double largestCorrectionDb = 12.0;

    struct Input
    {
        const float* left = nullptr;
        const float* right = nullptr;
        int length = 0;
        double sampleRate = 48000.0;
        ChainSettings settings; // as the chain played when the pass fitted; its gain is ignored
        FittedTone tone;
        double fittedGainDb = 0.0;
    };

    struct Result
    {
        double gainDb = 0.0;       // the fitted gain, corrected (within the parameter's range)
        double loudPartLufs = 0.0; // of the stretch at the last gain tried
        int tries = 0;             // renders made; 0 when there was nothing to try it on
        bool stopped = false;      // `shouldStop` ended it; the gain is then the fitted one
    };

    /** Any thread but the audio thread; allocates a chain and its buffers. The same input gives
        the same result to the last bit. `shouldStop` is asked between blocks. */
    static Result refine (const Input& input, const std::function<bool()>& shouldStop = {});
};
} // namespace cadenzor
