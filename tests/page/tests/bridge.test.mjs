// The page against a stand-in for the plug-in: handshake, parameters both ways, gestures,
// "Click To Master Now!" on the listening pass, undo, the reference button, live texts and the
// resize grip.
import { test, describe, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import {
    startServer, launch, openPage, frames, painted, deliver, sent, clearSent, setState, centre, text,
    liveFrame, initMessage, flatSpec, PARAMS, referenceMessage } from "../lib/harness.mjs";

const SIG_IDS = ["amount", "loudness", "lowEnd", "width", "air", "tW", "tA", "tC", "tG", "tO"];
const MASTER_BUTTON = ".im-btn";

let server, browser;
before (async () =>
{
    server = await startServer();
    browser = await launch();
});
after (async () =>
{
    await browser?.close();
    await server?.close();
});

// A fresh page per test, initialised like the editor does, with the handshake already cleared.
let page, context, problems;
async function fresh (init = initMessage(), size = {})
{
    ({ page, context, problems } = await openPage (browser, server, size));
    await deliver (page, init);
    await frames (page);
    await clearSent (page);
}
afterEach (async () =>
{
    assert.deepEqual (problems, [], "page reported errors");
    await context?.close();
});

const byType = (list, t) => list.filter ((m) => m.t === t);
const state = (keys) => page.evaluate ((ks) => Object.fromEntries (ks.map ((k) => [k, __inst.state[k]])), keys);

describe ("handshake", () =>
{
    test ("the page says ready once, after its fonts have loaded, and asks for nothing else", async () =>
    {
        let foreign;
        ({ page, context, problems, foreign } = await openPage (browser, server));
        await page.waitForTimeout (400);
        assert.deepEqual (foreign, [], "requests that left the plug-in's own resources");
        const emitted = await page.evaluate (() => window.__mock.emitted);
        const readies = emitted.filter ((e) => e.object.t === "ready");
        assert.equal (readies.length, 1);
        assert.equal (readies[0].eventId, "cdz");
        assert.equal (readies[0].fontsLoaded, true);
        assert.equal (await page.evaluate (() => window.__mock.listenerCount ("cdzState")), 1);
        const own = server.requests.filter ((r) => r !== "/favicon.ico");
        assert.ok (own.every ((r) => r === "/" || /^\/fonts\/[A-Za-z]+\.ttf$/.test (r)), own.join (", "));
    });

    test ("init applies parameters and view settings without echoing them", async () =>
    {
        ({ page, context, problems } = await openPage (browser, server));
        await clearSent (page);
        const cases = [
            { name: "a ui text that is not JSON is ignored, its parameters still apply",
              init: initMessage ({ ui: "{not json", p: { ...PARAMS, check: 2, width: 12, target: 0 } }),
              expect: { trans: "phone", width: 12, target: "club", mode: "horizon" }, pressed: "PHONE" },
            { name: "an unknown choice index falls back to the first entry",
              init: initMessage ({ p: { check: 7 } }),
              expect: { trans: "off", width: 12 }, pressed: null },
            { name: "view settings come back, parameters win over them",
              init: initMessage ({ ui: JSON.stringify ({ mode: "terrain", speed: 0.5, snap: "C", snaps: { A: { amount: 40 } }, amount: 10 }),
                                   p: { amount: 80 } }),
              expect: { mode: "terrain", speed: 0.5, snap: "C", amount: 80 }, pressed: null },
            { name: "a missing p changes no control",
              init: { type: "init", ui: "", refName: "", hasRef: false },
              expect: { amount: 80, trans: "off" }, pressed: null }
        ];
        for (const c of cases)
        {
            await deliver (page, c.init);
            await frames (page);
            assert.deepEqual (await state (Object.keys (c.expect)), c.expect, c.name);
            const lit = await page.evaluate (() =>
                [...document.querySelectorAll (".controlbar .chip")].filter ((b) => /^(MONO|PHONE|CLUB)$/.test (b.textContent.trim())
                    && b.getAttribute ("aria-pressed") === "true").map ((b) => b.textContent.trim()));
            assert.deepEqual (lit, c.pressed ? [c.pressed] : [], c.name);
        }
        assert.deepEqual (await sent (page), [], "incoming values are not sent back");
    });

    test ("messages of other types and frames without a listening pass leave the controls alone", async () =>
    {
        await fresh();
        await deliver (page, { type: "bogus", p: { amount: 3 } });
        await deliver (page, liveFrame());
        await frames (page);
        assert.deepEqual (await state (["amount", "status"]), { amount: 100, status: "ready" });
        assert.deepEqual (await sent (page), []);
    });
});

describe ("parameters from the page", () =>
{
    test ("a keyboard step on WIDTH sends exactly one set and no gesture", async () =>
    {
        await fresh();
        await page.focus ('button[aria-label^="WIDTH"]');
        await page.keyboard.press ("ArrowUp");
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "width", v: 1 }]);
        assert.equal (await page.locator (".kunit", { has: page.locator ('button[aria-label^="WIDTH"]') }).locator (".kvalue").textContent(), "+1%");
    });

    test ("a drag on MY SOUND is one gesture, and the host's echo does not move the knob", async () =>
    {
        await fresh();
        const c = await centre (page, 'button[aria-label^="My Sound"]');
        await page.mouse.move (c.x, c.y);
        await page.mouse.down();
        for (let dy = 8; dy <= 32; dy += 8)
        {
            await page.mouse.move (c.x, c.y + dy);
            await frames (page, 1);
        }
        await deliver (page, liveFrame ({}, { amount: 50 }));
        await frames (page);
        const during = await state (["amount"]);
        await page.mouse.move (c.x, c.y + 48);
        await page.mouse.up();
        await frames (page);

        assert.deepEqual (during, { amount: 80 });
        const msgs = await sent (page);
        assert.deepEqual (msgs[0], { t: "begin", id: "amount" });
        assert.deepEqual (msgs[msgs.length - 1], { t: "end", id: "amount" });
        const sets = msgs.slice (1, -1);
        assert.ok (sets.length >= 4 && sets.every ((m) => m.t === "set" && m.id === "amount"), JSON.stringify (msgs));
        assert.equal (sets[sets.length - 1].v, 70);
        assert.equal (await text (page, ".k-big .kvalue"), "70%");
    });

    test ("stage switches, choices and toggles map to their parameters", async () =>
    {
        await fresh();
        const clicks = [
            ['button[aria-label="Bypass Glue"]', { t: "set", id: "glueOn", v: 0 }],
            ['.tbtn:has-text("CLUB")', { t: "set", id: "target", v: 0 }],
            ['.chip:has-text("A · ORIGINAL")', { t: "set", id: "ab", v: 0 }],
            ['.chip:has-text("LEVEL-MATCHED")', { t: "set", id: "lm", v: 0 }],
            ['.chip:has-text("Δ DELTA")', { t: "set", id: "delta", v: 1 }],
            ['.controlbar .chip:text-is("CLUB")', { t: "set", id: "check", v: 3 }],
            ['.controlbar .chip:text-is("CLUB")', { t: "set", id: "check", v: 0 }]
        ];
        for (const [selector, expected] of clicks)
        {
            await clearSent (page);
            await page.click (selector);
            await frames (page);
            assert.deepEqual (await sent (page), [expected], selector);
        }
    });

    test ("view settings go out as one ui text", async () =>
    {
        await fresh();
        await page.click ('.viz-modes .mchip:has-text("TERRAIN")');
        await page.click ('button[aria-label="Tone analyser half speed"]');
        await frames (page);
        const ui = byType (await sent (page), "ui").map ((m) => JSON.parse (m.data));
        assert.deepEqual (ui, [
            { snaps: {}, snap: "A", mode: "terrain", speed: 1 },
            { snaps: {}, snap: "A", mode: "terrain", speed: 1, toneSpeed: 0.5 }
        ]);
        assert.deepEqual (byType (await sent (page), "set"), []);
    });
});

