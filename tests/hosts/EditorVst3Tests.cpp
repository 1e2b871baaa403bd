#include "EditorChildProcesses.h"
#include "HostTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace ht = cadenzor::hosttest;

namespace
{
/** The plug-in's window as a VST3 host shows it: the editor inside the host's own window,
    sized through the plug-in's view. */
class EditorInAVst3Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, CADENZOR_VST3_PATH);
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*types.getFirst(), ht::sampleRate, ht::blockSize, error);
        ASSERT_NE (instance, nullptr) << error;

        editor.reset (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        settle();
    }

    void TearDown() override
    {
        editor.reset();
        instance.reset();
    }

    static void settle (int milliseconds = 300) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST_F (EditorInAVst3Host, OpensAtItsDefaultSizeAndKeepsItsShapeWhenTheHostResizes)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 660);
    EXPECT_TRUE (editor->isResizable());

    struct Case
    {
        int askedWidth, askedHeight;
    };
    for (const auto c : { Case { 2000, 1000 }, Case { 300, 300 }, Case { 1280, 1280 }, Case { 1000, 688 } })
    {
        editor->setSize (c.askedWidth, c.askedHeight);
        settle (100);

        const auto w = editor->getWidth(), h = editor->getHeight();
        EXPECT_GE (w, 768) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_LE (w, 1600) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_GE (h, 528) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_LE (h, 1100) << c.askedWidth << "x" << c.askedHeight;
        EXPECT_NEAR ((double) w / (double) h, 16.0 / 11.0, 0.01) << w << "x" << h;
    }
}

TEST_F (EditorInAVst3Host, ClosingLeavesNoBrowserEngineBehind)
{
    // Long enough for the web view to start its engine in a child process.
    settle (1500);
    EXPECT_FALSE (ht::browserEngineProcesses().empty());

    editor.reset();
    settle (200);
    EXPECT_TRUE (ht::browserEngineProcesses().empty());
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
}
