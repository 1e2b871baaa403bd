// The per-frame model and the meters drawn from it.
import { test, describe, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { startServer, launch, openPage, openFrozenPage, frames, painted, deliver, setState, liveFrame, initMessage, flatSpec } from "../lib/harness.mjs";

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
    ({ page, context, problems } = await openPage (browser, server, { scale: 2 }));
    await deliver (page, initMessage());
    await frames (page);
});
afterEach (async () =>
{
    assert.deepEqual (problems, [], "page reported errors");
    assert.equal (await page.evaluate (() => __inst.frameErrors), 0, "a frame failed to draw");
    await context?.close();
});

// Reads the model at the current visual time; curves sampled at a few points.
const sampleModel = () => page.evaluate (() =>
{
    const M = __inst.model (__inst.vt);
    const xs = [0, 0.25, 0.5, 0.75, 1];
    const r = (v) => Math.round (v * 1e4) / 1e4;
    return {
        kick: r (M.kick), hat: r (M.hat), energy: r (M.energy), amt: r (M.amt),
        inp: xs.map ((x) => r (M.inp (x))), out: xs.map ((x) => r (M.out (x))), vis: xs.map ((x) => r (M.vis (x))),
        tgt: xs.map ((x) => r (M.tgt (x)))
    };
});

// rgb of the pixel at CSS position (x, y) of a named canvas.
const pixels = (name, points) => page.evaluate (({ name, points }) =>
{
    const cv = __inst.cv[name];
    const ctx = cv.getContext ("2d");
    const sx = cv.width / cv.clientWidth;
    return points.map (([x, y]) => [...ctx.getImageData (Math.round (x * sx), Math.round (y * sx), 1, 1).data.slice (0, 3)]);
}, { name, points });

describe ("model", () =>
{
    test ("without plug-in data the synthetic beat runs at 124 BPM and follows the controls", async () =>
    {
        const beat = await page.evaluate (() =>
        {
            const BP = 60 / 124;
            const at = (t) => __inst.model (t);
            return [at (3 * BP).kick, at (3 * BP + BP / 2).hat, at (3 * BP + BP / 2).kick < 0.05];
        });
        assert.deepEqual (beat.map ((v) => (typeof v === "number" ? Math.round (v * 1e6) / 1e6 : v)), [1, 1, true]);

        const b = await sampleModel();
        await setState (page, { ab: "A" });
        const a = await sampleModel();
        assert.equal (b.amt, 1);
        assert.equal (a.amt, 0);
        assert.ok (b.energy > a.energy);
        // With the master off the output is the input.
        assert.deepEqual (a.out, a.inp);
    });

    test ("live frames at -70 LUFS lay every curve flat and stop the beat", async () =>
    {
        const spectrum = Array.from ({ length: 31 }, (_, i) => -40 + i);
        await deliver (page, liveFrame ({ lufs: -70, inSpec: spectrum, outSpec: spectrum, low: 0.9, high: 0.9 }));
        for (const [patch, energy] of [[{ ab: "B" }, 0.35], [{ ab: "A" }, 0.105]])
        {
            await setState (page, patch);
            const m = await sampleModel();
            assert.deepEqual ([m.kick, m.hat, m.energy], [0, 0, energy], JSON.stringify (patch));
            for (const curve of [m.inp, m.out, m.vis]) assert.ok (curve.every ((v) => v === 0.04), JSON.stringify (curve));
        }
    });

    test ("live curves show bands 2 to 30 around the mid-band mean", async () =>
    {
        // Band i at i dB: the mean of bands 12..18 is 15, so x = 0 shows band 2 at -13 dB and
        // x = 1 band 30 at +15 dB, on the scale 0.52 + dB / 60.
        const ramp = Array.from ({ length: 31 }, (_, i) => i);
        await deliver (page, liveFrame ({ lufs: -20, inSpec: ramp, outSpec: flatSpec (-30) }));
        const m = await sampleModel();
        assert.deepEqual ([m.inp[0], m.inp[2], m.inp[4]], [0.3033, 0.5367, 0.77]);
        assert.deepEqual (m.out, [0.52, 0.52, 0.52, 0.52, 0.52]);
    });

    test ("the visual clock follows the speed setting; flash fades in real time; steps are capped", async () =>
    {
        const r = await page.evaluate (() =>
        {
            __inst.setState ({ speed: 0.25 });
            __inst.flash = 1;
            const vt0 = __inst.vt;
            __inst.lastNow = 500;
            __inst.tick (500.04);
            const slow = __inst.vt - vt0;
            const flash = __inst.flash;
            const vt1 = __inst.vt;
            __inst.tick (503);
            return { slow, flash, stalled: __inst.vt - vt1 };
        });
        assert.ok (Math.abs (r.slow - 0.01) < 1e-9, String (r.slow));
        assert.ok (Math.abs (r.flash - (1 - 1.6 * 0.04)) < 1e-9, String (r.flash));
        assert.ok (Math.abs (r.stalled - 0.0125) < 1e-9, String (r.stalled));
    });
});

