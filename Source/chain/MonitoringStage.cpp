#include "MonitoringStage.h"

#include "dsp/Decibels.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace cadenzor
{
namespace
{
    /** Loudness differences beyond this are a silent or broken side, not a level to match. */
    constexpr double maximumMatchDb = 24.0;
    constexpr double silenceLufs = -60.0;

    /** Below this the reference is inaudible, so it may stand still. */
    constexpr double referenceAudibleGlide = 0.0001;

    constexpr double phoneHighPassHz = 380.0;
    constexpr double phoneLowPassHz = 7500.0;
    constexpr double phonePeakHz = 2200.0;
    constexpr double phonePeakDb = 4.0;
    constexpr double clubShelfHz = 70.0;
    constexpr double clubShelfDb = 4.0;

    double matchGain (double differenceDb) noexcept
    {
        return dbToGain (std::clamp (differenceDb, -maximumMatchDb, maximumMatchDb));
    }
} // namespace

void MonitoringStage::prepare (double sampleRate, int totalLatency)
{
    for (auto& d : alignedDry)
        d.setDelay (totalLatency);

    // Two high-passes give a small speaker's steep loss of bass; the peak is its forward mids.
    const auto highPass = BiquadCoefficients::highPass (phoneHighPassHz, sampleRate);
    phoneSections[0].setCoefficients (highPass);
    phoneSections[1].setCoefficients (highPass);
    phoneSections[2].setCoefficients (BiquadCoefficients::lowPass (phoneLowPassHz, sampleRate));
    phoneSections[3].setCoefficients (BiquadCoefficients::peaking (phonePeakHz, sampleRate, phonePeakDb, AlphaForm::phone));
    clubFilter.setCoefficients (BiquadCoefficients::lowShelf (clubShelfHz, sampleRate, clubShelfDb));

    for (auto& s : phoneSections)
        s.reset();
    clubFilter.reset();

    for (auto* g : { &abGlide, &deltaGlide, &referenceGlide, &levelMatchGlide, &monoGlide, &phoneGlide, &clubGlide })
        g->prepare (controlGlideSeconds, sampleRate);
    levelMatchGain.prepare (matchGainSeconds, sampleRate);
    referenceGain.prepare (matchGainSeconds, sampleRate);
}

void MonitoringStage::setTargets (const MonitorFlags& flags, bool referenceLoaded) noexcept
{
    // Delta is a B-side view: it means nothing against the original.
    abGlide.setTarget (flags.abIsB ? 1.0 : 0.0);
    deltaGlide.setTarget (flags.abIsB && flags.delta ? 1.0 : 0.0);
    referenceGlide.setTarget (flags.referenceOn && referenceLoaded ? 1.0 : 0.0);
    levelMatchGlide.setTarget (flags.levelMatched ? 1.0 : 0.0);
    monoGlide.setTarget (flags.check == 1 ? 1.0 : 0.0);
    phoneGlide.setTarget (flags.check == 2 ? 1.0 : 0.0);
    clubGlide.setTarget (flags.check == 3 ? 1.0 : 0.0);
    referenceSwitchedOn = flags.referenceOn;
}

void MonitoringStage::jumpToTargets (const MonitorFlags& flags) noexcept
{
    setTargets (flags, false); // the reference fades in once it is known to be loaded
    for (auto* g : { &abGlide, &deltaGlide, &referenceGlide, &levelMatchGlide, &monoGlide, &phoneGlide, &clubGlide })
        g->jump();
}

void MonitoringStage::setReference (const ReferenceView* newReference) noexcept
{
    const auto usable = newReference != nullptr && newReference->length > 0
                        && newReference->left != nullptr && newReference->right != nullptr;
    reference = usable ? *newReference : ReferenceView {};

    // A shorter track swapped in without a reset must not be read past its end.
    if (referencePosition >= reference.length)
        referencePosition = 0;
}

void MonitoringStage::processDryPath (double& left, double& right) noexcept
{
    left = alignedDry[0].push (left);
    right = alignedDry[1].push (right);
}

void MonitoringStage::updateLevelMatch (double outputShortTermLufs, double alignedInputShortTermLufs) noexcept
{
    if (outputShortTermLufs > silenceLufs && alignedInputShortTermLufs > silenceLufs)
        levelMatchGain.setTarget (matchGain (outputShortTermLufs - alignedInputShortTermLufs));
}

void MonitoringStage::processMix (double& left, double& right, double dryLeft, double dryRight) noexcept
{
    const auto matched = levelMatchGain.next();
    const auto ab = abGlide.next();
    const auto delta = deltaGlide.next();
    const auto lm = levelMatchGlide.next();

    const auto originalGain = 1.0 + lm * (matched - 1.0);

    // The delta always takes away the matched dry signal, whatever the level-match switch says,
    // so it shows only what the chain changed and not the loudness it added.
    const auto mix = [&] (double master, double dry)
    {
        const auto original = dry * originalGain;
        return original + ab * (master - delta * matched * dry - original);
    };

    left = mix (left, dryLeft);
    right = mix (right, dryRight);
}

void MonitoringStage::processReference (double& left, double& right, double outputShortTermLufs) noexcept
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

double MonitoringStage::phoneChain (double mono) noexcept
{
    for (auto& s : phoneSections)
        mono = s.process (mono);

    return mono;
}

void MonitoringStage::processChecks (double& left, double& right) noexcept
{
    const auto mono = (left + right) * 0.5;

    // Both filters run whether or not their check is heard, so switching to one never starts
    // from a cold state.
    const auto phone = phoneChain (mono);
    auto clubLeft = left;
    auto clubRight = right;
    clubFilter.process (clubLeft, clubRight);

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
} // namespace cadenzor
