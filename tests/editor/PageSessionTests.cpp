#include "editor/PageTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cadenzor;
using namespace cadenzor::test;

namespace
{
const std::vector<std::string> liveFieldOrder { "inSpec", "outSpec", "lufs", "lufsM", "inLufs", "tp", "punch", "glue",
                                                "mbLo", "mbHi", "clip", "side", "low", "high", "listen", "pct",
                                                "done", "louder", "rate", "w" };

class PageSessionTest : public ::testing::Test
{
protected:
    PageSessionTest() { processor.addListener (&host); }
    ~PageSessionTest() override { processor.removeListener (&host); }

    void send (const char* json) { session.handleUiEvent (pageMessage (json)); }

    /** One tick; the frame it sent, or void. */
    juce::var tick()
    {
        const auto before = page.sent.size();
        session.timerTick();
        return page.sent.size() > before ? page.last() : juce::var();
    }

    void becomeReady()
    {
        send (R"({"t":"ready"})");
        page.sent.clear();
    }

    CadenzorProcessor processor;
    HostEventLog host;
    FakePageConnection page;
    PageSession session { processor, page };
};
} // namespace

//==============================================================================
TEST_F (PageSessionTest, NothingIsSentBeforeReadyAndAnEarlyFinishIsNeverReported)
{
    processor.handOver.listenFinished = true;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (tick().isVoid());
    EXPECT_TRUE (page.sent.empty());
    // The ticks still took the notice, so it cannot surface later.
    EXPECT_FALSE (processor.handOver.listenFinished.load());

    send (R"({"t":"ready"})");
    ASSERT_EQ (page.sent.size(), 1u);
    EXPECT_EQ (page.last()["type"].toString(), "init");

    const auto frame = tick();
    EXPECT_EQ (frame["type"].toString(), "frame");
    EXPECT_FALSE ((bool) frame["live"]["done"]);
}

TEST_F (PageSessionTest, FinishedPassIsReportedInExactlyOneFrame)
{
    becomeReady();
    processor.handOver.listenFinished = true;
    EXPECT_TRUE ((bool) tick()["live"]["done"]);
    EXPECT_FALSE ((bool) tick()["live"]["done"]);
}

TEST_F (PageSessionTest, InitCarriesEveryParameterInOrderWithViewSettingsAndReference)
{
    setRaw (processor, "amount", 25.0f);
    setRaw (processor, "target", 2.0f);
    processor.uiState = R"({"snap":"B"} and some text that is not JSON)";

    send (R"({"t":"ready"})");
    ASSERT_EQ (page.sent.size(), 1u);
    const auto init = page.last();

    EXPECT_EQ (keysOf (init), (std::vector<std::string> { "type", "p", "ui", "refName", "hasRef" }));
    EXPECT_EQ (keysOf (init["p"]), allParameterIds());
    for (const auto& id : allParameterIds())
        EXPECT_EQ ((double) init["p"][id.c_str()], (double) getRaw (processor, id.c_str())) << id;
    EXPECT_EQ ((double) init["p"]["amount"], 25.0);
    EXPECT_EQ ((double) init["p"]["target"], 2.0);
    EXPECT_EQ (init["ui"].toString(), R"({"snap":"B"} and some text that is not JSON)");
    EXPECT_EQ (init["refName"].toString(), "");
    EXPECT_FALSE ((bool) init["hasRef"]);
}

TEST_F (PageSessionTest, EveryReadyGetsAnInitAndFramesGoOn)
{
    send (R"({"t":"ready"})");
    EXPECT_FALSE (tick().isVoid());
    send (R"({"t":"ready"})");
    EXPECT_FALSE (tick().isVoid());

    std::vector<std::string> types;
    for (const auto& m : page.sent)
        types.push_back (m["type"].toString().toStdString());
    EXPECT_EQ (types, (std::vector<std::string> { "init", "frame", "init", "frame" }));
    EXPECT_TRUE (session.isPageReady());
}

