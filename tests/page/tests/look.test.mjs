// The panel at the three window sizes, with the drawer open, and left running in every
// visualiser mode; a very long reference name and the resize grip from the smallest window to the
// largest. Screenshots go to the artifacts folder for a person to look at.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { startServer, launch, openPage, frames, deliver, setState, initMessage, liveFrame, flatSpec, artifactsDir, ensureDir, referenceMessage } from "../lib/harness.mjs";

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

// Where each card sits, whether any two overlap, and whether each stays inside its row.
function cardLayout()
{
    const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
    const cards = [...document.querySelectorAll (".card")].map ((el) => ({ name: el.className, row: el.closest (".upper, .lower"), ...box (el) }));
    const issues = [];
    const slack = 0.5;
    for (const c of cards)
    {
        const row = box (c.row);
        if (c.l < row.l - slack || c.r > row.r + slack || c.t < row.t - slack || c.b > row.b + slack)
            issues.push (`${c.name} leaves its row`);
    }
    for (let i = 0; i < cards.length; i++)
        for (let j = i + 1; j < cards.length; j++)
        {
            const a = cards[i], b = cards[j];
            if (Math.min (a.r, b.r) - Math.max (a.l, b.l) > slack && Math.min (a.b, b.b) - Math.max (a.t, b.t) > slack)
                issues.push (`${a.name} overlaps ${b.name}`);
        }
    return { count: cards.length, issues };
}

