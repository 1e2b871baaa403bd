#pragma once

#include "ChainSettings.h"
#include "dsp/Biquad.h"
#include "dsp/DelayLine.h"
#include "dsp/Glide.h"

#include <array>

namespace cadenzor
{
/** A loaded reference track as the audio thread sees it for one block. The owner keeps the
    samples alive while the view is in use. */
struct ReferenceView
{
    const float* left = nullptr;
    const float* right = nullptr;
    int length = 0;
    double loudnessLufs = 0.0;
};

/** Turns the master into what the user hears: A/B at matched loudness, delta, reference
    playback and the translation checks, against a dry path aligned with the master. Every
    switch crossfades, so comparing never clicks. */
class MonitoringStage
{
public:
    /** The level match and the reference's loudness match move slowly, so they never pump. */
    static constexpr double matchGainSeconds = 0.250;

    /** Sizes the aligned dry path to the whole chain's latency, designs the check filters and
        times the glides; allocates. The level-match and reference gains keep their values. */
    void prepare (double sampleRate, int totalLatency);
    void setTargets (const MonitorFlags& flags, bool referenceLoaded) noexcept;

    /** After a prepare every switch sits at its position at once; only the reference fades in. */
    void jumpToTargets (const MonitorFlags& flags) noexcept;

    /** The reference for this block; null, or one without samples, means none is loaded. */
    void setReference (const ReferenceView* reference) noexcept;

    /** A newly loaded reference starts from its beginning. */
    void resetReferencePosition() noexcept { referencePosition = 0; }

    /** The raw input delayed to line up with the master. */
    void processDryPath (double& left, double& right) noexcept;

    /** Retargets the level match from the short-term loudness of the master and of the aligned
        dry path. Either at -60 LUFS or below freezes it, so pauses and fades do not pump it. */
    void updateLevelMatch (double outputShortTermLufs, double alignedInputShortTermLufs) noexcept;

    /** A/B and delta: (left, right) is the master on entry and the monitored pair on return. */
    void processMix (double& left, double& right, double dryLeft, double dryRight) noexcept;

    /** Crossfades to the reference, played at the master's short-term loudness. */
    void processReference (double& left, double& right, double outputShortTermLufs) noexcept;

    /** Mono, phone and club translation checks. */
    void processChecks (double& left, double& right) noexcept;

private:
    double phoneChain (double mono) noexcept;

    std::array<DelayLine, 2> alignedDry;
    Glide abGlide, deltaGlide, referenceGlide, levelMatchGlide, monoGlide, phoneGlide, clubGlide;
    Glide levelMatchGain { 1.0 }, referenceGain { 1.0 };
    bool referenceSwitchedOn = false;

    ReferenceView reference;
    int referencePosition = 0;
    double referenceGainDifferenceDb = 0.0;

    std::array<Biquad, 4> phoneSections;
    Biquad clubFilter;
};
} // namespace cadenzor