TEST_F (PageSessionTest, FramesCarryTheWholeLiveObjectInOrder)
{
    page.width = 1111;
    becomeReady();
    const auto frame = tick();

    EXPECT_EQ (keysOf (frame), (std::vector<std::string> { "type", "live" })); // nothing moved yet: no "p"
    const auto live = frame["live"];
    EXPECT_EQ (keysOf (live), liveFieldOrder);

    for (const auto* spectrum : { "inSpec", "outSpec" })
    {
        ASSERT_TRUE (live[spectrum].isArray()) << spectrum;
        ASSERT_EQ (live[spectrum].size(), 31) << spectrum;
        for (const auto& value : *live[spectrum].getArray())
            EXPECT_NEAR ((double) value * 10.0, std::round ((double) value * 10.0), 1e-9) << spectrum;
    }

    // Before any audio the values are the processor's initial ones.
    EXPECT_EQ ((double) live["lufs"], -70.0);
    EXPECT_EQ ((double) live["inLufs"], -70.0);
    EXPECT_EQ ((double) live["tp"], -100.0);
    EXPECT_EQ ((double) live["side"], -40.0);
    EXPECT_EQ ((int) live["listen"], 0);
    EXPECT_TRUE (live["listen"].isInt());
    EXPECT_FALSE ((bool) live["louder"]);
    EXPECT_EQ ((int) live["w"], 1111);
}

TEST_F (PageSessionTest, FramesReportTheHostRateOr48000BeforeThePlugInIsPrepared)
{
    becomeReady();
    // A processor the host has not prepared has no rate yet.
    for (const auto& [hostRate, reported] : { std::pair { 0.0, 48000.0 }, std::pair { 44100.0, 44100.0 }, std::pair { 96000.0, 96000.0 } })
    {
        processor.setRateAndBufferSizeDetails (hostRate, 512);
        EXPECT_EQ ((double) tick()["live"]["rate"], reported) << hostRate;
    }
}

TEST_F (PageSessionTest, RoundedArraysRoundHalvesAwayFromZero)
{
    BandLevels levels {};
    levels[0] = -12.25;
    levels[1] = 0.05;
    levels[2] = -0.05;
    levels[3] = 3.14159;
    levels[30] = -200.0;
    const auto rounded = FramePublisher::toRoundedArray (levels);

    ASSERT_EQ (rounded.size(), 31);
    EXPECT_DOUBLE_EQ ((double) rounded[0], -12.3);
    EXPECT_DOUBLE_EQ ((double) rounded[1], 0.1);
    EXPECT_DOUBLE_EQ ((double) rounded[2], -0.1);
    EXPECT_DOUBLE_EQ ((double) rounded[3], 3.1);
    EXPECT_DOUBLE_EQ ((double) rounded[30], -200.0);
}

//==============================================================================
TEST_F (PageSessionTest, ChangesMadeOutsideThePageAreSentOnce)
{
    setRaw (processor, "amount", 50.0f);
    becomeReady();
    EXPECT_FALSE (tick().hasProperty ("p")); // "init" has just told the page everything

    setRaw (processor, "amount", 50.00005f);
    EXPECT_FALSE (tick().hasProperty ("p")); // within 1e-4: not worth sending

    setRaw (processor, "amount", 50.2f);
    setRaw (processor, "tilt", -1.5f);
    const auto frame = tick();
    EXPECT_EQ (keysOf (frame), (std::vector<std::string> { "type", "live", "p" }));
    EXPECT_EQ (keysOf (frame["p"]), (std::vector<std::string> { "amount", "tilt" }));
    EXPECT_NEAR ((double) frame["p"]["amount"], 50.2, 1e-5);
    EXPECT_EQ ((double) frame["p"]["tilt"], -1.5);

    EXPECT_FALSE (tick().hasProperty ("p"));
}

TEST_F (PageSessionTest, ValuesThePageIsMovingAreNotEchoedThenOrLater)
{
    becomeReady();
    tick();

    send (R"({"t":"begin","id":"width"})");
    setRaw (processor, "width", 20.0f); // the host's automation fights the page's drag
    EXPECT_FALSE (tick().hasProperty ("p"));
    send (R"({"t":"set","id":"width","v":10})");
    EXPECT_FALSE (tick().hasProperty ("p"));
    send (R"({"t":"end","id":"width"})");
    EXPECT_FALSE (tick().hasProperty ("p"));

    setRaw (processor, "width", 30.0f);
    const auto frame = tick();
    EXPECT_EQ (keysOf (frame["p"]), (std::vector<std::string> { "width" }));
}