describe ("Click To Master Now!", () =>
{
    test ("switches every stage on and selects B before asking for the pass", async () =>
    {
        await fresh (initMessage ({ p: { ...PARAMS, ab: 0, glueOn: 0 } }));
        await page.click (MASTER_BUTTON);
        await frames (page);
        assert.deepEqual (await sent (page), [
            { t: "set", id: "glueOn", v: 1 },
            { t: "set", id: "ab", v: 1 },
            { t: "master" }
        ]);
    });

    test ("the listening flow runs from waiting through analysing to the glide and MASTER APPLIED", async () =>
    {
        await fresh (initMessage ({ p: { ...PARAMS, amount: 40, width: 20 } }));
        await page.click (MASTER_BUTTON);
        await frames (page);
        await clearSent (page);

        const look = () => page.evaluate (() => ({
            chip: document.querySelector (".sc-value").textContent,
            aria: document.querySelector (".im-btn").getAttribute ("aria-label"),
            line: document.querySelector (".im-status").textContent,
            fill: document.querySelector (".im-fill") ? document.querySelector (".im-fill").style.width : null
        }));

        // Readings from before the plug-in took the request say nothing about this pass.
        await deliver (page, liveFrame ({ listen: 0 }));
        await frames (page);
        assert.deepEqual (await look(), { chip: "WAITING FOR AUDIO", aria: "Waiting for audio. Press play in your DAW.",
                                          line: "WAITING FOR AUDIO…", fill: null });

        await deliver (page, liveFrame ({ listen: 1 }));
        await deliver (page, liveFrame ({ listen: 2, pct: 0.25 }));
        await frames (page);
        assert.deepEqual (await look(), { chip: "LISTENING", aria: "Listening, 25 percent", line: "", fill: "25%" });
        await page.evaluate (() => { document.querySelector (".im-fill").__probe = 1; });
        await deliver (page, liveFrame ({ listen: 2, pct: 0.5 }));
        await frames (page);
        assert.equal ((await look()).fill, "50%");
        assert.equal (await page.evaluate (() => document.querySelector (".im-fill").__probe), 1, "the fill is patched, not rebuilt");
        assert.equal (await page.evaluate (() => document.querySelector (".im-fill").getAnimations()[0]?.playState), "running");
        assert.deepEqual (await sent (page), []);

        await deliver (page, liveFrame ({ listen: 3, pct: 1, done: true }));
        await deliver (page, liveFrame ({ listen: 3, pct: 1 }));
        await page.waitForFunction (() => __inst.state.status === "sent", null, { timeout: 3000 });
        await frames (page);

        const msgs = await sent (page);
        assert.deepEqual (byType (msgs, "begin").map ((m) => m.id), SIG_IDS);
        assert.deepEqual (byType (msgs, "end").map ((m) => m.id), SIG_IDS);
        assert.ok (msgs.slice (0, 10).every ((m) => m.t === "begin") && msgs.slice (-10).every ((m) => m.t === "end"));
        const widths = byType (msgs, "set").filter ((m) => m.id === "width").map ((m) => m.v);
        assert.ok (widths.length >= 3, "the glide takes several frames");
        // Changes under 1e-6 are not sent, so the last step may stop a hair short of 0.
        assert.ok (widths.every ((v, i) => i === 0 || v < widths[i - 1]) && Math.abs (widths[widths.length - 1]) < 1e-6, widths.join (" "));
        assert.deepEqual (await state (["amount", "width", "canUndo"]), { amount: 100, width: 0, canUndo: true });
        assert.deepEqual (await look(), { chip: "SENT", aria: "Click to master now", line: "MASTER APPLIED", fill: null });

        await page.keyboard.press ("Tab");
        await page.focus ('button[aria-label^="AIR"]');
        await page.keyboard.press ("ArrowUp");
        await frames (page);
        assert.equal ((await look()).line, "MASTER APPLIED · TWEAKED BY HAND");
    });

    test ("a stale finished reading right after a new request starts no glide", async () =>
    {
        await fresh();
        await page.click (MASTER_BUTTON);
        await deliver (page, liveFrame ({ listen: 3, pct: 1 }));
        await frames (page, 4);
        const msgs = await sent (page);
        assert.deepEqual (byType (msgs, "begin"), []);
        assert.equal ((await state (["status"])).status, "waiting");
    });

    test ("a second click while waiting cancels and restores what the click changed", async () =>
    {
        await fresh (initMessage ({ p: { ...PARAMS, ab: 0, mbOn: 0 } }));
        await page.click (MASTER_BUTTON);
        await frames (page);
        await clearSent (page);
        await page.click (MASTER_BUTTON);
        await frames (page);
        assert.deepEqual (await sent (page), [
            { t: "cancel" },
            { t: "set", id: "mbOn", v: 0 },
            { t: "set", id: "ab", v: 0 }
        ]);
        assert.deepEqual (await state (["status", "canUndo"]), { status: "ready", canUndo: false });
    });

    test ("UNDO while the pass waits or listens ends it with the same cancel and restores the values", async () =>
    {
        const cases = [
            { name: "before the plug-in took the request", frames: [], status: "waiting" },
            { name: "waiting for audio", frames: [{ listen: 1 }], status: "waiting" },
            { name: "listening", frames: [{ listen: 1 }, { listen: 2, pct: 0.4 }], status: "analyzing" }
        ];
        for (const c of cases)
        {
            await fresh (initMessage ({ p: { ...PARAMS, ab: 0, mbOn: 0 } }));
            await page.click (MASTER_BUTTON);
            for (const live of c.frames) await deliver (page, liveFrame (live));
            await frames (page);
            assert.equal ((await state (["status"])).status, c.status, c.name);
            await clearSent (page);

            await page.click (".undo");
            await frames (page);
            assert.deepEqual (await sent (page), [
                { t: "cancel" },
                { t: "set", id: "mbOn", v: 0 },
                { t: "set", id: "ab", v: 0 }
            ], c.name);
            assert.deepEqual (await state (["status", "canUndo"]), { status: "ready", canUndo: false }, c.name);
            assert.deepEqual (await page.evaluate (() => ({
                chip: document.querySelector (".sc-value").textContent,
                fill: !! document.querySelector (".im-fill"),
                scan: __inst.scan
            })), { chip: "READY", fill: false, scan: null }, c.name);
            assert.deepEqual (problems, [], c.name);
            await context.close();
            context = null;
        }
    });

    test ("readings of a pass the page ended start no glide, and the next pass is followed from its own", async () =>
    {
        // Each step is a click or a frame's [listen, pct, done]; a finish also carries the fitted
        // gain, as the plug-in's frames do. "ends" is what the page shows after the last step.
        const cases = [
            { name: "the pass finishes before UNDO's cancel lands",
              steps: [[1], [2, 0.9], "undo", [2, 0.95], [3, 1, true], [3, 1], [0, 1]],
              ends: { status: "ready" }, glide: false },
            { name: "a new request goes out before the plug-in reports itself idle",
              steps: [[1], [2, 0.9], "undo", "master", [2, 0.95], [3, 1, true], [0, 1], [1, 0], [2, 0.01]],
              ends: { status: "analyzing", listenPct: 1 }, glide: false },
            { name: "the new pass is first seen listening, its count started again",
              steps: [[2, 0.6], "undo", "master", [2, 0.62], [3, 1, true], [2, 0.03]],
              ends: { status: "analyzing", listenPct: 3 }, glide: false },
            { name: "the new pass's own finish starts the glide",
              steps: [[2, 0.6], "undo", "master", [3, 1, true], [2, 0.03], [3, 1, true]],
              ends: { status: "sent", listenPct: 100 }, glide: true },
            { name: "a second click while waiting ends the pass the same way",
              steps: [[1], "master", [1], [3, 1, true], "master", [1], [2, 0.2]],
              ends: { status: "analyzing", listenPct: 20 }, glide: false }
        ];
        for (const c of cases)
        {
            await fresh (initMessage ({ p: { ...PARAMS, amount: 40 } }));
            await page.click (MASTER_BUTTON);
            for (const step of c.steps)
            {
                if (step === "undo") await page.click (".undo");
                else if (step === "master") await page.click (MASTER_BUTTON);
                else await deliver (page, liveFrame ({ listen: step[0], pct: step[1], done: step[2] === true },
                                                     step[0] === 3 ? { autoGain: 4.5 } : undefined));
            }
            if (c.glide) await page.waitForFunction (() => __inst.state.status === "sent", null, { timeout: 3000 });
            await frames (page);
            const shown = await page.evaluate (() => ({ status: __inst.state.status, listenPct: __inst.state.listenPct }));
            assert.deepEqual (shown, { ...shown, ...c.ends }, c.name);
            const msgs = await sent (page);
            assert.deepEqual (byType (msgs, "begin").map ((m) => m.id), c.glide ? SIG_IDS : [], c.name);
            if (! c.glide)
            {
                assert.equal (await page.evaluate (() => __inst.anim), null, c.name);
                assert.deepEqual (byType (msgs, "set").filter ((m) => m.id === "amount"), [], c.name + ": no knob moved");
            }
            assert.deepEqual (problems, [], c.name);
            await context.close();
            context = null;
        }
    });

    test ("UNDO after a finished pass sends the previous autoGain and match", async () =>
    {
        await fresh (initMessage ({ p: { ...PARAMS, amount: 60, autoGain: -3.2, match: 40 } }));
        await page.click (MASTER_BUTTON);
        await deliver (page, liveFrame ({ listen: 1 }));
        await deliver (page, liveFrame ({ listen: 2, pct: 0.9 }));
        await deliver (page, liveFrame ({ listen: 3, pct: 1, done: true }, { autoGain: 1.5, match: 100 }));
        await page.waitForFunction (() => __inst.state.status === "sent", null, { timeout: 3000 });
        await frames (page);
        assert.equal (await page.evaluate (() => document.querySelector (".undo").classList.contains ("active")), true);
        await clearSent (page);

        await page.click (".undo");
        await frames (page);
        const sets = byType (await sent (page), "set");
        assert.deepEqual (sets, [
            { t: "set", id: "amount", v: 60 },
            { t: "set", id: "match", v: 40 },
            { t: "set", id: "autoGain", v: -3.2 }
        ]);
        assert.deepEqual (await state (["status", "canUndo"]), { status: "ready", canUndo: false });
        assert.equal (await page.evaluate (() => document.querySelector (".undo").classList.contains ("active")), false);

        await clearSent (page);
        await page.click (".undo", { force: true });
        await frames (page);
        assert.deepEqual (await sent (page), [], "nothing left to undo");
    });
});

