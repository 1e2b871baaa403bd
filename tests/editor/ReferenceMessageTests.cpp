#include "editor/PageTestSupport.h"
#include "editor/UiMessageHandler.h"
#include "reference/ReferenceFiles.h"
#include "reference/ReferenceLoader.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace cadenzor;
using namespace cadenzor::test;

namespace
{
class ReferenceMessages : public ::testing::Test
{
protected:
    ReferenceMessages() { processor.addListener (&host); }
    ~ReferenceMessages() override { processor.removeListener (&host); }

    juce::File wav (const char* name, double seconds)
    {
        return writeWav (scratch.file (name), 2, 48000.0, (int) (seconds * 48000.0), sine (440.0, 48000.0, 0.3f));
    }

    /** The one message a load sent. */
    juce::var load (const juce::File& file)
    {
        page.sent.clear();
        session.loadReferenceTrack (file);
        EXPECT_EQ (page.sent.size(), 1u) << file.getFullPathName();
        return page.sent.empty() ? juce::var() : page.last();
    }

    ScratchFolder scratch;
    CadenzorProcessor processor;
    HostEventLog host;
    FakePageConnection page;
    PageSession session { processor, page };
};
} // namespace

TEST_F (ReferenceMessages, NothingHappensWithoutAnExistingFile)
{
    for (const auto& chosen : { juce::File(), scratch.file ("missing.wav"), scratch.get() })
        session.loadReferenceTrack (chosen);

    EXPECT_TRUE (page.sent.empty());
    EXPECT_TRUE (host.events.empty());
    EXPECT_FALSE (processor.hasReferenceTrack());
}

TEST_F (ReferenceMessages, FailedLoadsSayWhyAndChangeNothing)
{
    struct Case
    {
        juce::File file;
        const char* error;
    };
    auto text = scratch.file ("notes.wav");
    text.replaceWithText ("just words");
    const Case cases[] { { wav ("short.wav", 0.5), referenceTooShortText }, { text, referenceCannotOpenText } };

    for (const auto& c : cases)
    {
        const auto message = load (c.file);
        EXPECT_EQ (keysOf (message), (std::vector<std::string> { "type", "ok", "name", "error" })) << c.error;
        EXPECT_EQ (message["type"].toString(), "ref");
        EXPECT_FALSE ((bool) message["ok"]);
        EXPECT_EQ (message["name"].toString(), "");
        EXPECT_EQ (message["error"].toString(), c.error);
    }

    EXPECT_FALSE (processor.hasReferenceTrack());
    EXPECT_EQ (processor.getReferenceHandOver().getPublished(), nullptr);
    EXPECT_TRUE (host.events.empty()); // "ref" stays off
    EXPECT_EQ (getRaw (processor, "ref"), 0.0f);
}

TEST_F (ReferenceMessages, LoadedReferenceIsSwitchedOnAndReported)
{
    const auto message = load (wav ("My Song.final.wav", 1.5));

    EXPECT_EQ (keysOf (message), (std::vector<std::string> { "type", "ok", "name", "error", UiMessageHandler::referenceLevelsField }));
    EXPECT_TRUE ((bool) message["ok"]);
    EXPECT_EQ (message["name"].toString(), "My Song.final");
    EXPECT_EQ (message["error"].toString(), "");
    ASSERT_EQ (message[UiMessageHandler::referenceLevelsField].size(), 31);
    for (int b = 0; b < 31; ++b)
        EXPECT_DOUBLE_EQ ((double) message[UiMessageHandler::referenceLevelsField][b], std::round (processor.getReferenceSpectrum()[(size_t) b] * 10.0) / 10.0);

    // One gesture, complete before the page hears of it.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin ref", "value ref", "end ref" }));
    EXPECT_EQ (getRaw (processor, "ref"), 1.0f);

    EXPECT_TRUE (processor.hasReferenceTrack());
    const auto* published = processor.getReferenceHandOver().getPublished();
    ASSERT_NE (published, nullptr);
    EXPECT_EQ (published->left.size(), 72000u); // at the rate the processor would use before a prepare

    session.handleUiEvent (pageMessage (R"({"t":"ready"})"));
    EXPECT_EQ (page.last()["refName"].toString(), "My Song.final");
    EXPECT_TRUE ((bool) page.last()["hasRef"]);
}

TEST_F (ReferenceMessages, AFailureAfterALoadKeepsTheLoadedReference)
{
    load (wav ("first.wav", 1.0));
    const auto* kept = processor.getReferenceHandOver().getPublished();
    host.events.clear();

    const auto message = load (wav ("tiny.wav", 0.2));
    EXPECT_FALSE ((bool) message["ok"]);
    EXPECT_EQ (message["name"].toString(), "first");
    EXPECT_EQ (processor.getReferenceName(), "first");
    EXPECT_EQ (processor.getReferenceHandOver().getPublished(), kept);
    EXPECT_TRUE (host.events.empty());
}

TEST_F (ReferenceMessages, LoadsResampleToThePreparedRate)
{
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    load (wav ("rate.wav", 2.0));
    EXPECT_EQ (processor.getReferenceHandOver().getPublished()->left.size(), 88200u);
}
