#include "EditorChildProcesses.h"
#include "editor/CadenzorEditor.h"
#include "editor/PageTestSupport.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace cadenzor;
using namespace cadenzor::test;

namespace
{
constexpr int pageTimeoutMs = 30000;

/** Listens on the page's side of the bridge: counts "init" and "frame" messages and keeps the
    last of each, where the test can read them back. */
constexpr const char* installPageRecorder = R"js(
(function () {
  // Before the compiled-in page has replaced the blank start page there is nothing to listen on.
  if (location.protocol !== "juce:" || document.readyState !== "complete")
    return "still loading " + location.href;
  if (typeof window.__JUCE__ !== "object" || ! window.__JUCE__.backend)
    return "no bridge";
  if (! window.__cdzTest) {
    var log = { inits: 0, frames: 0, lastInit: null, lastFrame: null };
    window.__JUCE__.backend.addEventListener ("cdzState", function (m) {
      if (m.type === "init") { log.inits++; log.lastInit = m; }
      if (m.type === "frame") { log.frames++; log.lastFrame = m; }
    });
    window.__cdzTest = log;
  }
  return JSON.stringify ({ ownPage: typeof window.__cdzStart === "function" });
})()
)js";

constexpr const char* readPageRecorder = "JSON.stringify (window.__cdzTest || null)";

juce::String sendFromPage (const juce::String& messageJson)
{
    return "window.__JUCE__.backend.emitEvent (\"cdz\", " + messageJson + "); \"sent\"";
}

/** The real editor with its WebKitGTK view in a window on the (virtual) display. */
class EditorInAWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        windowsBefore = juce::Desktop::getInstance().getNumComponents();
        processor.addListener (&host);

        editor.reset (dynamic_cast<CadenzorEditor*> (processor.createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    void TearDown() override
    {
        editor.reset();
        processor.removeListener (&host);
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = pageTimeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            pumpMessages (10);
        }
        return true;
    }

    /** Runs a script in the page; its result as text, or empty after an error or a timeout. */
    juce::String evaluate (const juce::String& script)
    {
        struct Outcome
        {
            bool done = false;
            juce::String text;
        };
        auto outcome = std::make_shared<Outcome>();
        editor->getWebView()->evaluateJavascript (script, [outcome] (juce::WebBrowserComponent::EvaluationResult r)
                                                  {
            if (const auto* value = r.getResult())
                outcome->text = value->toString();
            outcome->done = true; });
        waitFor ([outcome]
                 { return outcome->done; },
                 5000);
        return outcome->text;
    }

    /** Waits for the page to load, then listens on its side. True when the page is the real one,
        which announces itself with "ready". */
    bool listenOnThePage()
    {
        juce::String answer;
        const auto loaded = waitFor ([&]
                                     {
            answer = evaluate (installPageRecorder);
            return answer.startsWith ("{"); });
        EXPECT_TRUE (loaded) << "the page never loaded: " << answer;
        return (bool) juce::JSON::parse (answer)["ownPage"];
    }

    juce::var pageLog() { return juce::JSON::parse (evaluate (readPageRecorder)); }

    int framesOnThePage() { return (int) pageLog()["frames"]; }

    int windowsBefore = 0;
    CadenzorProcessor processor;
    HostEventLog host;
    std::unique_ptr<CadenzorEditor> editor;
};
} // namespace

TEST_F (EditorInAWindow, OpensAtItsDefaultSize)
{
    EXPECT_EQ (editor->getWidth(), 960);
    EXPECT_EQ (editor->getHeight(), 660);
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
}

TEST_F (EditorInAWindow, PageReceivesInitAndFramesAfterReady)
{
    if (listenOnThePage())
    {
        // The compiled-in page announces itself; frames follow without any help.
        EXPECT_TRUE (waitFor ([&]
                              { return framesOnThePage() > 0; }))
            << "the page never sent \"ready\"";
        EXPECT_TRUE (editor->getSession().isPageReady());
    }

    EXPECT_EQ (evaluate (sendFromPage (R"({ t: "ready" })")), "sent");
    ASSERT_TRUE (waitFor ([&]
                          { const auto log = pageLog(); return (int) log["inits"] >= 1 && (int) log["frames"] >= 3; }));

    const auto log = pageLog();
    const auto init = log["lastInit"];
    EXPECT_EQ (keysOf (init["p"]), allParameterIds());
    EXPECT_EQ ((double) init["p"]["amount"], (double) getRaw (processor, "amount"));
    EXPECT_FALSE ((bool) init["hasRef"]);

    const auto live = log["lastFrame"]["live"];
    EXPECT_EQ (keysOf (live), (std::vector<std::string> { "inSpec", "outSpec", "lufs", "lufsM", "inLufs", "tp", "punch", "glue", "mbLo", "mbHi", "clip", "side", "low", "high", "listen", "pct", "done", "louder", "rate", "w" }));
    EXPECT_EQ (live["inSpec"].size(), 31);
    EXPECT_EQ (live["outSpec"].size(), 31);
    EXPECT_EQ ((double) live["rate"], 48000.0);
    EXPECT_EQ ((int) live["w"], 960);

    // Frames keep coming, one per tick.
    const auto before = framesOnThePage();
    pumpMessages (500);
    EXPECT_GT (framesOnThePage(), before + 10);
}