TEST_F (PageSessionTest, TruePeakHoldFallsSlowlyAndRisesAtOnce)
{
    constexpr double rate = 48000.0;
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);
    setNeutral (processor);
    becomeReady();

    // Silence publishes the floor, and the hold never goes below it.
    EXPECT_EQ ((double) tick()["live"]["tp"], -100.0);
    EXPECT_EQ ((double) tick()["live"]["tp"], -100.0);

    const auto playSine = [&] (float level)
    {
        juce::AudioBuffer<float> tone (2, (int) (0.3 * rate));
        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                tone.setSample (ch, i, level * (float) std::sin (0.05 * i));
        processInBlocks (processor, tone, 512);
    };

    playSine (0.05f);
    const auto quietPeak = (double) tick()["live"]["tp"];
    EXPECT_GT (quietPeak, -40.0);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR ((double) tick()["live"]["tp"], quietPeak - 0.08 * k, 1e-9) << k;

    playSine (0.2f);
    const auto louderPeak = (double) tick()["live"]["tp"];
    EXPECT_NEAR (louderPeak - quietPeak, 20.0 * std::log10 (4.0), 0.5);
}

//==============================================================================
// A window nobody can see costs nothing; what the page missed meanwhile reaches it when it shows.
TEST_F (PageSessionTest, AHiddenPageGetsNoFramesAndCatchesUpWhenItShows)
{
    becomeReady();
    tick();

    page.showing = false;
    processor.handOver.listenFinished = true;
    setRaw (processor, "amount", 42.0f);
    for (int i = 0; i < 100; ++i)
        session.timerTick();
    // Only the news that it is out of sight, once.
    ASSERT_EQ (page.sent.size(), 2u);
    EXPECT_EQ (juce::JSON::toString (page.last(), true), R"({"type": "visibility", "shown": false})");
    EXPECT_TRUE (processor.handOver.listenFinished.load()) << "the finished pass should wait for the page";

    page.showing = true;
    session.timerTick();
    ASSERT_EQ (page.sent.size(), 4u);
    EXPECT_EQ (juce::JSON::toString (page.sent[2], true), R"({"type": "visibility", "shown": true})");
    const auto frame = page.last();
    EXPECT_TRUE ((bool) frame["live"]["done"]);
    EXPECT_EQ (keysOf (frame["p"]), (std::vector<std::string> { "amount" }));
    EXPECT_EQ ((double) frame["p"]["amount"], 42.0);
}

// With the transport stopped every frame says the same: after a second of them the page gets one
// a quarter second, and anything new goes out on its own tick again.
TEST_F (PageSessionTest, StillFramesThinOutAndAnyChangeIsSentAtOnce)
{
    constexpr double rate = 48000.0;
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);
    setNeutral (processor);
    becomeReady();

    const auto sentOver = [&] (int ticks)
    {
        const auto before = page.sent.size();
        for (int i = 0; i < ticks; ++i)
            session.timerTick();
        return (int) (page.sent.size() - before);
    };
    // The first tick, then 60 repeats at the full rate, then one in 15.
    EXPECT_EQ (sentOver (61), 61);
    EXPECT_EQ (sentOver (150), 10);

    const auto changes = std::vector<std::pair<const char*, std::function<void()>>> {
        { "a parameter moved by the host", [&]
          { setRaw (processor, "width", 12.0f); } },
        { "a listening pass finished", [&]
          { processor.handOver.listenFinished = true; } },
        { "audio played", [&]
          {
              juce::AudioBuffer<float> tone (2, 4096);
              for (int i = 0; i < tone.getNumSamples(); ++i)
                  for (int ch = 0; ch < 2; ++ch)
                      tone.setSample (ch, i, 0.1f * (float) std::sin (0.03 * i));
              processInBlocks (processor, tone, 512);
          } },
    };
    for (const auto& [what, change] : changes)
    {
        sentOver (300);
        ASSERT_EQ (sentOver (15), 1) << "still before " << what;
        change();
        const auto frame = tick();
        EXPECT_FALSE (frame.isVoid()) << what;
    }
}

