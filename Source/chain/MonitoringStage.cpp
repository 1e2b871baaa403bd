#include "MonitoringStage.h"

namespace cadenzor
{
namespace
{
    constexpr double silenceLufs = -60.0;

    constexpr double phoneHighPassHz = 380.0;
    constexpr double phoneLowPassHz = 7500.0;
    constexpr double phonePeakHz = 2200.0;
    constexpr double phonePeakDb = 4.0;
    constexpr double clubShelfHz = 70.0;
    constexpr double clubShelfDb = 4.0;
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

void MonitoringStage::updateLevelMatch (double outputShortTermLufs, double alignedInputShortTermLufs) noexcept
{
    if (outputShortTermLufs > silenceLufs && alignedInputShortTermLufs > silenceLufs)
        levelMatchGain.setTarget (matchGain (outputShortTermLufs - alignedInputShortTermLufs));
}

bool MonitoringStage::readsLoudness() const noexcept
{
    // The mix takes the matched gain only into the original side and into delta.
    const auto masterAlone = abGlide.hasLanded() && deltaGlide.hasLanded() && isMasterAlone (abGlide.getTarget(), deltaGlide.getTarget());
    const auto unmatched = isSilent (levelMatchGlide) && isSilent (deltaGlide);
    return ! (masterAlone || unmatched) || reference.length > 0 || ! isSilent (referenceGlide);
}
} // namespace cadenzor