describe ("reference track", () =>
{
    test ("the button asks for a file until a loaded reference is reported", async () =>
    {
        await fresh();
        const refButton = '.chip:has-text("REF TRACK")';
        await page.click (refButton);
        await page.click (refButton);
        await deliver (page, { type: "ref", ok: false, name: "", error: "That file is too short." });
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "loadRef" }, { t: "loadRef" }]);
        assert.equal ((await state (["ref"])).ref, false);
        assert.ok (! (await page.textContent ("#app")).includes ("too short"), "errors are not shown");

        await clearSent (page);
        await deliver (page, referenceMessage ("Night Drive", new Array (31).fill (-18)));
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 1 }]);
        assert.match (await text (page, ".legend"), /Reference track/);

        await clearSent (page);
        await page.click (refButton);
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 0 }]);
    });

    test ("a reference switched on in a saved project shows as off until a file is loaded", async () =>
    {
        await fresh (initMessage ({ p: { ...PARAMS, ref: 1 }, hasRef: false, refName: "" }));
        const refButton = '.chip:has-text("REF TRACK")';
        const look = () => page.evaluate (() =>
        {
            const chip = [...document.querySelectorAll (".controlbar .chip")].find ((b) => b.textContent.trim() === "REF TRACK");
            const cv = __inst.cv.tone;
            const px = cv.getContext ("2d").getImageData (0, 0, cv.width, cv.height).data;
            // The reference curve is the one cool colour on the panel.
            let cool = 0;
            for (let i = 0; i < px.length; i += 4) if (px[i + 2] - px[i] > 24) cool++;
            return {
                lit: chip.classList.contains ("lit"), pressed: chip.getAttribute ("aria-pressed"),
                legend: [...document.querySelectorAll (".legend .lg")].some ((e) => e.textContent.includes ("Reference")),
                smart: document.querySelector (".smart-text").textContent.startsWith ("Reference on"),
                curve: cool > 0
            };
        });
        const off = { lit: false, pressed: "false", legend: false, smart: false, curve: false };
        const on = { lit: true, pressed: "true", legend: true, smart: true, curve: true };

        await painted (page);
        assert.deepEqual (await look(), off);
        assert.equal ((await state (["ref"])).ref, true, "the saved switch itself is kept");
        assert.deepEqual (await sent (page), [], "opening the project changes no parameter");

        // A click asks for a file, as the unlit chip always does, and switches the stray switch off.
        await page.click (refButton);
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 0 }, { t: "loadRef" }]);
        assert.equal ((await state (["ref"])).ref, false);

        // The host switching it on again shows nothing either, and the next click switches it off.
        await deliver (page, liveFrame ({}, { ref: 1 }));
        await painted (page);
        assert.deepEqual (await look(), off);
        await clearSent (page);
        await page.click (refButton);
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 0 }, { t: "loadRef" }]);
        await clearSent (page);
        await page.click (refButton);
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "loadRef" }], "with the switch off it only asks for a file");

        await clearSent (page);
        await deliver (page, referenceMessage ("Night Drive", flatSpec (-18)));
        await painted (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 1 }]);
        assert.deepEqual (await look(), on);
        assert.match (await text (page, ".smart-text"), /^Reference on: Night Drive, played/);
    });

    test ("init with a loaded reference lets the button toggle at once", async () =>
    {
        await fresh (initMessage ({ hasRef: true, refName: "Demo" }));
        await page.click ('.chip:has-text("REF TRACK")');
        await frames (page);
        assert.deepEqual (await sent (page), [{ t: "set", id: "ref", v: 1 }]);
        assert.match (await text (page, ".smart-text"), /^Reference on: Demo, played at the same loudness/);
    });
});

