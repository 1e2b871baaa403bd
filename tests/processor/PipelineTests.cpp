#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int latencyAt48k = 4704;

/** Output sample at index i + latency must equal input sample i. */
void expectDelayedCopy (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int latency, int channelsToCheck, float tolerance = 1e-6f)
{
    for (int ch = 0; ch < channelsToCheck; ++ch)
    {
        float worst = 0.0f;
        for (int i = 0; i + latency < in.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i + latency) - in.getSample (ch, i)));
        for (int i = 0; i < latency; ++i)
            worst = std::max (worst, std::abs (out.getSample (ch, i)));
        EXPECT_LT (worst, tolerance) << "channel " << ch;
    }
}
} // namespace

TEST (Pipeline, NeutralChainIsAPureDelayOfTheReportedLatency)
{
    for (const int blockSize : { 512, 100, 1 << 12 })
    {
        CadenzorProcessor p;
        setNeutral (p);
        p.prepareToPlay (rate, blockSize);
        ASSERT_EQ (p.getLatencySamples(), latencyAt48k);

        const auto input = makeNoise (2, 3 * latencyAt48k, 0.5f, blockSize);
        const auto output = processInBlocks (p, input, blockSize);
        SCOPED_TRACE (blockSize);
        expectDelayedCopy (input, output, latencyAt48k, 2);
    }
}

TEST (Pipeline, MonoBufferWithConstantInputComesBackAfterTheLatency)
{
    CadenzorProcessor p;
    setNeutral (p);
    p.prepareToPlay (rate, 512);

    juce::AudioBuffer<float> input (1, 2 * latencyAt48k);
    input.clear();
    juce::FloatVectorOperations::fill (input.getWritePointer (0), 0.25f, input.getNumSamples());
    const auto output = processInBlocks (p, input, 512);
    expectDelayedCopy (input, output, latencyAt48k, 1);
}

TEST (Pipeline, ThirdChannelIsLeftAsTheHostPassedIt)
{
    CadenzorProcessor p;
    setNeutral (p);
    p.prepareToPlay (rate, 512);

    auto input = makeNoise (3, 2 * latencyAt48k, 0.5f);
    const auto output = processInBlocks (p, input, 512);
    expectDelayedCopy (input, output, latencyAt48k, 2);
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (output.getSample (2, i), input.getSample (2, i)) << i;
}

TEST (Pipeline, EmptyBlocksChangeNothing)
{
    CadenzorProcessor p;
    p.prepareToPlay (rate, 512);
    p.handOver.pendingFittedGain = 5.0;
    p.handOver.listenStartRequest = true;

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noSamples (2, 0);
    p.processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, 64);
    p.processBlock (noChannels, midi);

    EXPECT_DOUBLE_EQ (p.handOver.pendingFittedGain.load(), 5.0);
    EXPECT_TRUE (p.handOver.listenStartRequest.load());
    EXPECT_DOUBLE_EQ (p.getChain().getOutputGain(), std::pow (10.0, 6.0 / 20.0));
}

