#include "editor/PageTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace cadenzor;
using namespace cadenzor::test;

TEST (ViewSettings, HostSavesFromAnotherThreadWhileThePageChangesThem)
{
    // Some hosts save on a thread of their own. Every saved blob must carry one whole text the
    // page sent, never a torn or freed one.
    CadenzorProcessor processor;
    FakePageConnection page;
    PageSession session (processor, page);

    const juce::String texts[] { R"({"snap":"A","speed":0.5})", R"({"snaps":[1,2,3],"mode":"compact","toneSpeed":2})", "" };

    std::atomic<bool> running { true };
    std::atomic<int> saves { 0 }, foreign { 0 };
    std::thread host ([&]
                      {
        while (running.load())
        {
            juce::MemoryBlock blob;
            processor.getStateInformation (blob);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
            const auto saved = xml != nullptr ? xml->getStringAttribute ("ui") : juce::String ("<no blob>");
            if (std::find (std::begin (texts), std::end (texts), saved) == std::end (texts))
                ++foreign;
            ++saves;
        } });

    for (int i = 0; i < 20000; ++i)
    {
        juce::DynamicObject::Ptr message = new juce::DynamicObject();
        message->setProperty ("t", "ui");
        message->setProperty ("data", texts[i % 3]);
        session.handleUiEvent (message.get());
    }
    while (saves.load() < 50)
        std::this_thread::yield();
    running = false;
    host.join();

    EXPECT_EQ (foreign.load(), 0);
    EXPECT_EQ (processor.uiState.get(), texts[19999 % 3]);
}

TEST (ViewSettings, BlobWithBrokenTextIsIgnoredWhole)
{
    // The view settings are the free text of a saved state. A blob whose text is not well-formed
    // UTF-8 is damaged, and must change nothing at all. The framework's readers would step over
    // the byte after a lead byte, or past the end of the blob: without the check the outcome here
    // can look the same, but AddressSanitizer reports the read beyond the blob.
    CadenzorProcessor source;
    source.uiState = "abXY";
    setRaw (source, "amount", 25.0f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    // The framework writes every character beyond ASCII as a reference, so broken text can only
    // come from damage: here a lead byte takes the place of the last letter.
    const std::string bytes (static_cast<const char*> (blob.getData()), blob.getSize());
    const auto last = bytes.find ("abXY\"");
    ASSERT_NE (last, std::string::npos);
    const auto lead = last + 3;

    struct Case
    {
        const char* what;
        std::string damaged;
    };
    auto leadBeforeQuote = bytes;
    leadBeforeQuote[lead] = '\xc3'; // it would swallow the closing quote
    auto cutInsideSequence = leadBeforeQuote.substr (0, lead + 1);
    const auto textLength = (juce::uint32) (cutInsideSequence.size() - 8);
    cutInsideSequence.replace (4, 4, reinterpret_cast<const char*> (&textLength), 4);

    for (const auto& c : { Case { "a lead byte before the closing quote", leadBeforeQuote },
                           Case { "a sequence cut off by the end of the blob", cutInsideSequence } })
    {
        CadenzorProcessor restored;
        restored.uiState = "kept";
        restored.setStateInformation (c.damaged.data(), (int) c.damaged.size());
        EXPECT_EQ (restored.uiState.get(), "kept") << c.what;
        EXPECT_EQ (getRaw (restored, "amount"), 100.0f) << c.what;
    }

    // The intact blob still restores.
    CadenzorProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (restored.uiState.get(), "abXY");
    EXPECT_EQ (getRaw (restored, "amount"), 25.0f);
}
