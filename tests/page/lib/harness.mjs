// Shared set-up for the page tests: a static server that answers the way the plug-in's resource
// provider does, headless Chromium through playwright-core, and a stand-in for JUCE 8's
// window.__JUCE__.backend that records what the page emits and delivers plug-in messages through
// the listeners the page registered.

import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname (fileURLToPath (import.meta.url));
export const repoRoot = path.resolve (here, "../../..");
export const pageFile = process.env.CADENZOR_PAGE_HTML || path.join (repoRoot, "Resources/index.html");
export const fontsDir = process.env.CADENZOR_FONTS_DIR || path.join (repoRoot, "Resources/fonts");
export const sourcesDir = path.join (repoRoot, "Resources/page");
export const artifactsDir = process.env.CADENZOR_PAGE_ARTIFACTS || path.join (repoRoot, "build/page");
const chromiumPath = process.env.CADENZOR_CHROMIUM || "/usr/bin/chromium";

const FONTS = ["Archivo.ttf", "Inter.ttf", "SpaceGrotesk.ttf", "JetBrainsMono.ttf"];

// Serves the page at "/" and the fonts by file name, ignoring folders, like the editor does.
// "/src/<file>" serves a page source (for the runtime fixtures) and "/fixture/<name>" a page
// registered by a test.
export async function startServer()
{
    const fixtures = new Map();
    const requests = [];
    const server = http.createServer ((req, res) =>
    {
        const url = new URL (req.url, "http://localhost");
        requests.push (url.pathname);
        const send = (status, type, body) =>
        {
            res.writeHead (status, { "Content-Type": type, "Cache-Control": "no-store" });
            res.end (body);
        };
        if (url.pathname.startsWith ("/fixture/") && fixtures.has (url.pathname))
            return send (200, "text/html", fixtures.get (url.pathname));
        if (url.pathname.startsWith ("/src/"))
        {
            const file = path.join (sourcesDir, path.basename (url.pathname));
            if (fs.existsSync (file)) return send (200, "text/javascript", fs.readFileSync (file));
            return send (404, "text/plain", "not found");
        }
        if (url.pathname === "/" || url.pathname === "")
            return send (200, "text/html", fs.readFileSync (pageFile));
        const name = url.pathname.replace (/^\/+/, "").split ("/").pop();
        if (name === "index.html") return send (200, "text/html", fs.readFileSync (pageFile));
        if (FONTS.includes (name)) return send (200, "font/ttf", fs.readFileSync (path.join (fontsDir, name)));
        send (404, "text/plain", "not found");
    });
    await new Promise ((resolve) => server.listen (0, "127.0.0.1", resolve));
    const base = `http://127.0.0.1:${server.address().port}`;
    return {
        base,
        requests,
        fixtures,
        addFixture (name, html) { fixtures.set (`/fixture/${name}`, html); return `${base}/fixture/${name}`; },
        close: () => new Promise ((resolve) => server.close (resolve))
    };
}

export async function launch()
{
    return chromium.launch ({
        executablePath: chromiumPath,
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
               "--disable-component-update", "--no-first-run"]
    });
}

// Installed before any page script runs, as JUCE's own integration script is.
function installMockBackend()
{
    const listeners = new Map();
    const emitted = [];
    window.__JUCE__ = {
        backend: {
            addEventListener (eventId, fn)
            {
                if (! listeners.has (eventId)) listeners.set (eventId, new Set());
                listeners.get (eventId).add (fn);
                return [eventId, fn];
            },
            removeEventListener ([eventId, fn])
            {
                listeners.get (eventId)?.delete (fn);
            },
            emitEvent (eventId, object)
            {
                const fonts = document.fonts ? [...document.fonts] : [];
                emitted.push ({
                    eventId,
                    object: JSON.parse (JSON.stringify (object)),
                    fontsLoaded: fonts.length > 0 && fonts.every ((f) => f.status === "loaded")
                });
            }
        }
    };
    window.__mock = {
        emitted,
        deliver (eventId, object)
        {
            for (const fn of listeners.get (eventId) || []) fn (object);
        },
        listenerCount: (eventId) => (listeners.get (eventId) || new Set()).size
    };
}

// Opens the page at a window size with the mock backend; resolves once the page has sent "ready".
export async function openPage (browser, server, { width = 1280, height = 880, scale = 1, backend = true, url } = {})
{
    const context = await browser.newContext ({ viewport: { width, height }, deviceScaleFactor: scale });
    const page = await context.newPage();
    const problems = [];
    page.on ("console", (m) => { if (m.type() === "error") problems.push (m.text()); });
    page.on ("pageerror", (e) => problems.push (String (e)));
    const foreign = [];
    await page.route ("**/*", (route) =>
    {
        const u = route.request().url();
        if (u.startsWith (server.base)) return route.continue();
        foreign.push (u);
        return route.abort();
    });
    if (backend) await page.addInitScript (installMockBackend);
    await page.goto (url || server.base + "/");
    if (! url) await page.waitForFunction (() => window.__inst && document.querySelector (".root"));
    if (backend && ! url) await page.waitForFunction (() => window.__mock.emitted.some ((e) => e.object.t === "ready"));
    return { page, context, problems, foreign };
}

