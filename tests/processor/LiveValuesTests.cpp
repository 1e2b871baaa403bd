#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;

namespace
{
/** Processes a copy, so a buffer can be fed again without the output coming back in. */
void processOnce (CadenzorProcessor& p, const juce::AudioBuffer<float>& buffer)
{
    auto copy = buffer;
    juce::MidiBuffer midi;
    p.processBlock (copy, midi);
}

juce::AudioBuffer<float> silence (int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    b.clear();
    return b;
}

juce::AudioBuffer<float> fullScaleSine (int samples, double frequency = 1000.0)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / 48000.0));
    return b;
}
} // namespace

TEST (LiveValues, EditorSeesTheInitialValuesBeforeAnyBlock)
{
    CadenzorProcessor p;
    const auto v = p.handOver.takeLiveValues();
    EXPECT_EQ (v.inLufs, -70.0);
    EXPECT_EQ (v.lufs, -70.0);
    EXPECT_EQ (v.lufsM, -70.0);
    EXPECT_EQ (v.tp, -100.0);
    EXPECT_EQ (v.side, -40.0);
    EXPECT_EQ (v.listen, 0);
    EXPECT_EQ (v.pct, 0.0);
    EXPECT_FALSE (v.louder);
    for (const auto field : { v.punch, v.glue, v.mbLo, v.mbHi, v.clip, v.low, v.high })
        EXPECT_EQ (field, 0.0);
}

TEST (LiveValues, FirstBlocksReadTheEmptyMeterFloorAndSilenceReadsMinus100Dbtp)
{
    CadenzorProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    processOnce (p, silence);
    const auto v = p.handOver.takeLiveValues();
    EXPECT_NEAR (v.inLufs, -120.691, 1e-9);
    EXPECT_NEAR (v.lufs, -120.691, 1e-9);
    EXPECT_NEAR (v.lufsM, -120.691, 1e-9);
    EXPECT_EQ (v.tp, -100.0);
    EXPECT_EQ (p.handOver.takeLiveValues().tp, -100.0);
}

TEST (LiveValues, TruePeakMaximumSurvivesAPublicationTheEditorBlocked)
{
    // The master is the input 4704 samples late, so blocks of that length line up with it.
    constexpr int latency = 4704;
    CadenzorProcessor p;
    setNeutral (p);
    p.prepareToPlay (48000.0, latency);
    processOnce (p, fullScaleSine (latency)); // the master is still silent
    EXPECT_EQ (p.handOver.takeLiveValues().tp, -100.0);

    {
        const juce::SpinLock::ScopedLockType editorHolds (p.handOver.getLiveLock());
        processOnce (p, silence (latency)); // the sine plays at the master; publication skipped
    }
    processOnce (p, silence (latency)); // the master is silent again
    EXPECT_NEAR (p.handOver.takeLiveValues().tp, 0.0, 0.05) << "the skipped block's peak is carried over";

    processOnce (p, fullScaleSine (latency));
    processOnce (p, silence (latency)); // peak at the master
    processOnce (p, silence (latency)); // silent master, but for the estimator's 6-sample look-back
    processOnce (p, silence (latency)); // silent master
    // Several publications between reads: only the latest is seen.
    EXPECT_EQ (p.handOver.takeLiveValues().tp, -100.0);
}

TEST (LiveValues, ALongBlockWrapsTheScopeRing)
{
    CadenzorProcessor p;
    p.prepareToPlay (48000.0, 5000);
    juce::AudioBuffer<float> ramp (2, 5000);
    for (int i = 0; i < 5000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ramp.setSample (ch, i, (float) i / 8192.0f);
    processOnce (p, ramp);
    EXPECT_EQ (p.handOver.getScopeWriteIndex(), 904);

    std::vector<float> input (4096), output (4096);
    p.handOver.copyScopes (input.data(), output.data());
    // Oldest first: samples 904 .. 4999 of the block.
    for (int j = 0; j < 4096; ++j)
        ASSERT_FLOAT_EQ (input[(size_t) j], (float) (904 + j) / 8192.0f) << j;
}

TEST (LiveValues, BusyScopeLockSkipsOnlyThatWrite)
{
    CadenzorProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto block = fullScaleSine (256);
    {
        const juce::SpinLock::ScopedLockType editorHolds (p.handOver.getScopeLock());
        processOnce (p, block);
    }
    EXPECT_EQ (p.handOver.getScopeWriteIndex(), 0);
    processOnce (p, block);
    EXPECT_EQ (p.handOver.getScopeWriteIndex(), 256);
}

TEST (LiveValues, PunchOfASteadyFullScaleSineSettlesAt3Db)
{
    CadenzorProcessor p;
    setNeutral (p);
    setRaw (p, "lm", 0.0f);
    p.prepareToPlay (48000.0, 4800);
    const auto sine = fullScaleSine (4800);
    for (int i = 0; i < 400; ++i) // 40 s: the 3 s power average has settled
        processOnce (p, sine);
    EXPECT_NEAR (p.handOver.takeLiveValues().punch, 3.01, 0.05);
}

TEST (LiveValues, SideReadsTheStereoImage)
{
    struct Case
    {
        float rightSign;
        bool expectWide;
    };
    for (const auto& c : { Case { 1.0f, false }, Case { -1.0f, true } })
    {
        CadenzorProcessor p;
        setNeutral (p);
        p.prepareToPlay (48000.0, 512);
        auto block = makeNoise (2, 512, 0.3f);
        for (int i = 0; i < 512; ++i)
            block.setSample (1, i, c.rightSign * block.getSample (0, i));
        for (int i = 0; i < 12; ++i) // past the latency
            processOnce (p, block);
        const auto side = p.handOver.takeLiveValues().side;
        if (c.expectWide)
            EXPECT_GT (side, 60.0); // no mid at all
        else
            EXPECT_LT (side, -60.0); // no side at all
    }
}

TEST (LiveValues, BandFollowersFallBackWithin30ms)
{
    CadenzorProcessor p;
    setNeutral (p);
    p.prepareToPlay (48000.0, 480);
    const auto tone = fullScaleSine (480, 50.0); // a whole number of cycles per block
    for (int i = 0; i < 30; ++i)                 // past the latency
        processOnce (p, tone);
    const auto held = p.handOver.takeLiveValues().low;
    EXPECT_GT (held, 0.5);

    for (int i = 0; i < 30; ++i) // the tone drains out of the latency, then 100 ms of silence
        processOnce (p, silence (480));
    const auto fallen = p.handOver.takeLiveValues();
    EXPECT_LT (fallen.low, held * 0.05);
    EXPECT_LT (fallen.high, 0.05);
}