//==============================================================================
TEST (PageGestures, ReachTheHostAsCompleteGestures)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> messages;
        std::vector<std::string> hostSees;
    };
    const Case cases[] {
        { "begin twice, end once", { R"({"t":"begin","id":"amount"})", R"({"t":"begin","id":"amount"})", R"({"t":"end","id":"amount"})" }, { "begin amount", "end amount" } },
        { "end without begin", { R"({"t":"end","id":"amount"})" }, {} },
        { "a lone set", { R"({"t":"set","id":"amount","v":40})" }, { "begin amount", "value amount", "end amount" } },
        { "sets inside a gesture",
          { R"({"t":"begin","id":"amount"})", R"({"t":"set","id":"amount","v":40})", R"({"t":"set","id":"amount","v":41})", R"({"t":"end","id":"amount"})" },
          { "begin amount", "value amount", "value amount", "end amount" } },
        { "gestures on two knobs",
          { R"({"t":"begin","id":"amount"})", R"({"t":"begin","id":"width"})", R"({"t":"end","id":"amount"})", R"({"t":"end","id":"width"})" },
          { "begin amount", "begin width", "end amount", "end width" } },
        { "an id that names no parameter",
          { R"({"t":"begin","id":"volume"})", R"({"t":"set","id":"volume","v":3})", R"({"t":"end","id":"volume"})", R"({"t":"set","id":"Amount","v":3})" },
          {} },
    };

    for (const auto& c : cases)
    {
        CadenzorProcessor processor;
        HostEventLog host;
        processor.addListener (&host);
        FakePageConnection page;
        PageSession session (processor, page);

        for (const auto* json : c.messages)
            session.handleUiEvent (pageMessage (json));

        EXPECT_EQ (host.events, c.hostSees) << c.what;
        EXPECT_TRUE (page.sent.empty()) << c.what;
        processor.removeListener (&host);
    }
}

TEST_F (PageSessionTest, ClosingEndsEveryGestureThePageLeftOpen)
{
    send (R"({"t":"begin","id":"amount"})");
    send (R"({"t":"begin","id":"air"})");
    send (R"({"t":"end","id":"air"})");
    send (R"({"t":"begin","id":"width"})");
    host.events.clear();

    session.endOpenGestures();
    EXPECT_EQ (host.events, (std::vector<std::string> { "end amount", "end width" }));
    EXPECT_FALSE (session.isGestureOpen ("amount"));

    host.events.clear();
    session.endOpenGestures();
    EXPECT_TRUE (host.events.empty());
}