describe ("live texts", () =>
{
    test ("loudness, true peak, punch and target follow frames and controls", async () =>
    {
        await fresh();
        const read = () => page.evaluate (() =>
            Object.fromEntries ([...document.querySelectorAll ("[data-live]")].map ((e) => [e.dataset.live, e.textContent])));
        const cases = [
            { frame: { lufs: -12.34, tp: 0.26, punch: 9.87 }, state: {}, expect: { lufs: "−12.3", tp: "+0.3", punch: "9.9", target: "−9.4" } },
            { frame: { lufs: -70, tp: -100, punch: 3 }, state: {}, expect: { lufs: "—", tp: "—", punch: "—", target: "−9.4" } },
            { frame: { lufs: -9, tp: -1.04, punch: 3 }, state: { target: "club", loud: 1.5 }, expect: { lufs: "−9.0", tp: "−1.0", punch: "3.0", target: "−6.5" } },
            // Fields a frame leaves out keep their last values.
            { partial: { tp: 0.04 }, state: { target: "stream", loud: 2 }, expect: { lufs: "−9.0", tp: "+0.0", punch: "3.0", target: "−14.0" } }
        ];
        for (const c of cases)
        {
            await setState (page, c.state);
            await deliver (page, c.partial ? { type: "frame", live: { inSpec: flatSpec(), outSpec: flatSpec(), ...c.partial } } : liveFrame (c.frame));
            // Numbers from frames change at most ten times a second.
            await page.waitForTimeout (110);
            await frames (page);
            assert.deepEqual (await read(), { lufs: c.expect.lufs, target: c.expect.target, tp: c.expect.tp, punch: c.expect.punch }, JSON.stringify (c));
        }
    });
});

