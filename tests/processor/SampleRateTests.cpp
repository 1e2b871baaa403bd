#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
constexpr int blockSize = 512;

/** Output sample i + latency against input sample i, and silence before the latency. */
float largestDifferenceFromDelayedInput (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency)
{
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i + latency < in.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i + latency) - in.getSample (ch, i)));
        for (int i = 0; i < latency; ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i)));
    }
    return worst;
}

struct Rendered
{
    juce::AudioBuffer<float> input, output;
    int latency = 0;
};

Rendered render (double rate, bool neutral, double seconds)
{
    CadenzorProcessor p;
    if (neutral)
        setNeutral (p);
    else
        for (auto* id : { "warmOn", "airOn", "mbOn", "glueOn", "outOn" })
            setRaw (p, id, 1.0f);
    p.prepareToPlay (rate, blockSize);

    Rendered r;
    r.latency = p.getLatencySamples();
    r.input = makeNoise (2, r.latency + (int) (seconds * rate), 0.25f);
    r.output = processInBlocks (p, r.input, blockSize);
    return r;
}
} // namespace

class SupportedRate : public ::testing::TestWithParam<double>
{
};

TEST_P (SupportedRate, NeutralChainIsThePureDelayItReports)
{
    const auto r = render (GetParam(), true, 0.25);
    EXPECT_LT (largestDifferenceFromDelayedInput (r.input, r.output, r.latency), 1e-5f);
}

TEST_P (SupportedRate, EveryStageOnStaysStableAndAudible)
{
    const auto r = render (GetParam(), false, 1.5);
    const auto tail = r.output.getNumSamples() / 2;
    for (int ch = 0; ch < 2; ++ch)
    {
        float peak = 0.0f;
        for (int i = 0; i < r.output.getNumSamples(); ++i)
        {
            const auto x = r.output.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (x)) << "channel " << ch << ", sample " << i;
            peak = std::max (peak, std::abs (x));
        }
        EXPECT_LE (gainToDb (peak), -0.5 + 1e-4) << "channel " << ch;
        EXPECT_GT (r.output.getRMSLevel (ch, tail, r.output.getNumSamples() - tail), 0.05f) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, SupportedRate, ::testing::Values (22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0), [] (const auto& rate)
                          { return std::to_string ((int) rate.param); });

class UnsupportedRate : public ::testing::TestWithParam<double>
{
};

TEST_P (UnsupportedRate, AudioPassesThroughUnchangedAtTheReportedLatency)
{
    // Whatever the settings say: the stages are not designed for this rate.
    const auto r = render (GetParam(), false, 0.5);
    EXPECT_GT (r.latency, 0);
    EXPECT_EQ (largestDifferenceFromDelayedInput (r.input, r.output, r.latency), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (OutsideTheRange, UnsupportedRate, ::testing::Values (8000.0, 11025.0, 16000.0, 768000.0), [] (const auto& rate)
                          { return std::to_string ((int) rate.param); });