TEST_F (PageSessionTest, SetValuesAreSnappedAndLimitedByEachParameter)
{
    struct Case
    {
        const char* json;
        const char* id;
        float before, expected;
    };
    const Case cases[] {
        { R"({"t":"set","id":"amount"})", "amount", 60.0f, 0.0f }, // no "v": the limited 0
        { R"({"t":"set","id":"amount","v":"no number"})", "amount", 60.0f, 0.0f },
        { R"({"t":"set","id":"amount","v":"42.5"})", "amount", 60.0f, 42.5f }, // a number in a string is a number
        { R"({"t":"set","id":"amount","v":150})", "amount", 60.0f, 100.0f },
        { R"({"t":"set","id":"autoGain"})", "autoGain", 6.0f, 0.0f },
        { R"({"t":"set","id":"autoGain","v":-1e300})", "autoGain", 6.0f, -12.0f },
        { R"({"t":"set","id":"autoGain","v":55})", "autoGain", 6.0f, 30.0f },
        { R"({"t":"set","id":"target","v":2})", "target", 1.0f, 2.0f }, // the third choice
        { R"({"t":"set","id":"target","v":7})", "target", 1.0f, 2.0f },
        { R"({"t":"set","id":"check","v":1.4})", "check", 3.0f, 1.0f },
        { R"({"t":"set","id":"ref","v":0.7})", "ref", 0.0f, 1.0f },
        { R"({"t":"set","id":"ref","v":true})", "ref", 0.0f, 1.0f },
        { R"({"t":"set","id":"monoBelow","v":-5})", "monoBelow", 100.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        setRaw (processor, c.id, c.before);
        send (c.json);
        EXPECT_NEAR (getRaw (processor, c.id), c.expected, 1e-4f) << c.json;
    }

    // Beyond what JSON spells: infinity counts as no number.
    juce::DynamicObject::Ptr infinite = new juce::DynamicObject();
    infinite->setProperty ("t", "set");
    infinite->setProperty ("id", "width");
    infinite->setProperty ("v", std::numeric_limits<double>::infinity());
    setRaw (processor, "width", 20.0f);
    session.handleUiEvent (infinite.get());
    EXPECT_EQ (getRaw (processor, "width"), 0.0f);
}

TEST_F (PageSessionTest, ThePagesOwnSetIsNotSentBack)
{
    becomeReady();
    tick();
    send (R"({"t":"set","id":"amount","v":33})");
    send (R"({"t":"set","id":"target","v":0})");
    EXPECT_FALSE (tick().hasProperty ("p"));
}

//==============================================================================
TEST_F (PageSessionTest, ResizeKeepsTheDesignShapeWithinTheLimits)
{
    struct Case
    {
        const char* json;
        int width, height;
    };
    const Case cases[] {
        { R"({"t":"resize","w":792})", 792, 544 },
        { R"({"t":"resize","w":776})", 776, 534 },
        { R"({"t":"resize","w":1000})", 1000, 688 },
        { R"({"t":"resize","w":5000})", 1600, 1100 },
        { R"({"t":"resize","w":1e15})", 1600, 1100 },
        { R"({"t":"resize","w":-3})", 768, 528 },
        { R"({"t":"resize","w":100})", 768, 528 },
        { R"({"t":"resize"})", 768, 528 },
        { R"({"t":"resize","w":"wide"})", 768, 528 },
        { R"({"t":"resize","w":"1280"})", 1280, 880 },
        { R"({"t":"resize","w":1000.9})", 1000, 688 },
    };

    for (const auto& c : cases)
    {
        page.width = page.height = 0;
        send (c.json);
        EXPECT_EQ (page.width, c.width) << c.json;
        EXPECT_EQ (page.height, c.height) << c.json;
    }
    EXPECT_TRUE (page.sent.empty());
}

TEST_F (PageSessionTest, ListeningRequestsViewSettingsAndTheDialog)
{
    send (R"({"t":"master"})");
    EXPECT_TRUE (processor.handOver.listenStartRequest.load());
    EXPECT_FALSE (processor.handOver.listenCancelRequest.load());
    send (R"({"t":"cancel"})");
    EXPECT_TRUE (processor.handOver.listenCancelRequest.load());

    send (R"({"t":"ui","data":"{\"snaps\":[1,2],\"mode\":\"x\"}"})");
    EXPECT_EQ (processor.uiState.get(), R"({"snaps":[1,2],"mode":"x"})");
    send (R"({"t":"ui"})");
    EXPECT_TRUE (processor.uiState.isEmpty());

    send (R"({"t":"loadRef"})");
    send (R"({"t":"loadRef"})");
    EXPECT_EQ (page.choosersOpened, 2);

    EXPECT_TRUE (page.sent.empty()); // none of these is answered
    EXPECT_TRUE (host.events.empty());
}

TEST_F (PageSessionTest, UnknownAndMalformedMessagesDoNothing)
{
    processor.uiState = "kept";
    const juce::var notObjects[] { juce::var(), juce::var ("ready"), juce::var (42), juce::var (juce::Array<juce::var> { "ready" }) };
    for (const auto& m : notObjects)
        session.handleUiEvent (m);

    for (const auto* json : { R"({})", R"({"t":""})", R"({"t":"READY"})", R"({"t":" ready"})", R"({"type":"ready"})",
                              R"({"t":"frame"})", R"({"t":"init"})", R"({"t":42})", R"({"t":["ready"]})", R"({"t":"begin"})",
                              R"({"t":"set","id":""})", R"({"t":"end","id":{}})" })
        send (json);

    EXPECT_FALSE (session.isPageReady());
    EXPECT_TRUE (page.sent.empty());
    EXPECT_TRUE (host.events.empty());
    EXPECT_EQ (page.resizes, 0);
    EXPECT_EQ (page.choosersOpened, 0);
    EXPECT_FALSE (processor.handOver.listenStartRequest.load());
    EXPECT_EQ (processor.uiState.get(), "kept");
    EXPECT_TRUE (tick().isVoid());
}
