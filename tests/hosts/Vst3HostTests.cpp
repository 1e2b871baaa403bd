#include "HostTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>

namespace ht = cadenzor::hosttest;

namespace
{
/** Loads the built bundle the way a JUCE host does, one fresh instance per call. */
class Vst3Host : public ::testing::Test
{
protected:
    static juce::PluginDescription describePlugin()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, CADENZOR_VST3_PATH);
        if (types.size() != 1)
        {
            ADD_FAILURE() << "expected one plug-in in " << CADENZOR_VST3_PATH << ", found " << types.size();
            return {};
        }
        return *types.getFirst();
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (describePlugin(), ht::sampleRate, ht::blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, const char* id)
    {
        const auto index = ht::publishedIndexOf (id);
        jassert (index >= 0);
        return *instance.getParameters()[index];
    }

    /** Moves parameters the way a host's automation does: normalised values, listeners told. */
    static void setParameters (juce::AudioPluginInstance& instance, std::span<const ht::Setting> settings)
    {
        for (const auto& s : settings)
            parameter (instance, s.id).setValueNotifyingHost (s.normalised);
    }

    static ht::Channels process (juce::AudioPluginInstance& instance, const ht::Channels& input)
    {
        const auto numSamples = input[0].size();
        ht::Channels output;
        for (auto& channel : output)
            channel.resize (numSamples);

        juce::AudioBuffer<float> block (ht::numChannels, ht::blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < numSamples; start += (size_t) ht::blockSize)
        {
            const auto n = (int) std::min ((size_t) ht::blockSize, numSamples - start);
            block.setSize (ht::numChannels, n, false, false, true);
            for (int ch = 0; ch < ht::numChannels; ++ch)
                block.copyFrom (ch, 0, input[(size_t) ch].data() + start, n);

            instance.processBlock (block, midi);

            for (int ch = 0; ch < ht::numChannels; ++ch)
                std::copy_n (block.getReadPointer (ch), n, output[(size_t) ch].data() + start);
        }
        return output;
    }
};
} // namespace

TEST_F (Vst3Host, BundleHoldsOneEffectNamedCadenzor)
{
    const auto description = describePlugin();
    EXPECT_EQ (description.name, "Cadenzor");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
}

TEST_F (Vst3Host, OpensInStereoAndAcceptsOnlyMatchingMonoOrStereo)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // An inactive hosted instance asks the plug-in itself.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (Vst3Host, PublishesItsParametersInOrderFollowedByTheWrappersBypass)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // VST3 needs a bypass parameter; the plug-in has none, so the wrapper appends its own.
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), ht::numPluginParameters + 1);
    EXPECT_EQ (instance->getBypassParameter(), parameters.getLast());

    for (int i = 0; i < ht::numPluginParameters; ++i)
        EXPECT_EQ (parameters[i]->getName (64), ht::publishedParameters[(size_t) i].name) << "index " << i;
}

TEST_F (Vst3Host, ReportsLatencyForEachRateItIsPreparedAt)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // The second rate checks the host hears about a latency change, not just the first value.
    for (const auto& [rate, latency] : { std::pair { 48000.0, ht::latencyAt48k }, std::pair { 44100.0, 4696 } })
    {
        instance->prepareToPlay (rate, ht::blockSize);
        EXPECT_EQ (instance->getLatencySamples(), latency) << rate;
        instance->releaseResources();
    }
}

TEST_F (Vst3Host, DefaultSettingsTurnNoiseIntoFiniteSound)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (ht::sampleRate, ht::blockSize);

    const auto output = process (*instance, ht::makeStereoNoise ((size_t) (2.0 * ht::sampleRate), 0.25f));

    for (const auto& channel : output)
    {
        EXPECT_TRUE (ht::allFinite (channel));
        EXPECT_GT (ht::rms (channel, (size_t) instance->getLatencySamples()), 0.01);
    }
}

TEST_F (Vst3Host, NeutralSettingsDelayTheInputByExactlyTheReportedLatency)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Set before prepare, as a host restoring a session does: heard from the first sample.
    setParameters (*instance, ht::neutralSettings);
    instance->prepareToPlay (ht::sampleRate, ht::blockSize);
    ASSERT_EQ (instance->getLatencySamples(), ht::latencyAt48k);

    const auto input = ht::makeStereoNoise ((size_t) ht::sampleRate, 0.5f);
    const auto output = process (*instance, input);

    for (size_t ch = 0; ch < input.size(); ++ch)
        EXPECT_LT (ht::maxDelayedError (input[ch], output[ch], ht::latencyAt48k), ht::delayTolerance) << "channel " << ch;
}

TEST_F (Vst3Host, SavedStateRestoresEveryParameterInAFreshInstance)
{
    // Values that survive the trip through plain units exactly; choices on their steps.
    static constexpr std::array<ht::Setting, 8> moved { {
        { "amount", 25.0f, 0.25f },
        { "width", 25.0f, 0.75f },
        { "warmOn", 0.0f, 0.0f },
        { "target", 0.0f, 0.0f },
        { "check", 3.0f, 1.0f },
        { "ceilMode", 1.0f, 1.0f },
        { "monoBelow", 50.0f, 0.25f },
        { "autoGain", 9.0f, 0.5f },
    } };

    auto a = createInstance();
    ASSERT_NE (a, nullptr);
    a->prepareToPlay (ht::sampleRate, ht::blockSize);
    setParameters (*a, moved);
    // A playing host hands parameter changes to the processor with the next block.
    process (*a, ht::makeStereoNoise ((size_t) ht::blockSize, 0.1f));

    juce::MemoryBlock state;
    a->getStateInformation (state);

    auto b = createInstance();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& s : moved)
        EXPECT_NEAR (parameter (*b, s.id).getValue(), s.normalised, 1.0e-6f) << s.id;

    for (int i = 0; i < ht::numPluginParameters; ++i)
        EXPECT_NEAR (b->getParameters()[i]->getValue(), a->getParameters()[i]->getValue(), 1.0e-6f)
            << ht::publishedParameters[(size_t) i].id;
}

TEST_F (Vst3Host, EditorOpensAndClosesWhileAudioKeepsRunning)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (ht::sampleRate, ht::blockSize);

    std::atomic<bool> keepRunning { true };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<bool> allFinite { true };

    std::thread audioThread ([&]
                             {
        const auto input = ht::makeStereoNoise ((size_t) ht::blockSize, 0.25f);
        while (keepRunning)
        {
            const auto output = process (*instance, input);
            if (! ht::allFinite (output[0]) || ! ht::allFinite (output[1]))
                allFinite = false;
            ++blocksProcessed;
        } });

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        if (editor != nullptr)
        {
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            EXPECT_GT (editor->getWidth(), 0);
            EXPECT_GT (editor->getHeight(), 0);
        }
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    keepRunning = false;
    audioThread.join();

    EXPECT_GT (blocksProcessed.load(), 0);
    EXPECT_TRUE (allFinite.load());
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}
