// Holds the page open in headless Chromium at the editor's default 960 x 660 with live frames
// arriving at the editor's 16 ms pace, for scripts/editor-cpu.py to read the CPU time of the
// browser's processes from outside. "idle" frames are what the editor sends with the transport
// stopped (silent scopes, meters at their floor); "play" frames carry moving spectra and music
// levels. A measurement aid, not a test: it asserts nothing.
//   node bench/editor-page.mjs idle|play seconds
import { startServer, launch, openPage, deliver, initMessage } from "../lib/harness.mjs";

const mode = process.argv[2];
const seconds = Number (process.argv[3] || 30);
if (mode !== "idle" && mode !== "play")
{
    console.error ("usage: node bench/editor-page.mjs idle|play seconds");
    process.exit (2);
}

const server = await startServer();
const browser = await launch();
try
{
    const { page } = await openPage (browser, server, { width: 960, height: 660 });
    await deliver (page, initMessage());
    await page.evaluate ((playing) =>
    {
        let t = 0;
        const bands = (o) => Array.from ({ length: 31 }, (_, i) =>
            playing ? Math.round (10 * (-30 + 10 * Math.sin (i / 4 + t * o) - i * 0.4)) / 10 : -100);
        setInterval (() =>
        {
            t += 0.016;
            const live = playing
                ? { inSpec: bands (1), outSpec: bands (1.3), lufs: -11, lufsM: -10, inLufs: -16, tp: -0.8, punch: 8.5,
                    glue: -1.5, mbLo: -1, mbHi: -0.5, clip: -0.2, side: -10, low: Math.abs (Math.sin (t * 8)),
                    high: Math.abs (Math.sin (t * 16)) }
                : { inSpec: bands (0), outSpec: bands (0), lufs: -70, lufsM: -70, inLufs: -70, tp: -100, punch: 0,
                    glue: 0, mbLo: 0, mbHi: 0, clip: 0, side: -40, low: 0, high: 0 };
            window.__mock.deliver ("cdzState", { type: "frame",
                live: { ...live, listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 960 } });
            // The stand-in backend keeps what the page sends; nothing here needs it.
            window.__mock.emitted.length = 0;
        }, 16);
    }, mode === "play");
    console.log ("ready");
    await new Promise ((resolve) => setTimeout (resolve, seconds * 1000));
}
finally
{
    await browser.close();
    await server.close();
}
