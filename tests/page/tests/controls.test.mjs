// The component's controls and texts: value texts, knob handling, stage switches, snapshots,
// the advanced drawer and the smart layer.
import { test, describe, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import {
    startServer, launch, openPage, frames, deliver, sent, clearSent, setState, centre, text,
    liveFrame, initMessage, referenceMessage } from "../lib/harness.mjs";

let server, browser, page, context, problems;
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
beforeEach (async () =>
{
    ({ page, context, problems } = await openPage (browser, server));
    await deliver (page, initMessage());
    await frames (page);
    await clearSent (page);
});
afterEach (async () =>
{
    assert.deepEqual (problems, [], "page reported errors");
    await context?.close();
});

const knob = (prefix) => `button.knob[aria-label^="${prefix}"]`;
const unitOf = (prefix) => page.locator (".kunit", { has: page.locator (knob (prefix)) });
const value = async (prefix) => (await unitOf (prefix).locator (".kvalue").textContent()).trim();
const aria = (prefix) => page.getAttribute (knob (prefix), "aria-label");
const state = (keys) => page.evaluate ((ks) => Object.fromEntries (ks.map ((k) => [k, __inst.state[k]])), keys);

async function drag (prefix, dy)
{
    const c = await centre (page, knob (prefix));
    await page.mouse.move (c.x, c.y);
    await page.mouse.down();
    const steps = Math.max (1, Math.ceil (Math.abs (dy) / 20));
    for (let i = 1; i <= steps; i++)
    {
        await page.mouse.move (c.x, c.y + dy * i / steps);
        await frames (page, 1);
    }
    await page.mouse.up();
    await frames (page);
}

describe ("knobs", () =>
{
    test ("value texts and labels", async () =>
    {
        await setState (page, { drawer: true });
        const cases = [
            [{ amount: 72.6 }, "My Sound", "73%", "My Sound, 73 percent. Drag up or down."],
            [{ loud: 1 }, "LOUDNESS", "+1.0 dB", "LOUDNESS +1.0 dB. Drag up or down."],
            [{ low: -0.25 }, "LOW END", "-0.3 dB", null],
            [{ width: -0.3 }, "WIDTH", "+0%", null],
            [{ tW: 0.015 }, "Warmth drive trim", "LOCKED", "Warmth drive trim, LOCKED. Drag up or down."],
            [{ tW: 0.03 }, "Warmth drive trim", "+3%", null],
            [{ tC: -0.5 }, "Multiband hold trim", "-50%", "Multiband hold trim, -50%. Drag up or down."],
            [{ clip: -0.4 }, "CLIP CHARACTER", "SOFTER 40%", "CLIP CHARACTER, SOFTER 40%. Drag up or down, double-click to reset."],
            [{ clip: 0.25 }, "CLIP CHARACTER", "HARDER 25%", null],
            [{ tilt: -1.5 }, "TILT", "-1.5 DARKER", null],
            [{ tilt: 0.5 }, "TILT", "+0.5 BRIGHTER", null],
            [{ presence: 0.01 }, "PRESENCE", "LOCKED", null],
            [{ match: 0.4 }, "MATCH", "OFF", null],
            [{ match: 55.4 }, "MATCH", "55%", null],
            [{ punch: 1 }, "PUNCH,", "LOCKED", null],
            [{ punch: 4 }, "PUNCH,", "+4% SNAP", null],
            [{ punch: -30 }, "PUNCH,", "30% GLUE", null],
            [{ tguard: 0.6 }, "TRANSIENT GUARD", "1%", null],
            [{ monoBelow: 38 }, "MONO BELOW", "OFF", null],
            [{ monoBelow: 40 }, "MONO BELOW", "40 Hz", null]
        ];
        for (const [patch, prefix, shown, label] of cases)
        {
            await setState (page, patch);
            assert.equal (await value (prefix), shown, JSON.stringify (patch));
            if (label) assert.equal (await aria (prefix), label);
        }
    });

    test ("needle angle and lit ring follow the value", async () =>
    {
        const cases = [
            [{ loud: -3 }, "LOUDNESS", -135, 0],
            [{ loud: 0 }, "LOUDNESS", 0, 10],
            [{ loud: 3 }, "LOUDNESS", 135, 20],
            // The lit arc of MY SOUND follows the rounded percentage, the needle the exact value.
            [{ amount: 50.4 }, "My Sound", 1, 15]
        ];
        for (const [patch, prefix, angle, litSegments] of cases)
        {
            await setState (page, patch);
            const got = await page.evaluate ((sel) =>
            {
                const k = document.querySelector (sel);
                const lit = k.querySelector ("circle.arc").getAttribute ("stroke-dasharray").split (" ");
                return { angle: k.querySelector (".needle").style.transform, pieces: (lit.length - 2) / 2, end: lit.slice (-2)[0] };
            }, knob (prefix));
            assert.deepEqual (got, { angle: `rotate(${angle === 0 ? 0 : angle}deg)`, pieces: litSegments, end: "0" }, JSON.stringify (patch));
        }
    });

    test ("dragging sweeps the range over 160 pixels and stops at its ends", async () =>
    {
        await drag ("WIDTH", -80);
        assert.equal (await value ("WIDTH"), "+50%");
        await drag ("WIDTH", 320);
        assert.deepEqual (await state (["width"]), { width: -50 });
    });

    test ("arrow keys step within the range; double-click resets", async () =>
    {
        await page.focus (knob ("My Sound"));
        await page.keyboard.press ("ArrowUp");
        await setState (page, { loud: -2.95, tW: 0.5 });
        await page.focus (knob ("LOUDNESS"));
        await page.keyboard.press ("ArrowDown");
        await page.keyboard.press ("Enter");
        await frames (page);
        assert.deepEqual (await state (["amount", "loud"]), { amount: 100, loud: -3 });

        await page.dblclick (knob ("Warmth drive trim"));
        await setState (page, { amount: 30 });
        await page.dblclick (knob ("My Sound"));
        await frames (page);
        assert.deepEqual (await state (["tW", "amount"]), { tW: 0, amount: 100 });
        const sets = (await sent (page)).filter ((m) => m.t === "set").map ((m) => `${m.id}=${m.v}`);
        assert.deepEqual (sets, ["loudness=-2.95", "tW=0.5", "loudness=-3", "tW=0", "amount=30", "amount=100"]);
    });

    test ("nothing moves while the post-listening glide runs", async () =>
    {
        await page.evaluate (() => { __inst.anim = { from: {}, start: 0 }; });
        await page.focus (knob ("WIDTH"));
        await page.keyboard.press ("ArrowUp");
        await page.click ('button[aria-label="Bypass Air"]');
        await frames (page);
        await page.evaluate (() => { __inst.anim = null; });
        assert.deepEqual ((await sent (page)).filter ((m) => m.t === "set"), []);
    });
});

describe ("stages, snapshots and the drawer", () =>
{
    test ("a stage light bypasses its stage and dims the stage", async () =>
    {
        await page.click ('button[aria-label="Bypass Warmth"]');
        await frames (page);
        const light = page.locator ('.stage:has-text("Warmth") .big-light');
        assert.equal (await light.getAttribute ("aria-label"), "Turn on Warmth");
        assert.equal (await light.getAttribute ("aria-pressed"), "false");
        const filter = await page.evaluate (() => getComputedStyle ([...document.querySelectorAll (".stage")][0]).filter);
        assert.equal (filter, "brightness(0.5) saturate(0.5)");
        assert.match (await text (page, ".viz-title"), /· ENERGY 80%$/);
    });

    test ("snapshot slots save the slot being left and load the slot being entered", async () =>
    {
        const snap = (L) => page.click (`button[aria-label^="Snapshot ${L}"]`).then (() => frames (page));
        const labels = () => page.evaluate (() =>
            [...document.querySelectorAll (".chip.snap")].map ((b) => `${b.getAttribute ("aria-label")}|${b.className.replace (/\s+/g, " ").trim()}`));

        await setState (page, { amount: 60, target: "club" });
        assert.deepEqual (await labels(), ["Snapshot A|chip snap lit", "Snapshot B, empty|chip snap", "Snapshot C, empty|chip snap", "Snapshot D, empty|chip snap"]);
        await clearSent (page);
        await snap ("B");
        assert.deepEqual ((await sent (page)).filter ((m) => m.t === "set"), [], "entering an empty slot changes nothing audible");
        assert.deepEqual (await state (["amount", "snap"]), { amount: 60, snap: "B" });

        await setState (page, { amount: 30, target: "stream" });
        await clearSent (page);
        await snap ("A");
        assert.deepEqual ((await sent (page)).filter ((m) => m.t === "set"), [
            { t: "set", id: "amount", v: 60 },
            { t: "set", id: "target", v: 0 }
        ]);
        await snap ("D");
        assert.deepEqual (await labels(), ["Snapshot A|chip snap has", "Snapshot B|chip snap has", "Snapshot C, empty|chip snap", "Snapshot D|chip snap lit"]);
        await snap ("B");
        assert.deepEqual (await state (["amount", "target", "snap"]), { amount: 30, target: "stream", snap: "B" });
        const ui = (await sent (page)).filter ((m) => m.t === "ui").map ((m) => JSON.parse (m.data));
        assert.deepEqual (Object.keys (ui[ui.length - 1].snaps).sort(), ["A", "B", "D"]);
        assert.equal (ui[ui.length - 1].snap, "B");
    });

    test ("the advanced drawer, its ring, note and reset", async () =>
    {
        const adv = ".chip.adv";
        assert.equal (await text (page, adv), "ADVANCED ▸");
        await setState (page, { tilt: 1.2, dither: "on" });
        assert.match (await page.getAttribute (adv, "class"), /\bring\b/);
        await page.click (adv);
        await frames (page);
        assert.equal (await page.getAttribute (adv, "aria-expanded"), "true");
        assert.equal (await text (page, adv), "ADVANCED ◂");
        assert.doesNotMatch (await page.getAttribute (adv, "class"), /\bring\b/);
        assert.equal (await page.getAttribute (".drawer", "aria-label"), "Advanced controls");
        assert.equal (await text (page, ".drawer .note"), "You have moved away from the signature. Reset puts every advanced control back to LOCKED.");

        await page.click ('.seg-btn:has-text("STREAMING SAFE −1 dBTP")');
        await clearSent (page);
        await page.click ('.chip.reset:has-text("RESET TO SIGNATURE")');
        await frames (page);
        assert.deepEqual ((await sent (page)).map ((m) => `${m.id}=${m.v}`), ["tilt=0", "ceilMode=0", "dither=0"]);
        assert.equal (await text (page, ".drawer .note"), "All advanced controls are on the signature settings.");
        // The title and control bars stay usable with the drawer open.
        await page.click ('.tbtn:has-text("CLUB")');
        await page.click ('button[aria-label="Close advanced"]');
        await frames (page);
        assert.equal (await page.locator (".drawer").count(), 0);
        assert.deepEqual (await state (["target", "drawer"]), { target: "club", drawer: false });
    });
});

describe ("texts", () =>
{
    const WAITING = "Press play in your DAW, ideally just before the drop. Cadenzor starts listening as soon as audio comes in.";
    const ANALYZING = "Live listening in process… let Virtual Vornik cook.";
    const DELTA = "Delta: you are hearing only what Cadenzor adds and removes.";
    const MONO = "Mono check: both sides summed, so you can hear if anything disappears.";
    const PHONE = "Phone check: no sub, tiny speaker. Make sure the groove still reads.";
    const CLUB = "Club check: big low end and room. Make sure the kick and bass hold together.";
    const REF_FLIP = "Reference on: flip between your master and the reference at the same loudness.";
    const ORIGINAL_LM = "Original mix, level-matched, so you are judging sound, not volume.";
    const ORIGINAL = "Original mix at its real level.";
    const STREAM = "Streaming preview: the master turned down the way Spotify and Apple play it.";
    const SENT = "Sent. The full signature master is on and fitted to this song.";
    const APPLYING = "Applying 73% of the signature master. Hit Click To Master Now! and it sets everything in one move.";
    const REF_NAMED = "Reference on: Club Edit, played at the same loudness as your master. Click REF TRACK again to switch back.";
    const LOUDER = "A louder part came in than the one Cadenzor listened to, so it eased the gain to keep the drop clean.";
    const BASE = { status: "ready", delta: false, trans: "off", ref: false, ab: "B", lm: true, target: "sig", amount: 73 };

    async function check (rows)
    {
        for (const [patch, expected] of rows)
        {
            await setState (page, { ...BASE, ...patch });
            assert.equal (await text (page, ".smart-text"), expected, JSON.stringify (patch));
        }
    }

    test ("the smart layer shows the first rule that applies", async () =>
    {
        await check ([
            [{ status: "waiting", delta: true, trans: "mono", ab: "A" }, WAITING],
            [{ status: "analyzing", delta: true }, ANALYZING],
            [{ delta: true, trans: "mono", ab: "A" }, DELTA],
            [{ trans: "mono", ab: "A" }, MONO],
            [{ trans: "phone", ref: true }, PHONE],
            [{ trans: "club", target: "stream" }, CLUB],
            // Switched on with no file loaded, the reference counts as off.
            [{ ref: true, target: "stream", status: "sent" }, STREAM],
            [{ ab: "A", target: "stream" }, ORIGINAL_LM],
            [{ ab: "A", lm: false, delta: false }, ORIGINAL],
            [{ target: "stream", status: "sent" }, STREAM],
            [{ status: "sent" }, SENT],
            [{}, APPLYING]
        ]);

        // A loaded reference whose name is not known.
        await deliver (page, initMessage ({ hasRef: true, refName: "" }));
        await check ([
            [{ ref: true, target: "stream", status: "sent" }, REF_FLIP],
            [{ ref: true, ab: "A" }, ORIGINAL_LM],
            [{ ref: false, target: "stream" }, STREAM]
        ]);

        await deliver (page, referenceMessage ("Club Edit", new Array (31).fill (-20)));
        await check ([
            [{ ref: true, status: "waiting" }, REF_NAMED],
            [{ ref: true, ab: "A" }, ORIGINAL_LM],
            [{ ref: true, delta: true }, DELTA],
            [{ ref: true, trans: "club" }, CLUB]
        ]);

        await deliver (page, liveFrame ({ louder: true }));
        await check ([
            [{ ref: true, status: "sent" }, LOUDER],
            [{ status: "waiting" }, WAITING],
            [{ status: "analyzing" }, ANALYZING],
            [{ ab: "A" }, LOUDER]
        ]);
    });

    test ("status chip, visualiser title, legend and button texts", async () =>
    {
        const read = () => page.evaluate (() => ({
            chip: document.querySelector (".status-chip").textContent.replace (/\s+/g, " ").trim(),
            title: document.querySelector (".viz-title").textContent,
            legend: [...document.querySelectorAll (".legend .lg")].map ((e) => e.textContent.trim()),
            button: document.querySelector (".im-btn").innerText.replace (/\s+/g, " ").trim(),
            line: document.querySelector (".im-status").textContent
        }));
        await setState (page, { amount: 73, on: { warm: true, air: true, mb: false, glue: true, out: true } });
        assert.deepEqual (await read(), {
            chip: "SIGNATURE MASTER|READY", title: "SOUND CORE // HORIZON · ENERGY 58%",
            legend: ["This mix (coming in)", "Signature sound", "After Cadenzor"],
            button: "CLICK TO MASTER NOW!", line: "AN INSTANT VORNIK MASTER, FITTED TO THIS SONG"
        });
        await deliver (page, referenceMessage ("Club Edit", new Array (31).fill (-20)));
        await setState (page, { ab: "A", mode: "stereo", delta: true, ref: true, status: "waiting" });
        assert.deepEqual (await read(), {
            chip: "SIGNATURE MASTER|WAITING FOR AUDIO", title: "SOUND CORE // STEREO · ENERGY 0%",
            legend: ["This mix (coming in)", "Signature sound", "Delta (what Cadenzor changes)", "Reference track"],
            button: "PRESS PLAY START JUST BEFORE THE DROP", line: "WAITING FOR AUDIO…"
        });
        await setState (page, { status: "analyzing", listenPct: 37, mode: "terrain" });
        const r = await read();
        assert.equal (r.button, "LIVE LISTENING IN PROCESS… LET VIRTUAL VORNIK COOK 37%");
        assert.equal (r.title, "SOUND CORE // TERRAIN · ENERGY 0%");
        assert.equal (r.line, "");
    });
});
