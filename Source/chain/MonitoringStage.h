#pragma once

#include "ChainSettings.h"
#include "dsp/Biquad.h"
#include "dsp/Decibels.h"
#include "dsp/DelayLine.h"
#include "dsp/Glide.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>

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

    /** The level match's gain for the next pair. The run form of processMix takes these from
        the caller, which steps them in the meters' loop: the gain's glide is a chain of
        dependent steps like the meters' filters, and there it runs beside them instead of on
        its own. */
    double nextLevelMatchGain() noexcept { return levelMatchGain.next(); }

    /** Crossfades to the reference, played at the master's short-term loudness. */
    void processReference (double& left, double& right, double outputShortTermLufs) noexcept;

    /** Whether what the user hears depends on the loudness readings: the level match heard in
        the mix, or a reference loaded. Otherwise the meters that feed them change nothing heard. */
    bool readsLoudness() const noexcept;

    /** With nobody to switch a check on (an offline render), the check filters rest while every
        check is off, instead of running on unheard; a check switched on then starts them cold. */
    void setChecksStayWarm (bool warm) noexcept { checksStayWarm = warm; }

    /** Mono, phone and club translation checks. */
    void processChecks (double& left, double& right) noexcept;
    void processChecks (double* left, double* right, std::size_t count) noexcept;

    /** The same over runs of pairs. Steady switches (every glide landed on its target) are
        plain constants, which changes nothing: a landed glide's every step is its target.
        `matchedGains` holds nextLevelMatchGain() for each pair, `outputShortTermLufs` the
        master's reading as it stood at each pair. */
    void processMix (double* left, double* right, const double* dryLeft, const double* dryRight, const double* matchedGains, std::size_t count) noexcept;
    void processReference (double* left, double* right, const double* outputShortTermLufs, std::size_t count) noexcept;

private:
    /** Loudness differences beyond this are a silent or broken side, not a level to match. */
    static constexpr double maximumMatchDb = 24.0;

    /** Below this the reference is inaudible, so it may stand still. */
    static constexpr double referenceAudibleGlide = 0.0001;

    /** One channel of the A/B and delta mix. The delta always takes away the matched dry
        signal, whatever the level-match switch says, so it shows only what the chain changed
        and not the loudness it added. */
    static double mixed (double master, double dry, double originalGain, double matched, double ab, double delta) noexcept
    {
        // B without delta is the master itself: the original added and taken away again would
        // only round it, and would make it depend on the level match it does not use.
        if (isMasterAlone (ab, delta))
            return master;
        const auto original = dry * originalGain;
        return original + ab * (master - delta * matched * dry - original);
    }

    static bool isMasterAlone (double ab, double delta) noexcept
    {
        const std::equal_to<> same;
        return same (ab, 1.0) && same (delta, 0.0);
    }

    static double matchGain (double differenceDb) noexcept
    {
        return dbToGain (std::clamp (differenceDb, -maximumMatchDb, maximumMatchDb));
    }

    void mixPair (double& left, double& right, double dryLeft, double dryRight, double matched) noexcept;
    double phoneChain (double mono) noexcept;
    void runCheckFilters (double left, double right, double& phone, double& clubLeft, double& clubRight) noexcept;
    static bool isSilent (const Glide& glide) noexcept { return glide.hasLanded() && std::equal_to<>() (glide.getTarget(), 0.0); }

    std::array<DelayLine, 2> alignedDry;
    Glide abGlide, deltaGlide, referenceGlide, levelMatchGlide, monoGlide, phoneGlide, clubGlide;
    Glide levelMatchGain { 1.0 }, referenceGain { 1.0 };
    bool referenceSwitchedOn = false;
    bool checksStayWarm = true;

    ReferenceView reference;
    int referencePosition = 0;
    double referenceGainDifferenceDb = 0.0;

    std::array<Biquad, 4> phoneSections;
    Biquad clubFilter;
};
// The per-sample work, always inlined into the chain's sample loop so it is compiled for the
// processor the loop was picked for (see CpuClones.h).
[[gnu::always_inline]] inline void MonitoringStage::processDryPath (double& left, double& right) noexcept
{
    left = alignedDry[0].push (left);
    right = alignedDry[1].push (right);
}

[[gnu::always_inline]] inline void MonitoringStage::processMix (double& left, double& right, double dryLeft, double dryRight) noexcept
{
    mixPair (left, right, dryLeft, dryRight, nextLevelMatchGain());
}

[[gnu::always_inline]] inline void MonitoringStage::mixPair (double& left, double& right, double dryLeft, double dryRight, double matched) noexcept
{
    const auto ab = abGlide.next();
    const auto delta = deltaGlide.next();
    const auto lm = levelMatchGlide.next();

    const auto originalGain = 1.0 + lm * (matched - 1.0);
    left = mixed (left, dryLeft, originalGain, matched, ab, delta);
    right = mixed (right, dryRight, originalGain, matched, ab, delta);
}

