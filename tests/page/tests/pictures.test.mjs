// The canvases' pictures at fixed animation times, against reference pictures of the same scenes.
// How a picture is painted may change (cached layers, glow sprites, fewer redraws); what it shows
// may not. Clock and randomness are frozen (openFrozenPage), so a scene is the same picture on
// every run.
//
// Tolerance, per scene and canvas: no channel of any pixel (RGBA, 0-255) more than 48 away from
// the reference, and the mean absolute difference over all channels at most 1.5. The first
// allows a glow drawn from a sprite instead of a live blur and antialiasing at different
// sub-pixel positions; the second catches anything that moved, changed colour or went missing.
// The stereo cloud is random dots by design: it is held to the mean colour of 16 x 16 px cells (no channel more than 24 away).
//
// CADENZOR_UPDATE_PICTURES=1 writes the references into tests/page/pictures instead.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startServer, launch, openFrozenPage, deliver, initMessage, liveFrame, repoRoot } from "../lib/harness.mjs";

const picturesDir = path.join (repoRoot, "tests/page/pictures");
const updating = process.env.CADENZOR_UPDATE_PICTURES === "1";
const CANVASES = ["viz", "tone", "loud", "width", "warm", "air", "mb", "glue", "out"];

const playing = (i) =>
{
    const bands = (o) => Array.from ({ length: 31 }, (_, b) => Math.round (10 * (-30 + 10 * Math.sin (b / 4 + i * 0.016 * o) - b * 0.4)) / 10);
    return liveFrame ({ inSpec: bands (1), outSpec: bands (1.3), lufs: -11, lufsM: -10, side: -10,
                        low: Math.abs (Math.sin (i * 0.13)), high: Math.abs (Math.sin (i * 0.29)) });
};

// Each scene: the state, whether live frames arrive (one per display frame), how many 60 Hz
// frames to run (an odd number) and which canvases to keep. The loop paints the visualiser on
// every other frame from the first, and its picture is taken after the last frame. The other
// canvases take turns in the frames between, so each of their groups is painted from the model
// of the frame before the last, after that frame has run, and taken then.
const SCENES = [
    { name: "synthetic-horizon", state: {}, live: false, frames: 75, canvases: CANVASES },
    { name: "playing-horizon", state: {}, live: true, frames: 91, canvases: CANVASES },
    { name: "playing-terrain-stages-off", state: { mode: "terrain", on: { warm: false, air: false, mb: false, glue: false, out: false } },
      live: true, frames: 91, canvases: CANVASES },
    { name: "stopped-listening", state: { mode: "horizon", trans: "mono" }, live: "silent", frames: 61, scan: 0.4, ripple: true,
      canvases: ["viz", "tone", "loud", "width", "glue"] },
    { name: "playing-stereo", state: { mode: "stereo", ref: true }, live: true, frames: 41, canvases: ["viz", "tone"] }
];

async function renderScene (scene)
{
    const { page, context, problems } = await openFrozenPage (browser, server);
    try
    {
        await deliver (page, initMessage ({ hasRef: true }));
        await page.evaluate (({ scene, frames }) =>
        {
            __inst.setState (scene.state);
            if (scene.scan !== undefined) __inst.scan = scene.scan;
            window.__pictures = {};
            for (let i = 0; i < scene.frames; i++)
            {
                if (frames) window.__mock.deliver ("cdzState", frames[i]);
                if (scene.ripple && i === scene.frames - 20) __inst.ripples.push ({ fx: 0.3, fy: 0.5, t0: __inst.vt });
                window.__clock.step (1, 1000 / 60);
                if (i === scene.frames - 2)
                {
                    const M = __inst.model (__inst.vt);
                    for (const group of PAINT_GROUPS)
                        if (group.name !== "viz") __inst.paintGroup (group, M, __inst.vt, 1 / 60, 1 / 60);
                }
                if (i >= scene.frames - 2)
                    for (const name in __inst.cv)
                        if ((name === "viz") === (i === scene.frames - 1))
                        {
                            const cv = __inst.cv[name];
                            const copy = document.createElement ("canvas");
                            copy.width = cv.width;
                            copy.height = cv.height;
                            copy.getContext ("2d").drawImage (cv, 0, 0);
                            window.__pictures[name] = copy;
                        }
            }
        }, { scene, frames: scene.live ? Array.from ({ length: scene.frames }, (_, i) =>
            scene.live === "silent" ? liveFrame ({ inSpec: new Array (31).fill (-100), outSpec: new Array (31).fill (-100), lufs: -70, lufsM: -70,
                                                   low: 0, high: 0, side: -40, tp: -100 }) : playing (i)) : null });
        assert.deepEqual (problems, []);
        assert.equal (await page.evaluate (() => __inst.frameErrors), 0);
        return { page, context };
    }
    catch (e)
    {
        await context.close();
        throw e;
    }
}