// Every message the page sent to the plug-in, oldest first.
export async function sent (page)
{
    return page.evaluate (() => window.__mock.emitted.filter ((e) => e.eventId === "cdz").map ((e) => e.object));
}

export async function clearSent (page)
{
    await page.evaluate (() => { window.__mock.emitted.length = 0; });
}

export async function deliver (page, message)
{
    await page.evaluate ((m) => window.__mock.deliver ("cdzState", m), message);
}

// Resolves after n display frames, so that scheduled renders have run.
// Waits until every canvas group of the page's paint schedule has had its turn (painted, or
// found unchanged) since the call, so the canvases show what the page held when it was called.
export async function painted (page)
{
    await page.evaluate (() => new Promise ((resolve) =>
    {
        let since = null;
        const check = (ts) =>
        {
            if (since === null) since = ts / 1000;
            else if (PAINT_GROUPS.every ((g) => __inst.lastPaint[g.name] >= since)) return resolve();
            requestAnimationFrame (check);
        };
        requestAnimationFrame (check);
    }));
}

export async function frames (page, n = 2)
{
    await page.evaluate ((count) => new Promise ((resolve) =>
    {
        let left = count;
        const step = () => (--left <= 0 ? resolve() : requestAnimationFrame (step));
        requestAnimationFrame (step);
    }), n);
}

export async function setState (page, patch)
{
    await page.evaluate ((p) => window.__inst.setState (p), patch);
    await frames (page);
}

export const flatSpec = (db = -20) => new Array (31).fill (db);

// A complete live frame as the editor sends it; fields can be overridden.
export function liveFrame (live = {}, p)
{
    const frame = {
        type: "frame",
        live: {
            inSpec: flatSpec (-24), outSpec: flatSpec (-18), lufs: -14, lufsM: -13, inLufs: -18, tp: -1.2,
            punch: 9, glue: -1, mbLo: -0.5, mbHi: -0.3, clip: 0, side: -12, low: 0.4, high: 0.2,
            listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 960,
            ...live
        }
    };
    if (p) frame.p = p;
    return frame;
}

export const PARAMS = {
    amount: 100, loudness: 0, lowEnd: 0, width: 0, air: 0, tW: 0, tA: 0, tC: 0, tG: 0, tO: 0,
    warmOn: 1, airOn: 1, mbOn: 1, glueOn: 1, outOn: 1, ab: 1, target: 1, lm: 1, delta: 0, ref: 0,
    check: 0, ceilMode: 0, dither: 0, clip: 0, tilt: 0, presence: 0, match: 0, punch: 0, tguard: 0,
    monoBelow: 0, autoGain: 0
};

/** What the plug-in sends once a reference track has loaded: its name and its spectrum, 31 band
    levels, under the field's short name. */
export function referenceMessage (name, levels)
{
    return { type: "ref", ok: true, name, error: "", spec: levels };
}

export function initMessage ({ p = PARAMS, ui = "", refName = "", hasRef = false } = {})
{
    return { type: "init", p: { ...p }, ui, refName, hasRef };
}

export async function text (page, selector)
{
    return (await page.locator (selector).first().textContent()).trim();
}

// Centre of an element in viewport pixels.
export async function centre (page, selector)
{
    const box = await page.locator (selector).first().boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

export function ensureDir (dir)
{
    fs.mkdirSync (dir, { recursive: true });
    return dir;
}

// A frozen clock and seeded randomness, installed before the page's scripts: display frames come
// only when a test asks for them (window.__clock.step), at the timestamps it chooses, and
// Math.random draws the same sequence every run. With it, a canvas at a given animation time
// is the same picture every time.
function installFrozenClock (seed)
{
    let s = seed >>> 0;
    Math.random = () =>
    {
        // mulberry32
        s = (s + 0x6D2B79F5) >>> 0;
        let t = s;
        t = Math.imul (t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul (t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    let queue = [];
    let next = 1;
    let now = 1000;
    window.requestAnimationFrame = (fn) => { queue.push ({ id: next, fn }); return next++; };
    window.cancelAnimationFrame = (id) => { queue = queue.filter ((q) => q.id !== id); };
    window.__clock = {
        // Runs n display frames, dt milliseconds apart.
        step (n, dt)
        {
            for (let i = 0; i < n; i++)
            {
                now += dt;
                const due = queue;
                queue = [];
                for (const q of due) q.fn (now);
            }
        },
        get now() { return now; }
    };
}

export async function openFrozenPage (browser, server, { width = 1280, height = 880, seed = 1 } = {})
{
    const context = await browser.newContext ({ viewport: { width, height }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const problems = [];
    page.on ("pageerror", (e) => problems.push (String (e)));
    await page.addInitScript (installMockBackend);
    await page.addInitScript (installFrozenClock, seed);
    await page.goto (server.base + "/");
    await page.waitForFunction (() => window.__inst && window.__mock.emitted.some ((e) => e.object.t === "ready"));
    return { page, context, problems };
}
