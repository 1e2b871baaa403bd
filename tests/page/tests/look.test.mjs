// The panel at the three window sizes, with the drawer open, and left running in every
// visualiser mode. Screenshots go to the artifacts folder for a person to look at.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startServer, launch, openPage, frames, deliver, setState, initMessage, artifactsDir, ensureDir } from "../lib/harness.mjs";

const shots = ensureDir (path.join (artifactsDir, "screenshots"));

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

// Everything that clips or frames content must hold its text, and everything must stay inside
// the panel.
function findCutOff()
{
    const root = document.querySelector (".root").getBoundingClientRect();
    const inside = (r, box, slack = 1) =>
        r.left >= box.left - slack && r.right <= box.right + slack && r.top >= box.top - slack && r.bottom <= box.bottom + slack;
    const issues = [];
    for (const el of document.querySelectorAll ("#app *"))
    {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (! inside (r, root)) issues.push (`outside the panel: ${el.className || el.localName}`);
        for (const node of el.childNodes)
        {
            if (node.nodeType !== 3 || ! node.nodeValue.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents (node);
            const frame = el.closest ("button, .card, .well, .stage, .drawer, .status-chip, .section");
            if (frame && ! inside (range.getBoundingClientRect(), frame.getBoundingClientRect()))
                issues.push (`text "${node.nodeValue.trim()}" spills out of ${frame.className}`);
            if (getComputedStyle (el).overflow !== "visible" && el.scrollWidth > el.clientWidth + 1)
                issues.push (`text "${node.nodeValue.trim()}" is clipped`);
        }
    }
    return issues;
}

describe ("look", () =>
{
    for (const [width, height, zoom] of [[960, 660, 0.75], [1280, 880, 1], [1600, 1100, 1.25]])
    {
        test (`at ${width} px the panel shows whole at ${zoom * 100} %`, async () =>
        {
            const { page, context, problems } = await openPage (browser, server, { width, height });
            await deliver (page, initMessage());
            await page.waitForTimeout (800);
            assert.equal (await page.evaluate (() => document.getElementById ("app").style.zoom), String (zoom));
            const box = await page.locator (".root").boundingBox();
            assert.ok (Math.abs (box.width - width) < 1 && Math.abs (box.height - height) < 1, JSON.stringify (box));
            assert.deepEqual (await page.evaluate (findCutOff), []);
            await page.screenshot ({ path: path.join (shots, `page-${width}.png`) });

            await setState (page, { drawer: true, tilt: 1.5, ceilMode: "safe", monoBelow: 120, punch: -40 });
            await page.waitForTimeout (300);
            assert.deepEqual (await page.evaluate (findCutOff), []);
            // The drawer covers the right of the main area only: both bars stay reachable.
            const reachable = await page.evaluate (() =>
                [".chip.adv", ".tbtn", ".chip.snap", ".drawer .close"].map ((sel) =>
                {
                    const el = document.querySelector (sel);
                    const r = el.getBoundingClientRect();
                    const hit = document.elementFromPoint (r.left + r.width / 2, r.top + r.height / 2);
                    return el === hit || el.contains (hit);
                }));
            assert.deepEqual (reachable, [true, true, true, true]);
            await page.screenshot ({ path: path.join (shots, `page-${width}-drawer.png`) });
            assert.deepEqual (problems, []);
            await context.close();
        });
    }

    test ("ten seconds in each visualiser mode without an error", async () =>
    {
        const { page, context, problems } = await openPage (browser, server, { width: 960, height: 660 });
        await deliver (page, initMessage());
        for (const mode of ["horizon", "terrain", "stereo"])
        {
            await setState (page, { mode });
            // Half the time on the synthetic model, half on live frames as the editor sends them.
            await page.waitForTimeout (5000);
            await page.evaluate (() =>
            {
                let t = 0;
                window.__feeder = setInterval (() =>
                {
                    t += 0.016;
                    const bands = (o) => Array.from ({ length: 31 }, (_, i) => -30 + 10 * Math.sin (i / 4 + t * o) - i * 0.4);
                    window.__mock.deliver ("cdzState", {
                        type: "frame",
                        live: { inSpec: bands (1), outSpec: bands (1.3), lufs: -12 + 3 * Math.sin (t), lufsM: -11, inLufs: -16, tp: -0.8,
                                punch: 8.5, glue: -1.5, mbLo: -1, mbHi: -0.5, clip: -0.2, side: -10, low: Math.abs (Math.sin (t * 8)),
                                high: Math.abs (Math.sin (t * 16)), listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 960 }
                    });
                }, 16);
            });
            await page.waitForTimeout (5000);
            await page.evaluate (() => clearInterval (window.__feeder));
            await page.screenshot ({ path: path.join (shots, `mode-${mode}.png`) });
        }
        assert.deepEqual (problems, []);
        assert.equal (await page.evaluate (() => __inst.frameErrors), 0);
        await context.close();
    });
});