// Differences between a canvas and a reference PNG, measured in the page.
function compareInPage ({ name, png, cells })
{
    return new Promise ((resolve) =>
    {
        const cv = window.__pictures[name];
        const live = cv.getContext ("2d").getImageData (0, 0, cv.width, cv.height).data;
        const img = new Image();
        img.onload = () =>
        {
            if (img.width !== cv.width || img.height !== cv.height)
                return resolve ({ size: [cv.width, cv.height, img.width, img.height] });
            const scratch = document.createElement ("canvas");
            scratch.width = img.width;
            scratch.height = img.height;
            const sctx = scratch.getContext ("2d");
            sctx.drawImage (img, 0, 0);
            const ref = sctx.getImageData (0, 0, img.width, img.height).data;
            let worst = 0, total = 0;
            if (cells)
            {
                // Mean of each 16 x 16 cell, per channel.
                const W = cv.width, H = cv.height, n = 16;
                let count = 0;
                for (let cy = 0; cy + n <= H; cy += n)
                    for (let cx = 0; cx + n <= W; cx += n)
                        for (let ch = 0; ch < 4; ch++)
                        {
                            let a = 0, b = 0;
                            for (let y = cy; y < cy + n; y++)
                                for (let x = cx; x < cx + n; x++)
                                {
                                    a += live[(y * W + x) * 4 + ch];
                                    b += ref[(y * W + x) * 4 + ch];
                                }
                            const d = Math.abs (a - b) / (n * n);
                            worst = Math.max (worst, d);
                            total += d;
                            count++;
                        }
                return resolve ({ worst, mean: total / count });
            }
            for (let i = 0; i < live.length; i++)
            {
                const d = Math.abs (live[i] - ref[i]);
                if (d > worst) worst = d;
                total += d;
            }
            resolve ({ worst, mean: total / live.length });
        };
        img.src = png;
    });
}

let server, browser;
before (async () =>
{
    server = await startServer();
    browser = await launch();
    if (updating) fs.mkdirSync (picturesDir, { recursive: true });
});
after (async () =>
{
    await browser?.close();
    await server?.close();
});

describe ("pictures", () =>
{
    for (const scene of SCENES)
    {
        test (`${scene.name}: every canvas matches its reference`, async () =>
        {
            const { page, context } = await renderScene (scene);
            try
            {
                const failures = [];
                for (const name of scene.canvases)
                {
                    const file = path.join (picturesDir, `${scene.name}-${name}.png`);
                    if (updating)
                    {
                        const url = await page.evaluate ((n) => window.__pictures[n].toDataURL ("image/png"), name);
                        fs.writeFileSync (file, Buffer.from (url.split (",")[1], "base64"));
                        continue;
                    }
                    const png = "data:image/png;base64," + fs.readFileSync (file).toString ("base64");
                    const cells = scene.name === "playing-stereo" && name === "viz";
                    const d = await page.evaluate (compareInPage, { name, png, cells });
                    if (process.env.CADENZOR_PICTURES_VERBOSE === "1" && ! d.size)
                        console.log (`${scene.name} ${name}: worst ${d.worst.toFixed (1)}, mean ${d.mean.toFixed (3)}`);
                    if (d.size) failures.push (`${name}: size ${d.size}`);
                    else if (d.worst > (cells ? 24 : 48) || d.mean > 1.5)
                        failures.push (`${name}: worst ${d.worst.toFixed (1)}, mean ${d.mean.toFixed (2)}`);
                }
                assert.deepEqual (failures, []);
            }
            finally
            {
                await context.close();
            }
        });
    }
});