[[gnu::always_inline]] inline void MonitoringStage::processMix (double* left, double* right, const double* dryLeft, const double* dryRight, const double* matchedGains, std::size_t count) noexcept
{
    // The level match follows the music and seldom lands; the switches usually have.
    if (! (abGlide.hasLanded() && deltaGlide.hasLanded() && levelMatchGlide.hasLanded()))
    {
        for (std::size_t i = 0; i < count; ++i)
            mixPair (left[i], right[i], dryLeft[i], dryRight[i], matchedGains[i]);
        return;
    }

    const auto ab = abGlide.getTarget();
    const auto delta = deltaGlide.getTarget();
    const auto lm = levelMatchGlide.getTarget();
    if (isMasterAlone (ab, delta))
        return;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto matched = matchedGains[i];
        const auto originalGain = 1.0 + lm * (matched - 1.0);
        left[i] = mixed (left[i], dryLeft[i], originalGain, matched, ab, delta);
        right[i] = mixed (right[i], dryRight[i], originalGain, matched, ab, delta);
    }
}

[[gnu::always_inline]] inline void MonitoringStage::processReference (double* left, double* right, const double* outputShortTermLufs, std::size_t count) noexcept
{
    // With no reference loaded only the glide moves, and a landed one does not.
    if (reference.length <= 0 && referenceGlide.hasLanded())
        return;

    for (std::size_t i = 0; i < count; ++i)
        processReference (left[i], right[i], outputShortTermLufs[i]);
}

[[gnu::always_inline]] inline void MonitoringStage::processReference (double& left, double& right, double outputShortTermLufs) noexcept
{
    const auto glide = referenceGlide.next();

    if (reference.length <= 0)
        return;

    const auto differenceDb = outputShortTermLufs - reference.loudnessLufs;
    if (! std::equal_to<> {}(differenceDb, referenceGainDifferenceDb))
    {
        // The short-term reading only moves once per 100 ms, so the power is rarely needed.
        referenceGainDifferenceDb = differenceDb;
        referenceGain.setTarget (matchGain (differenceDb));
    }

    const auto g = referenceGain.next();
    const auto i = static_cast<std::size_t> (referencePosition);
    const auto refLeft = g * static_cast<double> (reference.left[i]);
    const auto refRight = g * static_cast<double> (reference.right[i]);

    if (glide > referenceAudibleGlide || referenceSwitchedOn)
        referencePosition = (referencePosition + 1) % reference.length;

    left += glide * (refLeft - left);
    right += glide * (refRight - right);
}

[[gnu::always_inline]] inline double MonitoringStage::phoneChain (double mono) noexcept
{
    for (auto& s : phoneSections)
        mono = s.process (mono);

    return mono;
}

[[gnu::always_inline]] inline void MonitoringStage::runCheckFilters (double left, double right, double& phone, double& clubLeft, double& clubRight) noexcept
{
    // Both filters run whether or not their check is heard, so switching to one never starts
    // from a cold state.
    phone = phoneChain ((left + right) * 0.5);
    clubLeft = left;
    clubRight = right;
    clubFilter.process (clubLeft, clubRight);
}

[[gnu::always_inline]] inline void MonitoringStage::processChecks (double& left, double& right) noexcept
{
    const auto mono = (left + right) * 0.5;
    double phone, clubLeft, clubRight;
    runCheckFilters (left, right, phone, clubLeft, clubRight);

    const auto monoMix = monoGlide.next();
    const auto phoneMix = phoneGlide.next();
    const auto clubMix = clubGlide.next();

    for (auto [x, club] : { std::pair { &left, clubLeft }, std::pair { &right, clubRight } })
    {
        *x += monoMix * (mono - *x);
        *x += phoneMix * (phone - *x);
        *x += clubMix * (club - *x);
    }
}

[[gnu::always_inline]] inline void MonitoringStage::processChecks (double* left, double* right, std::size_t count) noexcept
{
    if (! (isSilent (monoGlide) && isSilent (phoneGlide) && isSilent (clubGlide)))
    {
        for (std::size_t i = 0; i < count; ++i)
            processChecks (left[i], right[i]);
        return;
    }

    // Every check off and settled: the filters run on, unheard; mixing in nothing of them would
    // leave each pair as it is, so the pairs are left alone.
    if (! checksStayWarm)
        return;
    for (std::size_t i = 0; i < count; ++i)
    {
        double phone, clubLeft, clubRight;
        runCheckFilters (left[i], right[i], phone, clubLeft, clubRight);
    }
}
} // namespace cadenzor