// A window nobody can see costs nothing: no frames reach its page, and they come back with it.
TEST_F (EditorInAWindow, AHiddenWindowGetsNoFrames)
{
    listenOnThePage();
    evaluate (sendFromPage (R"({ t: "ready" })"));
    ASSERT_TRUE (waitFor ([&]
                          { return framesOnThePage() > 0; }));

    editor->setVisible (false);
    pumpMessages (200); // frames already on their way
    const auto framesWhileHidden = framesOnThePage();
    const auto clockWhileHidden = evaluate ("String (window.__inst.vt)");
    pumpMessages (500);
    EXPECT_EQ (framesOnThePage(), framesWhileHidden);
    EXPECT_EQ (evaluate ("String (window.__inst.vt)"), clockWhileHidden) << "the page went on drawing " << evaluate ("String (document.visibilityState)");

    editor->setVisible (true);
    EXPECT_TRUE (waitFor ([&]
                          { return framesOnThePage() > framesWhileHidden + 5; },
                          5000));
}

TEST_F (EditorInAWindow, PageResizesTheWindowAndClosingEndsItsGesturesAndItsEngine)
{
    listenOnThePage();
    evaluate (sendFromPage (R"({ t: "ready" })"));
    ASSERT_TRUE (waitFor ([&]
                          { return framesOnThePage() > 0; }));

    evaluate (sendFromPage (R"({ t: "begin", id: "amount" })"));
    ASSERT_TRUE (waitFor ([&]
                          { return editor->getSession().isGestureOpen ("amount"); }));

    evaluate (sendFromPage (R"({ t: "resize", w: 792 })"));
    ASSERT_TRUE (waitFor ([&]
                          { return editor->getWidth() == 792; }));
    EXPECT_EQ (editor->getHeight(), 544);
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (waitFor ([&]
                          { return (int) pageLog()["lastFrame"]["live"]["w"] == 792; }));

    EXPECT_FALSE (hosttest::browserEngineProcesses().empty()) << "the browser engine should run in a child process";

    host.events.clear();
    editor.reset();
    EXPECT_EQ (host.events, (std::vector<std::string> { "end amount" }));
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    // Nothing of the window outlives it: no desktop window, no browser engine.
    EXPECT_TRUE (waitFor ([&]
                          { return hosttest::browserEngineProcesses().empty(); },
                          5000));
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}

