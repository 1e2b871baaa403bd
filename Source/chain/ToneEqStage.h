#pragma once

#include "ChainSettings.h"
#include "dsp/Smoother.h"

namespace cadenzor
{
/** Tone EQ (shelves, tilt, presence and the listening pass's fitted corrections) and the
    parameter-dependent filter design shared with the later stages. */
class ToneEqStage
{
public:
    /** Fitted corrections from the last listening pass, in dB. */
    struct FittedTone
    {
        double lowDb = 0.0, highDb = 0.0, tiltDb = 0.0;
    };

    void prepare (double newSampleRate) noexcept { sampleRate = newSampleRate; }

    /** Recomputes coefficients when a tone-relevant value changed since `previous` (or always
        when forced); returns true when it did. */
    bool designToneFilters (const ChainSettings& settings, const ChainSettings& previous, bool force) noexcept;

    void setFittedTone (FittedTone tone) noexcept { fitted = tone; }
    FittedTone getFittedTone() const noexcept { return fitted; }
    int getDesignCount() const noexcept { return designCount; }

    void process (double&, double&) noexcept {}

private:
    double sampleRate = 48000.0;
    FittedTone fitted;
    int designCount = 0;
};

/** Mono below and width on the mid/side pair. */
class StereoStage
{
public:
    void setCoefficient (double glideCoefficient) noexcept { widthGlide.setCoefficient (glideCoefficient); }
    void setTargets (const ChainSettings& settings) noexcept { widthTarget = 1.0 + settings.width / 100.0; }
    void jumpToTargets (const ChainSettings& settings) noexcept
    {
        setTargets (settings);
        widthGlide.set (widthTarget);
    }

    void process (double&, double&) noexcept { widthGlide.step (widthTarget); }

private:
    Smoother widthGlide;
    double widthTarget = 1.0;
};
} // namespace cadenzor