describe ("live texts at the editor's pace", () =>
{
    test ("numbers from a stream of frames change at most ten times a second and end on the last value", async () =>
    {
        await fresh();
        const r = await page.evaluate (() => new Promise ((resolve) =>
        {
            const el = document.querySelector ('[data-live="lufs"]');
            let changes = 0;
            new MutationObserver ((m) => { changes += m.length; }).observe (el, { childList: true, characterData: true, subtree: true });
            let i = 0;
            const start = performance.now();
            const feed = setInterval (() =>
            {
                i++;
                window.__mock.deliver ("cdzState", { type: "frame", live: { inSpec: new Array (31).fill (-20), outSpec: new Array (31).fill (-20),
                                                                            lufs: -20 + i * 0.1, tp: -1, punch: 5 } });
                if (i === 45)
                {
                    clearInterval (feed);
                    const elapsed = performance.now() - start;
                    setTimeout (() => resolve ({ changes, elapsed, shown: el.textContent }), 250);
                }
            }, 16);
        }));
        assert.ok (r.changes <= Math.ceil ((r.elapsed + 250) / 100) + 1, JSON.stringify (r));
        assert.ok (r.changes >= 2, JSON.stringify (r));
        assert.equal (r.shown, "\u221215.5");
    });
});

describe ("window", () =>
{
    test ("the panel is zoomed to the window width", async () =>
    {
        for (const [w, h] of [[960, 660], [1600, 1100]])
        {
            await fresh (initMessage(), { width: w, height: h });
            const box = await page.locator (".root").boundingBox();
            assert.ok (Math.abs (box.width - w) < 1 && Math.abs (box.height - h) < 1, `${w}: ${JSON.stringify (box)}`);
            await context.close();
            context = null;
        }
        problems = [];
    });

    test ("the grip asks for the width its drag implies", async () =>
    {
        const cases = [
            { dx: 100, dy: 10, want: 1060 },
            { dx: 10, dy: 100, want: 1105 }
        ];
        await fresh (initMessage(), { width: 960, height: 660 });
        assert.equal (await page.getAttribute ("#cdz-grip", "title"), "Drag to resize");
        for (const c of cases)
        {
            await clearSent (page);
            const g = await centre (page, "#cdz-grip");
            await page.mouse.move (g.x, g.y);
            await page.mouse.down();
            for (let i = 1; i <= 5; i++) await page.mouse.move (g.x + c.dx * i / 5, g.y + c.dy * i / 5);
            await frames (page);
            await page.mouse.up();
            await frames (page);
            const sizes = byType (await sent (page), "resize").map ((m) => m.w);
            assert.ok (sizes.length >= 1 && sizes.length <= 5, sizes.join (" "));
            assert.equal (sizes[sizes.length - 1], c.want);
        }
    });
});