// The compiled-in page itself, in WebKitGTK: its fonts load, it says "ready" on its own, and a
// knob stepped from the page reaches the host as one complete gesture.
TEST_F (EditorInAWindow, ThePagesOwnKnobReachesTheHostAsAGesture)
{
    ASSERT_TRUE (listenOnThePage()) << "the compiled-in page should announce itself";
    ASSERT_TRUE (waitFor ([&]
                          { return framesOnThePage() > 0; }))
        << "no handshake with the page";

    const auto fonts = evaluate (R"js(
        (function () {
          var loaded = [];
          document.fonts.forEach (function (f) { if (f.status === "loaded") loaded.push (f.family.replace (/["']/g, "")); });
          return loaded.sort().join (",");
        })()
    )js");
    for (auto* family : { "Archivo", "Inter", "JetBrains Mono", "Space Grotesk" })
        EXPECT_TRUE (fonts.contains (family)) << family << " not loaded: " << fonts;

    const auto widthBefore = getRaw (processor, "width");
    host.events.clear();
    const auto stepped = evaluate (R"js(
        (function () {
          var knob = document.querySelector ('button[aria-label^="WIDTH"]');
          if (! knob) return "no knob";
          knob.focus();
          knob.dispatchEvent (new KeyboardEvent ("keydown", { key: "ArrowUp", code: "ArrowUp", bubbles: true, cancelable: true }));
          return "stepped";
        })()
    )js");
    ASSERT_EQ (stepped, "stepped");
    ASSERT_TRUE (waitFor ([&]
                          { return host.events.size() >= 3; },
                          5000));
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin width", "value width", "end width" }));
    EXPECT_NEAR (getRaw (processor, "width"), widthBefore + 1.0f, 1e-3f);
}

// What the user reads in the real web view: the typographic characters of the page (minus signs,
// middle dots, dashes, the close cross) come out exactly as written, not as mojibake.
TEST_F (EditorInAWindow, ThePageShowsItsOwnTextExactly)
{
    ASSERT_TRUE (listenOnThePage()) << "the compiled-in page should announce itself";
    ASSERT_TRUE (waitFor ([&]
                          { return framesOnThePage() > 0; }));

    // (The framework's script bridge on Linux mangles single quotes: scripts here use double ones.)
    evaluate ("document.querySelector (\"button.chip.adv\").click(); \"opened\"");
    juce::var texts;
    ASSERT_TRUE (waitFor ([&]
                          {
        texts = juce::JSON::parse (evaluate (R"js(
            (function () {
              // Code points, so the answer crosses the script bridge as plain ASCII.
              var points = function (s) { return Array.from (s).map (function (c) { return c.codePointAt (0); }); };
              var text = function (selector) { var e = document.querySelector (selector); return e ? points (e.textContent.trim()) : null; };
              var club = Array.prototype.find.call (document.querySelectorAll (".tbtn"), function (b) { return b.textContent.indexOf ("CLUB") >= 0; });
              return JSON.stringify ({ charset: document.characterSet, byline: text (".byline"), close: text ("button.close"),
                                       club: club ? points (club.querySelector (".tb-sub").textContent) : null });
            })()
        )js"));
        return texts["close"].isArray(); },
                          5000))
        << juce::JSON::toString (texts);

    const auto asText = [] (const juce::var& codePoints)
    {
        juce::String s;
        if (const auto* points = codePoints.getArray())
            for (const auto& p : *points)
                s += juce::String::charToString ((juce::juce_wchar) (int) p);
        return s;
    };
    EXPECT_EQ (texts["charset"].toString(), "UTF-8");
    EXPECT_EQ (asText (texts["byline"]), juce::String (juce::CharPointer_UTF8 ("BY VORNIK \xc2\xb7 MASTERING SUITE")));
    EXPECT_EQ (asText (texts["club"]), juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"
                                                                             "8 LUFS")));
    EXPECT_EQ (asText (texts["close"]), juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x95")));
}

// A blank window is what a user saw on a desktop without the web engine's development links: the
// page must actually be drawn, with its words. Also run with those links refused (ctest
// EditorWithRuntimeLibrariesOnly), as on such a desktop.
TEST_F (EditorInAWindow, ThePageIsDrawnWithItsWords)
{
    ASSERT_NE (editor->getWebView(), nullptr) << "no web engine: " << editor->getNoticeText();
    ASSERT_TRUE (listenOnThePage()) << "the compiled-in page should announce itself";
    ASSERT_TRUE (waitFor ([&]
                          { return framesOnThePage() > 0; }));

    juce::String shown;
    EXPECT_TRUE (waitFor ([&]
                          {
        shown.clear();
        const auto codePoints = juce::JSON::parse (evaluate (R"js(
            (function () {
              // Code points, so the answer crosses the script bridge as plain ASCII.
              return JSON.stringify (Array.from (document.body.innerText.toUpperCase()).map (function (c) { return c.codePointAt (0); }));
            })()
        )js"));
        if (const auto* points = codePoints.getArray())
            for (const auto& p : *points)
                shown += juce::String::charToString ((juce::juce_wchar) (int) p);
        return shown.contains ("MY SOUND"); },
                          5000))
        << "the page shows: " << shown;
    for (auto* words : { "MY SOUND", "CLICK TO MASTER NOW!", "WIDTH" })
        EXPECT_TRUE (shown.contains (words)) << words;
    EXPECT_TRUE (editor->getNoticeText().isEmpty());
}

namespace
{
bool webEngineIsRefused()
{
    const auto refused = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("CADENZOR_REFUSE_LIBRARIES", {}), ",", {});
    return refused.contains ("libwebkit2gtk-4.1.so.0");
}
} // namespace

// On a desktop without WebKitGTK the window says, in plain words, what to install, instead of
// staying blank; and it starts no child process for an engine that is not there. Runs where the
// engine is refused (ctest EditorWithoutWebEngine).
TEST (EditorWithoutWebEngine, SaysWhatToInstall)
{
    if (! webEngineIsRefused())
        GTEST_SKIP() << "the web engine is installed here";

    CadenzorProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> base (processor.createEditorIfNeeded());
    auto* editor = dynamic_cast<CadenzorEditor*> (base.get());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    pumpMessages (500);

    EXPECT_EQ (editor->getWebView(), nullptr);
    EXPECT_TRUE (editor->getNoticeText().contains ("sudo apt install libwebkit2gtk-4.1-0")) << editor->getNoticeText();
    EXPECT_TRUE (hosttest::browserEngineProcesses().empty());
    EXPECT_EQ (editor->getWidth(), 960);

    // For a person to look at: what such a user sees.
    juce::PNGImageFormat png;
    juce::FileOutputStream picture (juce::File::getCurrentWorkingDirectory().getChildFile ("editor-without-web-engine.png"));
    if (picture.openedOk() && picture.setPosition (0) && picture.truncate().wasOk())
        png.writeImageToStream (editor->createComponentSnapshot (editor->getLocalBounds()), picture);
}
