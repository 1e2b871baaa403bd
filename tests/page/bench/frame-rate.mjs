// Frame-rate benchmark: the page in headless Chromium with every canvas drawing and live frames
// arriving at the editor's 16 ms pace. Reports display frames per second and the time one
// animation-loop step (glide + all nine canvases) takes. A measurement, not a test: it asserts
// nothing.
//   node bench/frame-rate.mjs [seconds-per-mode]
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { startServer, launch, openPage, deliver, initMessage } from "../lib/harness.mjs";

// CPU seconds used so far by all headless Chromium processes (Linux only; null elsewhere). Frame
// rate depends on what else the machine runs; CPU time per frame much less so.
function chromiumCpuSeconds()
{
    try
    {
        const pids = execFileSync ("pgrep", ["-f", "chromium.*--headless"]).toString().trim().split ("\n");
        let ticks = 0;
        for (const pid of pids)
        {
            try
            {
                const fields = fs.readFileSync (`/proc/${pid}/stat`, "utf8").split (") ")[1].split (" ");
                ticks += Number (fields[11]) + Number (fields[12]);
            }
            catch { /* the process ended meanwhile */ }
        }
        return ticks / 100;
    }
    catch
    {
        return null;
    }
}

const seconds = Number (process.argv[2] || 4);
const server = await startServer();
const browser = await launch();
const results = [];
try
{
    for (const [width, height] of [[1280, 880], [1600, 1100]])
    {
        const { page, context } = await openPage (browser, server, { width, height });
        await deliver (page, initMessage());
        await page.evaluate (() =>
        {
            let t = 0;
            window.__feeder = setInterval (() =>
            {
                t += 0.016;
                const bands = (o) => Array.from ({ length: 31 }, (_, i) => -30 + 10 * Math.sin (i / 4 + t * o) - i * 0.4);
                window.__mock.deliver ("cdzState", {
                    type: "frame",
                    live: { inSpec: bands (1), outSpec: bands (1.3), lufs: -11, lufsM: -10, inLufs: -16, tp: -0.8, punch: 8.5,
                            glue: -1.5, mbLo: -1, mbHi: -0.5, clip: -0.2, side: -10, low: Math.abs (Math.sin (t * 8)),
                            high: Math.abs (Math.sin (t * 16)), listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 1280 }
                });
            }, 16);
            // Time every animation-loop step.
            const tick = __inst.tick;
            window.__steps = [];
            __inst.tick = function (now)
            {
                const t0 = performance.now();
                tick.call (this, now);
                window.__steps.push (performance.now() - t0);
            };
        });
        for (const mode of ["horizon", "terrain", "stereo"])
        {
            await page.evaluate ((m) => __inst.setState ({ mode: m }), mode);
            await page.waitForTimeout (500);
            const cpu0 = chromiumCpuSeconds();
            const r = await page.evaluate ((secs) => new Promise ((resolve) =>
            {
                window.__steps.length = 0;
                let count = 0;
                const start = performance.now();
                const gaps = [];
                let last = start;
                const frame = (ts) =>
                {
                    count++;
                    gaps.push (ts - last);
                    last = ts;
                    if (ts - start < secs * 1000) requestAnimationFrame (frame);
                    else
                    {
                        const steps = window.__steps.slice().sort ((a, b) => a - b);
                        const q = (p) => steps[Math.min (steps.length - 1, Math.floor (p * steps.length))];
                        resolve ({
                            fps: count / ((ts - start) / 1000),
                            longFrames: gaps.filter ((g) => g > 1000 / 60 * 1.5).length,
                            stepMedian: q (0.5), stepP95: q (0.95), stepMax: steps[steps.length - 1]
                        });
                    }
                };
                requestAnimationFrame (frame);
            }), seconds);
            const cpu1 = chromiumCpuSeconds();
            r.cpuPerFrame = cpu0 === null || cpu1 === null ? null : (cpu1 - cpu0) * 1000 / (r.fps * seconds);
            results.push ({ window: `${width}x${height}`, mode, ...r });
        }
        await page.evaluate (() => clearInterval (window.__feeder));
        await context.close();
    }
}
finally
{
    await browser.close();
    await server.close();
}

console.log ("window     mode      fps    frames>25ms  step median  step p95  step max  Chromium CPU per frame (ms)");
for (const r of results)
    console.log (`${r.window.padEnd (10)} ${r.mode.padEnd (8)} ${r.fps.toFixed (1).padStart (5)}  ${String (r.longFrames).padStart (11)}  ${r.stepMedian.toFixed (2).padStart (11)}  ${r.stepP95.toFixed (2).padStart (8)}  ${r.stepMax.toFixed (2).padStart (8)}  ${r.cpuPerFrame === null ? "n/a" : r.cpuPerFrame.toFixed (1).padStart (8)}`);
console.log ("step = one animation-loop step in the page (glide + all nine canvases), in ms of script time");
