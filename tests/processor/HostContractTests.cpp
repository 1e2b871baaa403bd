#include "support/RecordingListener.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor::test;
using juce::AudioChannelSet;

namespace
{
juce::AudioProcessor::BusesLayout layoutOf (const AudioChannelSet& in, const AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST (HostContract, FreshProcessorDescribesItself)
{
    CadenzorProcessor p;
    EXPECT_EQ (p.getName(), "Cadenzor");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Signature");
    EXPECT_EQ (p.getProgramName (7), "Signature");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.2);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    p.setCurrentProgram (0);
    p.changeProgramName (0, "Other");
    EXPECT_EQ (p.getProgramName (0), "Signature");
}

TEST (HostContract, AcceptsOnlyMatchingMonoOrStereo)
{
    CadenzorProcessor p;
    const auto mono = AudioChannelSet::mono();
    const auto stereo = AudioChannelSet::stereo();

    struct Case
    {
        AudioChannelSet in, out;
        bool accepted;
    };
    const Case cases[] = {
        { stereo, stereo, true },
        { mono, mono, true },
        { stereo, mono, false },
        { mono, stereo, false },
        { AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic(), false },
        { AudioChannelSet::disabled(), stereo, false },
        { stereo, AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (HostContract, LatencyAtEveryRateIsReportedOncePerChange)
{
    CadenzorProcessor p;
    RecordingListener listener;
    p.addListener (&listener);

    const std::pair<double, int> expected[] = {
        { 44100.0, 4696 },
        { 48000.0, 4704 },
        { 88200.0, 8880 },
        { 96000.0, 8896 },
        { 176400.0, 17249 },
        { 192000.0, 17280 },
    };
    for (const auto& [rate, latency] : expected)
    {
        listener.latencies.clear();
        p.prepareToPlay (rate, 512);
        p.prepareToPlay (rate, 256); // the same rate again must not report again
        EXPECT_EQ (p.getLatencySamples(), latency) << rate;
        ASSERT_EQ (listener.latencies.size(), 1u) << rate;
        EXPECT_EQ (listener.latencies[0], latency);
    }
    p.removeListener (&listener);
}

TEST (HostContract, TimerLeavesFittedGainAloneWhenNothingIsPending)
{
    CadenzorProcessor p;
    RecordingListener listener;
    p.addListener (&listener);
    p.offline().runHostTimer();
    pumpMessages (200);
    EXPECT_TRUE (listener.gestureBegins.empty());
    EXPECT_TRUE (listener.changes.empty());
    EXPECT_FLOAT_EQ (getRaw (p, "autoGain"), 6.0f);
    p.removeListener (&listener);
}

TEST (HostContract, TimerWritesAFittedGainAsOneGesture)
{
    CadenzorProcessor p;
    RecordingListener listener;
    p.addListener (&listener);

    p.handOver.fittedGainForHost = 4.5;
    // The processor's own 66 ms timer does the hand-over on the message thread.
    pumpMessages (250);

    const auto autoGainIndex = (int) cadenzor::parameterIndex ("autoGain");
    EXPECT_NEAR (getRaw (p, "autoGain"), 4.5f, 1e-4f);
    EXPECT_EQ (listener.gestureBegins, std::vector<int> { autoGainIndex });
    EXPECT_EQ (listener.gestureEnds, std::vector<int> { autoGainIndex });
    ASSERT_EQ (listener.changes.size(), 1u);
    EXPECT_EQ (listener.changes[0].first, autoGainIndex);
    EXPECT_FALSE (cadenzor::EditorHandOver::isFittedGainPresent (p.handOver.fittedGainForHost.load()));
    p.removeListener (&listener);
}

TEST (HostContract, FittedGainBeyondTheRangeIsClampedByTheParameter)
{
    for (const auto& [fitted, expected] : { std::pair { 42.0, 30.0f }, std::pair { -20.0, -12.0f } })
    {
        CadenzorProcessor p;
        p.handOver.fittedGainForHost = fitted;
        p.offline().runHostTimer();
        EXPECT_NEAR (getRaw (p, "autoGain"), expected, 1e-4f);
    }
}
