#include "dsp/TruePeakEstimator.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

// The stages in place in the processor, heard the way a user hears them.
namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 4704;

juce::AudioBuffer<float> render (CadenzorProcessor& p, const juce::AudioBuffer<float>& input)
{
    p.prepareToPlay (rate, 512);
    return processInBlocks (p, input, 512);
}

double rms (const juce::AudioBuffer<float>& b, int channel, int start, int end)
{
    return cadenzor::test::rms (b.getReadPointer (channel), (size_t) start, (size_t) end);
}
} // namespace

TEST (ChainInPlace, DefaultMasterNeverExceedsTheExactCeiling)
{
    CadenzorProcessor p;
    setRaw (p, "autoGain", 18.0f); // drive the ceiling hard
    for (const float guard : { 0.0f, 50.0f, 100.0f })
    {
        setRaw (p, "tguard", guard);
        const auto output = render (p, makeNoise (2, 3 * latency, 0.9f));
        EXPECT_LE (output.getMagnitude (0, output.getNumSamples()), (float) dbToGain (-0.5) + 1e-6f) << "guard " << guard;
    }
}

TEST (ChainInPlace, StreamingSafeMasterSettlesUnderMinusOneDbtp)
{
    // A steady tone whose peaks fall between samples: a quarter of the rate at 45 degrees.
    CadenzorProcessor p;
    setRaw (p, "autoGain", 18.0f);
    setRaw (p, "ceilMode", 1.0f);
    juce::AudioBuffer<float> input (2, 6 * latency);
    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, (float) (0.5 * std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4.0)));
    const auto output = render (p, input);

    cadenzor::TruePeakEstimator estimator;
    double peak = 0.0;
    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        const auto tp = estimator.process (output.getSample (0, i), output.getSample (1, i));
        if (i > 3 * latency) // once settled
            peak = std::max (peak, tp);
    }
    EXPECT_LE (20.0 * std::log10 (peak), -1.0 + 0.05);
}

TEST (ChainInPlace, OriginalWithoutLevelMatchIsTheInputDelayed)
{
    CadenzorProcessor p;
    setRaw (p, "ab", 0.0f);
    setRaw (p, "lm", 0.0f);
    const auto input = makeNoise (2, 3 * latency, 0.5f, 4);
    const auto output = render (p, input);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i + latency < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (ch, i + latency), input.getSample (ch, i), 1e-6f) << ch << ":" << i;
}

TEST (ChainInPlace, DeltaOfANeutralChainTendsToSilence)
{
    CadenzorProcessor p;
    setNeutral (p);
    setRaw (p, "lm", 1.0f);
    setRaw (p, "delta", 1.0f);
    const auto seconds = 8;
    const auto input = makeNoise (2, seconds * (int) rate, 0.3f, 5);
    const auto output = render (p, input);
    const auto end = output.getNumSamples();
    EXPECT_LT (rms (output, 0, end - (int) rate, end), 0.01 * rms (input, 0, 0, end));
}

TEST (ChainInPlace, MonoCheckCancelsSideOnlyContent)
{
    CadenzorProcessor p;
    setRaw (p, "check", 1.0f);
    auto input = makeNoise (2, 3 * latency, 0.3f, 6);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (1, i, -input.getSample (0, i));
    const auto output = render (p, input);
    const auto end = output.getNumSamples();
    EXPECT_LT (rms (output, 0, latency + 2000, end), 1e-4);
    EXPECT_LT (rms (output, 1, latency + 2000, end), 1e-4);
}

TEST (ChainInPlace, ClubTargetIsLouderThanSignatureByTheLevelDifference)
{
    const auto input = makeNoise (2, 6 * (int) rate, 0.02f, 7); // quiet: no stage near its limits
    auto measure = [&input] (float target)
    {
        CadenzorProcessor p;
        setRaw (p, "target", target);
        setRaw (p, "autoGain", 0.0f);
        setRaw (p, "amount", 0.0f);
        for (auto* id : { "warmOn", "mbOn", "glueOn" })
            setRaw (p, id, 0.0f);
        const auto output = render (p, input);
        return 20.0 * std::log10 (rms (output, 0, 2 * (int) rate, output.getNumSamples()));
    };
    EXPECT_NEAR (measure (0.0f) - measure (1.0f), -8.0 - -9.4, 0.05);
    EXPECT_NEAR (measure (2.0f) - measure (1.0f), -14.0 - -9.4, 0.05);
}