// WCAG contrast of every stroke of the resize grip against the grip's own plate, with every
// opacity on the way to the window applied.
function gripContrast()
{
    const rgba = (text) =>
    {
        const v = text.match (/[\d.]+/g).map (Number);
        return { c: v.slice (0, 3), a: v.length > 3 ? v[3] : 1 };
    };
    const lin = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    const lum = (c) => 0.2126 * lin (c[0]) + 0.7152 * lin (c[1]) + 0.0722 * lin (c[2]);
    const grip = document.getElementById ("cdz-grip");
    const plate = getComputedStyle (grip);
    const bg = rgba (plate.backgroundColor);
    const strokes = [...grip.querySelectorAll ("path, line, polyline")].map ((el) =>
    {
        const st = getComputedStyle (el);
        const ink = rgba (st.stroke);
        let alpha = ink.a * Number (st.strokeOpacity);
        for (let e = el; e; e = e.parentElement) alpha *= Number (getComputedStyle (e).opacity);
        const seen = ink.c.map ((v, i) => alpha * v + (1 - alpha) * bg.c[i]);
        const [hi, lo] = [lum (seen), lum (bg.c)].sort ((x, y) => y - x);
        return { width: parseFloat (st.strokeWidth), contrast: (hi + 0.05) / (lo + 0.05) };
    });
    return { plateAlpha: bg.a, plateImage: plate.backgroundImage, strokes };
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

    test ("a live number of any length moves nothing else and sits on its own line's place", async () =>
    {
        // A number whose width reaches the layout makes a software-drawn web view lay out and
        // repaint the whole upper row on every change.
        const { page, context, problems } = await openPage (browser, server, { width: 1280, height: 880 });
        await deliver (page, initMessage());
        const layout = () => page.evaluate (() =>
        {
            const rects = [...document.querySelectorAll ("#app *")].filter ((el) => ! el.closest (".live-line")).map ((el) =>
            {
                const r = el.getBoundingClientRect();
                return [el.className.baseVal === undefined ? el.className : "svg", r.left, r.top, r.width, r.height].join (" ");
            });
            // The unit after the number stands on the baseline of the hidden line that sizes the box.
            const lines = [...document.querySelectorAll (".live-line")].map ((el) =>
            {
                const shown = el.querySelector ("small").getBoundingClientRect();
                const kept = el.previousElementSibling.querySelector ("small").getBoundingClientRect();
                return { top: shown.top - kept.top, height: shown.height - kept.height };
            });
            const texts = [...document.querySelectorAll ("[data-live]")].map ((el) => el.textContent);
            return { rects, lines, texts };
        });
        const values = [
            { lufs: -70, tp: -100, punch: 0 },
            { lufs: -5.2, tp: 0, punch: 123.4 },
            { lufs: -59.9, tp: -59.9, punch: 7 },
            { lufs: -12, tp: 3.4, punch: 1000.5 }
        ];
        let first = null;
        const seen = new Set();
        for (const v of values)
        {
            await deliver (page, liveFrame (v));
            await page.waitForTimeout (150);
            await frames (page, 2);
            const now = await layout();
            seen.add (now.texts.join ("|"));
            assert.equal (now.lines.length, 3);
            for (const line of now.lines) assert.deepEqual (line, { top: 0, height: 0 }, JSON.stringify (v));
            if (first === null) first = now.rects;
            else assert.deepEqual (now.rects, first, `the layout moved for ${JSON.stringify (v)}`);
            assert.deepEqual (await page.evaluate (findCutOff), [], JSON.stringify (v));
        }
        assert.equal (seen.size, values.length, "the numbers did not change");
        assert.deepEqual (problems, []);
        await context.close();
    });

    test ("a 200-character reference name keeps to one line and every card to its row", async () =>
    {
        const names = [
            ["words", Array.from ({ length: 20 }, (_, i) => `Track${String (i).padStart (4, "0")}`).join (" ").padEnd (200, "x")],
            ["one word", "Extended_Club_Mix_".repeat (12).slice (0, 200)]
        ];
        for (const [width, height] of [[768, 528], [960, 660], [1280, 880], [1600, 1100]])
        {
            const { page, context, problems } = await openPage (browser, server, { width, height });
            await deliver (page, initMessage());
            for (const [kind, name] of names)
            {
                assert.equal (name.length, 200);
                await deliver (page, referenceMessage (name, flatSpec (-18)));
                await frames (page, 3);
                const where = `${kind} at ${width} px`;
                const layout = await page.evaluate (cardLayout);
                assert.equal (layout.count, 7, where);
                assert.deepEqual (layout.issues, [], where);
                const shown = await page.evaluate (() =>
                {
                    const el = document.querySelector (".smart-text .smart-name");
                    const st = getComputedStyle (el);
                    const card = document.querySelector (".smart-card").getBoundingClientRect();
                    // The paragraph's box holds all its lines; the name's box is what it shows.
                    const inside = (r) => r.left >= card.left && r.right <= card.right && r.top >= card.top && r.bottom <= card.bottom;
                    return {
                        name: el.textContent, title: el.getAttribute ("title"),
                        ellipsis: st.textOverflow, wrap: st.whiteSpace, cut: el.scrollWidth > el.clientWidth,
                        oneLine: el.getClientRects().length === 1 && el.getBoundingClientRect().height < 1.6 * parseFloat (st.fontSize) * (window.innerWidth / 1280),
                        inCard: inside (document.querySelector (".smart-text").getBoundingClientRect()) && inside (el.getBoundingClientRect()),
                        sentence: document.querySelector (".smart-text").textContent
                    };
                });
                assert.deepEqual (shown, {
                    name, title: name, ellipsis: "ellipsis", wrap: "nowrap", cut: true, oneLine: true, inCard: true,
                    sentence: `Reference on: ${name}, played at the same loudness as your master. Click REF TRACK again to switch back.`
                }, where);
                await page.screenshot ({ path: path.join (shots, `long-reference-${kind.replace (" ", "-")}-${width}.png`) });
            }
            assert.deepEqual (problems, []);
            await context.close();
        }
    });

    test ("the resize grip stands out from what is behind it and clears every screw", async () =>
    {
        for (const [width, height] of [[768, 528], [960, 660], [1280, 880], [1600, 1100]])
        {
            const { page, context, problems } = await openPage (browser, server, { width, height });
            await deliver (page, initMessage());
            await frames (page, 3);
            const where = `at ${width} px`;
            const place = await page.evaluate (() =>
            {
                const g = document.getElementById ("cdz-grip").getBoundingClientRect();
                const hits = [...document.querySelectorAll (".screw")].map ((s) => s.getBoundingClientRect())
                    .filter ((s) => Math.min (s.right, g.right) > Math.max (s.left, g.left) && Math.min (s.bottom, g.bottom) > Math.max (s.top, g.top));
                const top = document.elementFromPoint (g.left + g.width / 2, g.top + g.height / 2);
                return {
                    screws: document.querySelectorAll (".screw").length,
                    overScrews: hits.length,
                    inWindow: g.left >= 0 && g.top >= 0 && g.right <= window.innerWidth && g.bottom <= window.innerHeight,
                    usable: g.width >= 12 && g.height >= 12,
                    onTop: top !== null && top.closest ("#cdz-grip") !== null
                };
            });
            assert.deepEqual (place, { screws: 14, overScrews: 0, inWindow: true, usable: true, onTop: true }, where);

            const look = await page.evaluate (gripContrast);
            // The plate is solid, so it is exactly what lies behind the strokes.
            assert.equal (look.plateAlpha, 1, where);
            assert.equal (look.plateImage, "none", where);
            assert.ok (look.strokes.length > 0, where);
            for (const s of look.strokes)
            {
                assert.ok (s.contrast >= 3, `${where}: strokes at ${s.contrast.toFixed (2)} : 1`);
                assert.ok (s.width > 0, where);
            }
            await page.screenshot ({ path: path.join (shots, `grip-${width}.png`),
                                     clip: { x: width - 120, y: height - 80, width: 120, height: 80 } });
            assert.deepEqual (problems, []);
            await context.close();
        }
    });
});
