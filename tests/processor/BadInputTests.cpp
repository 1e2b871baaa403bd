#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Every stage on, as "Click To Master Now!" leaves the plug-in. */
void switchEverythingOn (CadenzorProcessor& p)
{
    for (auto* id : { "warmOn", "airOn", "mbOn", "glueOn", "outOn" })
        setRaw (p, id, 1.0f);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

bool allFinite (const cadenzor::LiveValues& v)
{
    for (auto x : { v.inLufs, v.lufs, v.lufsM, v.tp, v.punch, v.glue, v.mbLo, v.mbHi, v.clip, v.side, v.low, v.high, v.pct })
        if (! std::isfinite (x))
            return false;
    return true;
}

juce::AudioBuffer<float> masterOf (const juce::AudioBuffer<float>& input, bool checkLiveValues)
{
    CadenzorProcessor p;
    switchEverythingOn (p);
    p.prepareToPlay (rate, blockSize);

    return processInBlocks (p, input, blockSize, [&p, checkLiveValues] (int start)
                            {
        if (checkLiveValues)
        {
            EXPECT_TRUE (allFinite (p.handOver.takeLiveValues())) << "block at " << start;
        } });
}
} // namespace

TEST (BadInput, ANonFiniteSampleIsHeardAsSilenceAndTheMasterCarriesOn)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    const auto clean = makeNoise (2, (int) rate * 2, 0.3f);
    auto silenced = clean;
    constexpr int badAt = 24000;
    silenced.setSample (0, badAt, 0.0f);
    const auto expected = masterOf (silenced, false);

    for (const auto bad : { nan, inf, -inf })
    {
        auto damaged = clean;
        damaged.setSample (0, badAt, bad);
        const auto output = masterOf (damaged, true);

        SCOPED_TRACE (bad);
        ASSERT_TRUE (allFinite (output));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
        EXPECT_GT (output.getRMSLevel (0, output.getNumSamples() - 24000, 24000), 0.05f) << "the end of the master is silent";
    }
}

TEST (BadInput, ABlockBeforeTheFirstPrepareComesBackUnchanged)
{
    CadenzorProcessor p;
    const auto input = makeNoise (2, blockSize, 0.5f);
    auto buffer = input;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));

    // Once prepared, it masters as usual.
    p.prepareToPlay (rate, blockSize);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (allFinite (buffer));
}

TEST (BadInput, ANonFiniteSavedValueIsIgnoredLikeAnyDamagedValue)
{
    for (const auto* text : { "nan", "NaN", "inf", "-inf", "1e999" })
    {
        CadenzorProcessor source;
        setRaw (source, "amount", 80.0f);
        setRaw (source, "width", 30.0f);
        juce::MemoryBlock blob;
        source.getStateInformation (blob);
        auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
        ASSERT_NE (xml, nullptr);
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == "amount")
                child->setAttribute ("value", text);
        juce::MemoryBlock damaged;
        juce::AudioProcessor::copyXmlToBinary (*xml, damaged);

        CadenzorProcessor restored;
        restored.setStateInformation (damaged.getData(), (int) damaged.getSize());
        SCOPED_TRACE (text);
        const auto amount = getRaw (restored, "amount");
        EXPECT_TRUE (std::isfinite (amount));
        EXPECT_FLOAT_EQ (amount, param (restored, "amount").convertFrom0to1 (param (restored, "amount").getDefaultValue()));
        EXPECT_FLOAT_EQ (getRaw (restored, "width"), 30.0f) << "the undamaged values still come back";

        restored.prepareToPlay (rate, blockSize);
        auto buffer = makeNoise (2, blockSize * 8, 0.3f);
        juce::MidiBuffer midi;
        restored.processBlock (buffer, midi);
        EXPECT_TRUE (allFinite (buffer));
    }
}
