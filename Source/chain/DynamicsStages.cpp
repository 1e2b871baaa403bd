#include "DynamicsStages.h"

#include "dsp/Tuning.h"
#include "voicing/Voicing.h"

namespace cadenzor
{
namespace
{
    constexpr double bandEnvelopeSeconds = 0.030;
    constexpr double lowBandThresholdDb = -6.0; // below the dynamics reference
    constexpr double highBandThresholdDb = -14.0;
    constexpr double thresholdPerTrimDb = 4.0; // both bands drop this much at tC +1
    constexpr double bandRatioPerTrim = 4.0;   // ratio 1 + 4 tC
    constexpr double activeTrim = 0.001;

    constexpr double glueThresholdPerTrimDb = 6.0;
    constexpr double glueRatioSoftPunch = 0.8;   // negative punch: more glue ...
    constexpr double glueAttackSoftPunch = 0.6;  // ... reacting sooner
    constexpr double glueAttackHardPunch = 1.6;  // positive punch: later attack lets onsets through
    constexpr double glueReleaseHardPunch = 0.4; // ... and a quicker recovery
    constexpr double glueRatioPerRaisedTrim = 4.0;

    constexpr double punchFastRiseSeconds = 0.0008;
    constexpr double punchFastFallSeconds = 0.060;
    constexpr double punchSlowRiseSeconds = 0.025;
    constexpr double punchSlowFallSeconds = 0.250;
    constexpr double punchGainPerDb = 0.6;

    constexpr double warmthOctavesPerTrim = 2.0;

    void designFourthOrder (std::array<Biquad, 2>& sections, const BiquadCoefficients& coefficients) noexcept
    {
        for (auto& section : sections)
            section.setCoefficients (coefficients);
    }

    double effectiveBandTrim (const ChainSettings& settings) noexcept
    {
        return settings.multibandOn ? settings.multibandHold : 0.0;
    }
} // namespace

double dynamicsReferenceDb (const ChainSettings& settings) noexcept
{
    const auto base = voicing::masteringLevelLufs (settings.target) + settings.loudness;
    return base + tuning::dynamicsOffsetDb;
}

//==============================================================================
void MultibandStage::prepare (double sampleRate) noexcept
{
    designFourthOrder (lowSplitLow, BiquadCoefficients::lowPass (lowCrossoverHz, sampleRate));
    designFourthOrder (lowSplitHigh, BiquadCoefficients::highPass (lowCrossoverHz, sampleRate));
    designFourthOrder (highSplitLow, BiquadCoefficients::lowPass (highCrossoverHz, sampleRate));
    designFourthOrder (highSplitHigh, BiquadCoefficients::highPass (highCrossoverHz, sampleRate));
    envelopeCoefficient = timeCoefficient (bandEnvelopeSeconds, sampleRate);
    mix.prepare (controlGlideSeconds, sampleRate);
    reset();
}

void MultibandStage::setTargets (const ChainSettings& settings) noexcept
{
    mix.setOn (settings.multibandOn && std::abs (settings.multibandHold) > activeTrim);
    auto trim = effectiveBandTrim (settings);

    // Leaving the hold (switched off, or the trim back at neutral) while the stage is still heard:
    // keep the last active trim so the held bands fade out with the crossfade. Dropping the trim
    // at once would snap a band held 8 dB down back to full level in one sample: a click.
    const auto active = settings.multibandOn && std::abs (settings.multibandHold) > activeTrim;
    if (active)
        lastActiveTrim = trim;
    else if (mix.getValue() > OnOffFade::silentMix)
        trim = lastActiveTrim;

    const auto reference = dynamicsReferenceDb (settings);
    const auto thresholdDrop = thresholdPerTrimDb * std::max (trim, 0.0);

    lowThresholdDb = reference + lowBandThresholdDb - thresholdDrop;
    highThresholdDb = reference + highBandThresholdDb - thresholdDrop;
    compressing = trim > 0.0;
    reductionTerm = 1.0 - 1.0 / (1.0 + bandRatioPerTrim * trim);
    liftTerm = std::max (-trim, 0.0);
}

void MultibandStage::jumpToTargets (const ChainSettings& settings) noexcept
{
    setTargets (settings);
    mix.jump();
}

void MultibandStage::reset() noexcept
{
    lowEnvelope = highEnvelope = 0.0;
}

//==============================================================================
void GlueStage::prepare (double rate) noexcept
{
    sampleRate = rate;
    detectorCoefficient = timeCoefficient (tuning::glueDetectorSeconds, sampleRate);
    mix.prepare (controlGlideSeconds, sampleRate);
    reset();
}

void GlueStage::setTargets (const ChainSettings& settings) noexcept
{
    mix.setOn (settings.glueOn);
    const auto harderPunch = std::max (settings.punch, 0.0);
    const auto softerPunch = std::max (-settings.punch, 0.0);
    const auto trimScale = settings.glueTrim < 0.0 ? 1.0 + settings.glueTrim : 1.0 + glueRatioPerRaisedTrim * settings.glueTrim;
    const auto ratio = 1.0 + (tuning::glueRatioFull - 1.0) * settings.amount * (1.0 + glueRatioSoftPunch * softerPunch) * trimScale;

    thresholdDb = dynamicsReferenceDb (settings) + tuning::glueThresholdOffsetDb - glueThresholdPerTrimDb * settings.glueTrim;
    // A millionth of a dB of margin, far beyond the logarithm's rounding, so the shortcut in
    // process() never differs from working the level out.
    powerSurelyUnderThreshold = std::pow (10.0, (thresholdDb - 1.0e-6) / 10.0) - dynamics::powerFloor;
    reductionTerm = 1.0 - 1.0 / ratio;

    const auto firstSeconds = tuning::glueAttackSeconds * (1.0 + glueAttackHardPunch * harderPunch)
                              * (1.0 - glueAttackSoftPunch * softerPunch);
    const auto secondSeconds = tuning::glueReleaseSeconds * (1.0 - glueReleaseHardPunch * harderPunch);

    firstGain.setCoefficient (timeCoefficient (firstSeconds, sampleRate));
    secondGain.setCoefficient (timeCoefficient (secondSeconds, sampleRate));
}

void GlueStage::reset() noexcept
{
    envelope = 0.0;
    firstGain.set (0.0);
    secondGain.set (0.0);
}

//==============================================================================
void PunchStage::prepare (double sampleRate) noexcept
{
    fastRise = timeCoefficient (punchFastRiseSeconds, sampleRate);
    fastFall = timeCoefficient (punchFastFallSeconds, sampleRate);
    slowRise = timeCoefficient (punchSlowRiseSeconds, sampleRate);
    slowFall = timeCoefficient (punchSlowFallSeconds, sampleRate);
}

void PunchStage::setTargets (const ChainSettings& settings) noexcept
{
    active = std::abs (settings.punch) > neutralPunch;
    gainTerm = punchGainPerDb * settings.punch;
}

//==============================================================================
void WarmthStage::setTargets (const ChainSettings& settings) noexcept
{
    mix.setOn (settings.warmthOn);
    drive = tuning::warmthDriveFull * settings.amount * std::exp2 (warmthOctavesPerTrim * settings.warmthDrive);

    if (drive <= minimumDrive)
    {
        outputScale = 0.0;
        return;
    }

    // Scaling by the full-drive curve over this drive's curve pins full scale to one level.
    const auto fullDriveCurve = std::tanh (tuning::warmthDriveFull) / tuning::warmthDriveFull;
    const auto normaliser = fullDriveCurve / (std::tanh (drive) / drive);
    outputScale = normaliser / drive;
}
} // namespace cadenzor
