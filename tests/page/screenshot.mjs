// Takes the README's picture of the page: 1280 x 880, horizon mode, fed with live frames.
//   node screenshot.mjs <out.png>
import { startServer, launch, openPage, deliver, initMessage, PARAMS } from "./lib/harness.mjs";

const out = process.argv[2] || "page-screenshot.png";
const server = await startServer();
const browser = await launch();
try
{
    const { page } = await openPage (browser, server, { width: 1280, height: 880 });
    await deliver (page, initMessage ({ p: { ...PARAMS, amount: 86, width: 12, tW: 0.35, tG: -0.2 } }));
    await page.evaluate (() =>
    {
        let t = 0;
        setInterval (() =>
        {
            t += 0.016;
            const bands = (o, tilt) => Array.from ({ length: 31 }, (_, i) =>
                -24 + 9 * Math.exp (-((i - 5) ** 2) / 18) + 4 * Math.sin (i / 3 + t * o) - i * tilt);
            window.__mock.deliver ("cdzState", {
                type: "frame",
                live: { inSpec: bands (1.1, 0.55), outSpec: bands (1.4, 0.35), lufs: -9.6, lufsM: -8.9, inLufs: -15.2, tp: -0.6,
                        punch: 8.7, glue: -1.8, mbLo: -1.2, mbHi: -0.6, clip: -0.3, side: -9.5,
                        low: Math.exp (-7 * ((t / (60 / 124)) % 1)), high: Math.exp (-14 * ((t / (60 / 124) + 0.5) % 1)),
                        listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 1280 }
            });
        }, 16);
    });
    await page.waitForTimeout (2500);
    await page.screenshot ({ path: out });
}
finally
{
    await browser.close();
    await server.close();
}