TEST (Pipeline, PendingFittedGainActsUntilTheParameterCatchesUp)
{
    CadenzorProcessor p;
    p.prepareToPlay (rate, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    p.handOver.pendingFittedGain = 5.0;
    block.clear();
    p.processBlock (block, midi);
    EXPECT_DOUBLE_EQ (p.getChain().getLastSettings().autoGain, 5.0);
    EXPECT_DOUBLE_EQ (p.handOver.pendingFittedGain.load(), 5.0);

    setRaw (p, "autoGain", 5.01f);
    block.clear();
    p.processBlock (block, midi);
    EXPECT_NEAR (p.getChain().getLastSettings().autoGain, 5.01, 1e-6);
    EXPECT_FALSE (cadenzor::EditorHandOver::isFittedGainPresent (p.handOver.pendingFittedGain.load()));
}

TEST (Pipeline, SettingsRestoredBeforePrepareApplyWithoutARamp)
{
    CadenzorProcessor p;
    setRaw (p, "autoGain", -6.0f);
    setRaw (p, "amount", 0.0f);
    p.prepareToPlay (rate, 512);
    EXPECT_NEAR (p.getChain().getOutputGain(), std::pow (10.0, -6.0 / 20.0), 1e-6);
    EXPECT_DOUBLE_EQ (p.getChain().getLastSettings().amount, 0.0);

    // Moving the gain after prepare does ramp, over about 30 ms.
    setRaw (p, "autoGain", 0.0f);
    juce::AudioBuffer<float> block (2, 48);
    juce::MidiBuffer midi;
    block.clear();
    p.processBlock (block, midi);
    const auto afterOneMs = gainToDb (p.getChain().getOutputGain());
    EXPECT_GT (afterOneMs, -6.0);
    EXPECT_LT (afterOneMs, -5.0);
}

TEST (Pipeline, TargetChangeRampsTheOutputGainOverAbout30ms)
{
    CadenzorProcessor p;
    setRaw (p, "autoGain", 0.0f);
    p.prepareToPlay (rate, 1440); // 30 ms blocks
    juce::AudioBuffer<float> block (2, 1440);
    juce::MidiBuffer midi;
    block.clear();
    p.processBlock (block, midi);
    EXPECT_NEAR (gainToDb (p.getChain().getOutputGain()), 0.0, 1e-5);

    setRaw (p, "target", 0.0f); // club sits above the signature level
    block.clear();
    p.processBlock (block, midi);
    const auto clubDb = cadenzor::TargetGainStage::gainDb (p.getChain().getLastSettings());
    EXPECT_GT (clubDb, 0.5);
    // One time constant covers 1 - 1/e of the step in linear gain.
    const auto expected = 1.0 + (std::pow (10.0, clubDb / 20.0) - 1.0) * (1.0 - std::exp (-1.0));
    EXPECT_NEAR (p.getChain().getOutputGain(), expected, 1e-3);
}

TEST (Pipeline, ToneFiltersAreRedesignedOnlyWhenAToneValueChanges)
{
    CadenzorProcessor p;
    p.prepareToPlay (rate, 256);
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    const auto designs = p.getChain().getToneDesignCount();
    setRaw (p, "width", 25.0f);   // not a tone value
    setRaw (p, "autoGain", 3.0f); // not a tone value
    p.processBlock (block, midi);
    p.processBlock (block, midi);
    EXPECT_EQ (p.getChain().getToneDesignCount(), designs);

    for (auto* id : { "lowEnd", "air", "tA", "tilt", "presence", "match", "monoBelow" })
    {
        const auto before = p.getChain().getToneDesignCount();
        setRaw (p, id, 1.0f);
        p.processBlock (block, midi);
        p.processBlock (block, midi);
        EXPECT_EQ (p.getChain().getToneDesignCount(), before + 1) << id;
    }
    const auto before = p.getChain().getToneDesignCount();
    setRaw (p, "airOn", 0.0f);
    p.processBlock (block, midi);
    EXPECT_EQ (p.getChain().getToneDesignCount(), before + 1);
}

TEST (Pipeline, PreparingAgainAtANewRateWithoutReleaseKeepsWorking)
{
    CadenzorProcessor p;
    setNeutral (p);
    for (const auto& [r, latency] : { std::pair { 44100.0, 4696 }, std::pair { 96000.0, 8896 }, std::pair { 48000.0, 4704 } })
    {
        p.prepareToPlay (r, 512);
        const auto input = makeNoise (2, 2 * latency, 0.5f);
        const auto output = processInBlocks (p, input, 512);
        SCOPED_TRACE (r);
        expectDelayedCopy (input, output, latency, 2);
    }
}

TEST (Pipeline, BlockLongerThanPreparedStillProcesses)
{
    CadenzorProcessor p;
    setNeutral (p);
    p.prepareToPlay (rate, 64);
    const auto input = makeNoise (2, 3 * latencyAt48k, 0.5f);
    const auto output = processInBlocks (p, input, 2048);
    expectDelayedCopy (input, output, latencyAt48k, 2);
}

TEST (Pipeline, DitherAddsAtMostOneSixteenBitStep)
{
    CadenzorProcessor a, b;
    for (auto* p : { &a, &b })
    {
        setNeutral (*p);
        setRaw (*p, "dither", 1.0f);
        p->prepareToPlay (rate, 512);
    }
    juce::AudioBuffer<float> silence (2, 4096);
    silence.clear();
    const auto outA = processInBlocks (a, silence, 512);
    const auto outB = processInBlocks (b, silence, 512);

    double power = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < outA.getNumSamples(); ++i)
    {
        const auto v = outA.getSample (0, i);
        peak = std::max (peak, std::abs (v));
        power += (double) v * v;
        ASSERT_EQ (v, outB.getSample (0, i)) << "two instances must dither alike";
    }
    EXPECT_LE (peak, 1.0f / 32768.0f);
    EXPECT_GT (peak, 0.25f / 32768.0f);
    // TPDF of one step peak has a variance of step^2 / 6.
    const auto rms = std::sqrt (power / outA.getNumSamples());
    EXPECT_NEAR (rms * 32768.0, std::sqrt (1.0 / 6.0), 0.03);
}

TEST (Pipeline, TheMasterDoesNotDependOnHowTheHostSplitsTheBlocks)
{
    // Every stage on and moved off its default, the ceiling in its streaming-safe mode, a
    // level that swells so the dynamics keep working: the same samples whatever the host's
    // block length, including lengths that are no multiple of anything inside the chain.
    auto input = makeNoise (2, 96000, 0.5f, 3);
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto swell = (float) (0.2 + 0.8 * std::abs (std::sin (i * 3.0e-4)));
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, i, input.getSample (ch, i) * swell);
    }

    auto master = [&input] (int blockSize)
    {
        CadenzorProcessor p;
        for (const auto& [id, value] : { std::pair { "ceilMode", 1.0f }, { "dither", 1.0f }, { "width", 25.0f }, { "lowEnd", 1.5f }, { "air", 1.5f }, { "tilt", 1.0f }, { "presence", 1.0f }, { "punch", 40.0f }, { "tguard", 60.0f }, { "monoBelow", 120.0f }, { "autoGain", 9.0f }, { "amount", 70.0f }, { "tW", 0.6f }, { "tC", 0.7f }, { "tG", 0.6f }, { "clip", 0.5f } })
            setRaw (p, id, value);
        p.prepareToPlay (rate, 512);
        return processInBlocks (p, input, blockSize);
    };

    const auto reference = master (512);
    for (const int blockSize : { 1, 63, 64, 65, 333, 1024, 4096 })
    {
        const auto output = master (blockSize);
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                differing += juce::exactlyEqual (output.getSample (ch, i), reference.getSample (ch, i)) ? 0 : 1;
        EXPECT_EQ (differing, 0) << "block of " << blockSize;
    }
}