describe ("a hidden page", () =>
{
    // Hidden as the browser says it (document.hidden), or as the plug-in says it for a window out
    // of sight that its web engine does not notice.
    const WAYS = {
        document: (hidden) => page.evaluate ((h) =>
        {
            Object.defineProperty (document, "hidden", { configurable: true, get: () => h });
            Object.defineProperty (document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
            document.dispatchEvent (new Event ("visibilitychange"));
        }, hidden),
        plugin: (hidden) => deliver (page, { type: "visibility", shown: ! hidden })
    };
    for (const [way, hide] of Object.entries (WAYS))
        test (`stops its loop while hidden and takes it up again when shown (${way})`, async () =>
        {
            const clock = () => page.evaluate (() => __inst.vt);
            await frames (page, 3);
            await hide (true);
            await frames (page, 1);
            const stopped = await clock();
            await page.waitForTimeout (300);
            assert.equal (await clock(), stopped, "the loop went on while hidden");

            await hide (false);
            await frames (page, 3);
            assert.ok ((await clock()) > stopped, "the loop did not come back");
        });
});

describe ("canvases", () =>
{
    test ("bitmaps follow the pixel ratio and survive renders", async () =>
    {
        await painted (page);
        const before = await page.evaluate (() => ["tone", "viz", "warm"].map ((n) => [__inst.cv[n].width, __inst.cv[n].height]));
        for (let i = 0; i < 5; i++) await setState (page, { amount: 50 + i });
        const after = await page.evaluate (() => ["tone", "viz", "warm"].map ((n) => [__inst.cv[n].width, __inst.cv[n].height, __inst.cv[n].clientWidth]));
        assert.deepEqual (before[0], [572, 540]);
        assert.equal (before[1][1], 444);
        assert.deepEqual (after.map ((a) => a.slice (0, 2)), before);
        assert.ok (after.every ((a) => a[0] === 2 * a[2]));
    });

    test ("the loudness meter lights up to the momentary level and marks the target", async () =>
    {
        await deliver (page, liveFrame ({ lufs: -19, lufsM: -18 }));
        await painted (page);
        const { w, h } = await page.evaluate (() => ({ w: __inst.cv.loud.clientWidth, h: __inst.cv.loud.clientHeight }));
        const segW = (w - 8 - 19 * 3) / 20;
        const at = (i) => [4 + i * (segW + 3) + segW / 2, h / 2];
        const [lit, firstUnlit, target] = await pixels ("loud", [at (9), at (10), at (16)]);
        assert.deepEqual (lit, [0xE0, 0x8E, 0x50]);
        assert.deepEqual (firstUnlit, [0x21, 0x19, 0x14]);
        assert.deepEqual (target, [0x4A, 0x34, 0x26]);

        await deliver (page, liveFrame ({ lufs: -7, lufsM: -6 }));
        await painted (page);
        const [top, last] = await pixels ("loud", [at (18), at (19)]);
        assert.deepEqual ([top, last], [[255, 255, 255], [255, 255, 255]]);
    });

    // Its well has no inset shadow of its own, since a shadow under an opaque canvas is blurred
    // under every picture for nothing: a see-through visualiser would show a bare well instead.
    test ("the visualiser covers its well with opaque pixels in every mode, quiet or loud", async () =>
    {
        const cases = [
            { mode: "horizon", lufs: -14 }, { mode: "horizon", lufs: -70 },
            { mode: "terrain", lufs: -14 }, { mode: "terrain", lufs: -70 },
            { mode: "stereo", lufs: -14 }, { mode: "stereo", lufs: -70 }
        ];
        for (const c of cases)
        {
            await setState (page, { mode: c.mode });
            for (let i = 0; i < 30; i++)
            {
                await deliver (page, liveFrame ({ lufs: c.lufs, lufsM: c.lufs, low: c.lufs > -20 ? 0.5 : 0, high: c.lufs > -20 ? 0.3 : 0 }));
                await frames (page, 2);
            }
            const leastAlpha = await page.evaluate (() =>
            {
                const cv = __inst.cv.viz;
                const data = cv.getContext ("2d").getImageData (0, 0, cv.width, cv.height).data;
                let least = 255;
                for (let i = 3; i < data.length; i += 4) least = Math.min (least, data[i]);
                return least;
            });
            assert.equal (leastAlpha, 255, JSON.stringify (c));
        }
    });

    test ("the stereo-field meter lights only its centre in mono check", async () =>
    {
        const { w, h } = await page.evaluate (() => ({ w: __inst.cv.width.clientWidth, h: __inst.cv.width.clientHeight }));
        const segW = (w - 8 - 12 * 3) / 13;
        const points = Array.from ({ length: 13 }, (_, i) => [4 + i * (segW + 3) + segW / 2, h / 2]);
        const unlit = [0x21, 0x19, 0x14];
        const cases = [
            { trans: "mono", lufs: -20, litCount: 1 },
            { trans: "off", lufs: -20, litCount: 13 },
            { trans: "off", lufs: -65, litCount: 1 }
        ];
        for (const c of cases)
        {
            await setState (page, { trans: c.trans });
            await deliver (page, liveFrame ({ lufs: c.lufs, side: -6 }));
            await painted (page);
            const px = await pixels ("width", points);
            const litIdx = px.map ((p, i) => (p.join () === unlit.join () ? -1 : i)).filter ((i) => i >= 0);
            assert.equal (litIdx.length, c.litCount, JSON.stringify (c));
            assert.ok (litIdx.includes (6));
            assert.deepEqual (px[6], [0xFF, 0xF0, 0xE4]);
        }
    });
});

describe ("paint schedule", () =>
{
    // Which canvases' pixels changed in each display frame of a frozen clock, as groups: what the
    // web view has to repaint. Two groups in one frame make a software-drawn web view repaint the
    // whole box around them, most of the window.
    const GROUPS = { viz: ["viz"], tone: ["tone"], meters: ["loud", "width"], stages: ["warm", "air", "mb", "glue", "out"] };
    const moving = (i) => liveFrame ({
        inSpec: Array.from ({ length: 31 }, (_, b) => -30 + 8 * Math.sin (b / 3 + i * 0.2)),
        outSpec: Array.from ({ length: 31 }, (_, b) => -28 + 8 * Math.sin (b / 3 + i * 0.25)),
        lufs: -12, lufsM: -18 + 10 * Math.abs (Math.sin (i * 0.3)), side: -20 + 14 * Math.abs (Math.sin (i * 0.17)),
        low: Math.abs (Math.sin (i * 0.13)), high: Math.abs (Math.sin (i * 0.29)) });
    const silent = () => liveFrame ({ inSpec: flatSpec (-100), outSpec: flatSpec (-100), lufs: -70, lufsM: -70, tp: -100,
                                     low: 0, high: 0, side: -40 });

    async function changesPerFrame (feed, state, count, dt)
    {
        const { page: frozen, context: ctx, problems: errs } = await openFrozenPage (browser, server);
        try
        {
            await deliver (frozen, initMessage());
            const frameList = Array.from ({ length: count }, (_, i) => (feed === "moving" ? moving (i) : silent()));
            const changed = await frozen.evaluate (({ groups, frameList, dt, state }) =>
            {
                __inst.setState (state);
                const sums = {};
                const sum = (name) =>
                {
                    const cv = __inst.cv[name];
                    const d = cv.getContext ("2d").getImageData (0, 0, cv.width, cv.height).data;
                    let h = 0;
                    for (let i = 0; i < d.length; i += 7) h = (h * 31 + d[i]) | 0;
                    return h;
                };
                for (const names of Object.values (groups)) for (const name of names) sums[name] = sum (name);
                const out = [];
                for (const f of frameList)
                {
                    window.__mock.deliver ("cdzState", f);
                    window.__clock.step (1, dt);
                    const hit = [];
                    for (const [group, names] of Object.entries (groups))
                        for (const name of names)
                        {
                            const now = sum (name);
                            if (sums[name] !== now && ! hit.includes (group)) hit.push (group);
                            sums[name] = now;
                        }
                    out.push (hit);
                }
                return out;
            }, { groups: GROUPS, frameList, dt, state });
            assert.deepEqual (errs, []);
            return changed;
        }
        finally
        {
            await ctx.close();
        }
    }

    // Pictures per second of each group after the first half second, and the frames in which
    // more than one group changed.
    function rates (changed, dt)
    {
        const settled = changed.slice (Math.round (500 / dt));
        const seconds = settled.length * dt / 1000;
        const per = {};
        for (const g of Object.keys (GROUPS)) per[g] = settled.filter ((hit) => hit.includes (g)).length / seconds;
        return { per, crowded: changed.filter ((hit) => hit.length > 1).length };
    }

    const CASES = [
        // display Hz, feed, state, [low, high] pictures per second of viz, tone, meters, stages
        { hz: 60, feed: "moving", want: { viz: [29, 31], tone: [8, 15.5], meters: [8, 15.5], stages: [8, 15.5] } },
        // A stopped transport: the horizon is calm, the tone panel and the meters still.
        { hz: 60, feed: "silent", want: { viz: [14, 15.5], tone: [0, 0], meters: [0, 0], stages: [14, 15.5] } },
        // The stereo cloud is never calm.
        { hz: 60, feed: "silent", state: { mode: "stereo" }, want: { viz: [29, 31], tone: [0, 0], meters: [0, 0], stages: [14, 15.5] } },
        { hz: 144, feed: "moving", want: { viz: [28, 31], tone: [14, 15.5], meters: [14, 15.5], stages: [14, 15.5] } },
        // A display too slow for every group: the visualiser gives way now and then.
        { hz: 30, feed: "moving", want: { viz: [12, 20], tone: [4, 8], meters: [4, 8], stages: [4, 8] } }
    ];
    for (const c of CASES)
        test (`one group per frame at ${c.hz} Hz with ${c.feed} frames${c.state ? " in " + c.state.mode : ""}, each at its rate`, async () =>
        {
            const dt = 1000 / c.hz;
            const changed = await changesPerFrame (c.feed, c.state || {}, Math.round (3 * c.hz), dt);
            const { per, crowded } = rates (changed, dt);
            assert.equal (crowded, 0, "two groups changed in one frame");
            for (const [g, [lo, hi]] of Object.entries (c.want))
                assert.ok (per[g] >= lo && per[g] <= hi, `${g}: ${per[g].toFixed (1)} pictures a second, want ${lo} to ${hi} (${JSON.stringify (per)})`);
        });
});
