// The master report page, as `cadenzor master --report X.html` and `cadenzor analyze --html` write
// it, opened from its file in headless Chromium: it draws without errors or network, every plotted
// point reads back as the figure the JSON report gives, and it fits a wide screen and a phone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, repoRoot, artifactsDir } from "../lib/harness.mjs";

const tool = process.env.CADENZOR_TOOL || path.join (repoRoot, "build/bin/cadenzor");
const skip = ! fs.existsSync (tool) && "cadenzor not built";

let browser, work, song, masterJson, analysisJson, referenceJson;
before (async () =>
{
    if (skip) return;
    browser = await launch();
    work = fs.mkdtempSync (path.join (os.tmpdir(), "cadenzor-report-"));
    // A folder whose name would end the page's data early if it were pasted in unescaped, and
    // run a script if it were inserted as markup.
    const hostile = path.join (work, "x</script><img src=x onerror=\"window.__injected=1\">");
    fs.mkdirSync (hostile, { recursive: true });
    execFileSync (tool, ["demo", hostile], { stdio: "ignore" });
    song = path.join (hostile, "cadenzor-demo-input.wav");

    const run = (args) => execFileSync (tool, args, { stdio: ["ignore", "ignore", "pipe"] });
    run (["master", song, path.join (work, "a.wav"), "--report", path.join (work, "master.html")]);
    run (["master", song, path.join (work, "b.wav"), "--report", path.join (work, "master.json")]);
    run (["analyze", song, "--html", path.join (work, "analysis.html")]);
    // The demo's own master as the record to master toward.
    const record = path.join (hostile, "cadenzor-demo-master.wav");
    run (["master", song, path.join (work, "c.wav"), "--reference", record, "--report", path.join (work, "reference.html")]);
    run (["master", song, path.join (work, "d.wav"), "--reference", record, "--report", path.join (work, "reference.json")]);
    referenceJson = JSON.parse (fs.readFileSync (path.join (work, "reference.json"), "utf8"));
    masterJson = JSON.parse (fs.readFileSync (path.join (work, "master.json"), "utf8"));
    analysisJson = JSON.parse (execFileSync (tool, ["analyze", song, "--json"], { encoding: "utf8" }));
});
after (async () =>
{
    await browser?.close();
    if (work) fs.rmSync (work, { recursive: true, force: true });
});

// Opens a report from its file at a window width; everything but the file itself is refused.
async function openReport (name, width)
{
    const context = await browser.newContext ({ viewport: { width, height: 900 } });
    const page = await context.newPage();
    const problems = [], requests = [];
    page.on ("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push (m.text()); });
    page.on ("pageerror", (e) => problems.push (String (e)));
    const url = "file://" + path.join (work, name);
    await page.route ("**/*", (route) =>
    {
        if (route.request().url() === url) return route.continue();
        requests.push (route.request().url());
        return route.abort();
    });
    await page.goto (url);
    await page.waitForSelector ("body[data-drawn]");
    return { page, context, problems, requests };
}

// Every point of every series of a chart, read back through the chart's own scale.
async function plotted (page, chartId)
{
    return page.evaluate ((id) =>
    {
        const plot = document.querySelector (`#${id} .plot`);
        const [x0, x1, y0, y1] = plot.dataset.domain.split (" ").map (Number);
        const [left, top, w, h] = plot.dataset.rect.split (" ").map (Number);
        const value = (px, py) => [x0 + (px - left) / w * (x1 - x0), y1 - (py - top) / h * (y1 - y0)];
        const series = {};
        for (const line of plot.querySelectorAll ("polyline"))
            series[line.dataset.series] = line.getAttribute ("points").split (" ").map ((p) => value (...p.split (",").map (Number)));
        const lines = {};
        for (const line of plot.querySelectorAll ("line[data-line]"))
            lines[line.dataset.line] = value (0, Number (line.getAttribute ("y1")))[1];
        const spans = [...plot.querySelectorAll ("rect")].map ((r) =>
            [value (Number (r.getAttribute ("x")), 0)[0], value (Number (r.getAttribute ("x")) + Number (r.getAttribute ("width")), 0)[0]]);
        // Where the axis labels sit, as values of the same scale.
        const ticks = [...document.querySelectorAll (`#${id} .y-tick`)].map ((t) => [Number (t.textContent), value (0, Number (t.getAttribute ("y")) - 3.5)[1]]);
        return { domain: [x0, x1, y0, y1], perPixel: (y1 - y0) / h, series, lines, spans, ticks };
    }, chartId);
}

// A series drawn from `values`, point k at time or band x(k), clamped to the chart's range.
function assertSeries (chart, name, values, x)
{
    const points = chart.series[name];
    assert.ok (points, `no ${name} series`);
    assert.equal (points.length, values.length, `${name}: one point per value`);
    const [, , y0, y1] = chart.domain;
    const tolerance = chart.perPixel * 0.01 + 1e-6; // points are written to 1/100 px
    const xTolerance = (chart.domain[1] - chart.domain[0]) / 1e4;
    values.forEach ((v, k) =>
    {
        const expected = Math.min (y1, Math.max (y0, v));
        assert.ok (Math.abs (points[k][1] - expected) <= tolerance, `${name}[${k}]: plotted ${points[k][1]}, the report says ${v}`);
        assert.ok (Math.abs (points[k][0] - x (k)) <= xTolerance, `${name}[${k}]: at ${points[k][0]}, should be at ${x (k)}`);
    });
    // Most of the series is inside the range, so clamping hides little.
    const inside = values.filter ((v) => v >= y0 && v <= y1).length;
    assert.ok (inside >= values.length * 0.9, `${name}: only ${inside} of ${values.length} values inside ${y0}..${y1}`);
}

function assertTicksOnScale (chart)
{
    assert.ok (chart.ticks.length >= 3, "the axis has labels");
    for (const [label, at] of chart.ticks)
        assert.ok (Math.abs (label - at) <= chart.perPixel, `the label ${label} sits at ${at}`);
}

test ("a master's page plots exactly the figures of its JSON report", { skip }, async () =>
{
    const { page, context, problems, requests } = await openReport ("master.html", 1280);
    const r = masterJson, step = r.timeline.stepSeconds;

    const loudness = await plotted (page, "loudness-chart");
    const atShortTerm = (k) => r.timeline.shortTermStartSeconds + k * step;
    assertSeries (loudness, "before", r.timeline.before.shortTermLufs, atShortTerm);
    assertSeries (loudness, "after", r.timeline.after.shortTermLufs, atShortTerm);
    assert.ok (Math.abs (loudness.lines.target - r.targetLufs) <= loudness.perPixel, `target drawn at ${loudness.lines.target}`);
    assert.deepEqual (loudness.spans.length, 1, "the listened stretch is marked");
    const [from, to] = loudness.spans[0];
    assert.ok (Math.abs (from - r.listenFromSeconds) < 0.05 && Math.abs (to - (r.listenFromSeconds + 30)) < 0.05, `listened ${from}..${to}`);
    assertTicksOnScale (loudness);
    assert.equal (await page.evaluate (() => document.getElementById ("correction-part")), null, "a master to no reference has no band-wise match");

    const peaks = await plotted (page, "peak-chart");
    const atStep = (k) => (k + 0.5) * step;
    assertSeries (peaks, "before", r.timeline.before.truePeakDbtp, atStep);
    assertSeries (peaks, "after", r.timeline.after.truePeakDbtp, atStep);
    assert.ok (Math.abs (peaks.lines.ceiling - r.ceiling.db) <= peaks.perPixel, `ceiling drawn at ${peaks.lines.ceiling}`);
    assertTicksOnScale (peaks);

    // The timelines cover the song, and their extremes are the headline figures.
    const seconds = r.timeline.before.truePeakDbtp.length * step;
    assert.ok (Math.abs (seconds - 40) < step * 1.01, `timeline of ${seconds} s for a 40 s song`);
    assert.ok (Math.abs (Math.max (...r.timeline.after.truePeakDbtp) - r.after.maxTruePeakDbtp) < 0.006);
    assert.ok (Math.abs (Math.max (...r.timeline.after.shortTermLufs) - r.after.maxShortTermLufs) < 0.006);

    const spectrum = await plotted (page, "spectrum-chart");
    const atBand = (k) => k;
    assertSeries (spectrum, "before", r.bandLevelsDb.before, atBand);
    assertSeries (spectrum, "after", r.bandLevelsDb.after, atBand);
    assertSeries (spectrum, "shape", r.bandLevelsDb.signatureShape, atBand);

    const shown = await page.evaluate (() => ({
        integrated: document.querySelector ("[data-measure=integratedLufs] .after").textContent,
        truePeak: document.querySelector ("[data-measure=maxTruePeakDbtp] .after").textContent,
        low: document.querySelector ("[data-tone=low] b").textContent,
        amount: document.querySelector ("[data-setting=amount] b").textContent,
        file: document.getElementById ("file").textContent,
        footer: document.querySelector ("footer").textContent,
        injected: window.__injected,
        // The plug-in's faces travel inside the page: loaded, with no font file beside it.
        fonts: [...document.fonts].filter ((f) => f.status === "loaded").map ((f) => f.family.replace (/"/g, "")).sort()
    }));
    assert.deepEqual (shown.fonts, ["Archivo", "Inter", "JetBrains Mono"]);
    assert.equal (shown.integrated, `${r.after.integratedLufs.toFixed (1)} LUFS`);
    assert.equal (shown.truePeak, `${r.after.maxTruePeakDbtp.toFixed (1)} dBTP`);
    assert.equal (shown.low, `${r.tone.lowDb > 0 ? "+" : ""}${r.tone.lowDb.toFixed (1)} dB`);
    assert.equal (shown.amount, "100.0 %");
    assert.match (shown.file, /cadenzor-demo-input\.wav/);
    assert.match (shown.footer, /^cadenzor \d+\.\d+\.\d+$/);
    assert.equal (shown.injected, undefined, "a file name ran as markup");

    assert.deepEqual (problems, []);
    assert.deepEqual (requests, [], "the page asked the network for something");
    await page.screenshot ({ path: path.join (artifactsDir, "screenshots", "report-1280.png"), fullPage: true });
    await context.close();
});

test ("a master to a reference shows the reference beside the song and the master", { skip }, async () =>
{
    const { page, context, problems, requests } = await openReport ("reference.html", 1280);
    const r = referenceJson, step = r.timeline.stepSeconds;
    const loudness = await plotted (page, "loudness-chart");
    const atShortTerm = (k) => r.timeline.shortTermStartSeconds + k * step;
    for (const name of ["before", "after", "reference"])
        assertSeries (loudness, name, r.timeline[name].shortTermLufs, atShortTerm);
    const spectrum = await plotted (page, "spectrum-chart");
    for (const name of ["before", "after", "reference"])
        assertSeries (spectrum, name, r.bandLevelsDb[name], (k) => k);
    assert.equal (spectrum.series.shape, undefined, "the reference takes the signature shape's place");
    // The band-wise correction the master was given, band by band, and how far it brought it.
    const correction = await plotted (page, "correction-chart");
    assertSeries (correction, "correction", r.bandLevelsDb.correction, (k) => k);
    assertTicksOnScale (correction);
    assert.ok (Math.abs (correction.lines.flat) <= correction.perPixel, "0 dB is marked");

    const shown = await page.evaluate (() => ({
        loudPart: document.querySelector ("[data-measure=loudPartLufs] .reference").textContent,
        facts: document.getElementById ("facts").textContent,
        correctionNote: document.getElementById ("correction-note").textContent
    }));
    assert.equal (shown.loudPart, `${r.reference.measures.loudPartLufs.toFixed (1)} LUFS`);
    assert.match (shown.facts, /Referencecadenzor-demo-master\.wav/);
    const distances = `${r.reference.distanceBeforeDb.toFixed (2)} dB before, ${r.reference.distanceAfterDb.toFixed (2)} dB after`;
    assert.ok (shown.facts.includes (`Tone distance${distances}`), shown.facts);
    assert.ok (shown.correctionNote.includes (`within ${r.reference.largestCorrectionDb} dB a band`), shown.correctionNote);
    assert.ok (shown.correctionNote.includes ("40 Hz to 12.5 kHz"), shown.correctionNote);
    assert.deepEqual (problems, []);
    assert.deepEqual (requests, []);
    await page.screenshot ({ path: path.join (artifactsDir, "screenshots", "report-reference-1280.png"), fullPage: true });
    await context.close();
});

test ("the page reads on a phone and on a wide screen without sideways scrolling", { skip }, async () =>
{
    for (const width of [390, 1280, 1920])
    {
        const { page, context, problems } = await openReport ("master.html", width);
        const fit = await page.evaluate (() =>
        {
            const charts = [...document.querySelectorAll (".chart")].map ((c) => c.getBoundingClientRect());
            const labels = [...document.querySelectorAll ("#spectrum-chart .y-tick")].map ((t) => t.getBoundingClientRect().top);
            return {
                overflow: document.documentElement.scrollWidth - window.innerWidth,
                chartsInside: charts.every ((c) => c.left >= 0 && c.right <= window.innerWidth),
                smallestLabelGap: Math.min (...labels.slice (1).map ((t, i) => Math.abs (t - labels[i])))
            };
        });
        assert.ok (fit.overflow <= 0, `${width} px: ${fit.overflow} px too wide`);
        assert.ok (fit.chartsInside, `${width} px: a chart leaves the window`);
        assert.ok (fit.smallestLabelGap >= 12, `${width} px: axis labels ${fit.smallestLabelGap} px apart`);
        assert.deepEqual (problems, []);
        if (width === 390)
            await page.screenshot ({ path: path.join (artifactsDir, "screenshots", "report-390.png"), fullPage: true });
        await context.close();
    }
});

test ("an analysis page plots the file's own figures and the shape beside them", { skip }, async () =>
{
    const { page, context, problems, requests } = await openReport ("analysis.html", 1280);
    const spectrum = await plotted (page, "spectrum-chart");
    // `analyze --json` gives band levels to a tenth of a dB; the page carries hundredths.
    const points = spectrum.series.before;
    assert.equal (points.length, analysisJson.bandLevelsDb.length);
    analysisJson.bandLevelsDb.forEach ((v, k) => assert.ok (Math.abs (points[k][1] - v) <= 0.051, `band ${k}: ${points[k][1]} vs ${v}`));
    assert.ok (spectrum.series.shape, "the signature shape is drawn");
    assert.equal (spectrum.series.after, undefined);

    const loudness = await plotted (page, "loudness-chart");
    assert.deepEqual (Object.keys (loudness.series), ["before"]);
    assert.ok (Math.abs (Math.max (...loudness.series.before.map ((p) => p[1])) - analysisJson.maxShortTermLufs) < 0.02);
    const peaks = await plotted (page, "peak-chart");
    assert.ok (Math.abs (Math.max (...peaks.series.before.map ((p) => p[1])) - analysisJson.maxTruePeakDbtp) < 0.02);

    const shown = await page.evaluate (() => ({
        integrated: document.querySelector ("[data-measure=integratedLufs] .before").textContent,
        settings: document.getElementById ("settings-panel"),
        titles: [...document.querySelectorAll ("h2")].map ((h) => h.textContent)
    }));
    assert.deepEqual (shown.titles.filter ((t) => /after|master/i.test (t)), [], "an analysis names no master");
    assert.equal (shown.integrated, `${analysisJson.integratedLufs.toFixed (1)} LUFS`);
    assert.equal (shown.settings, null, "an analysis has no settings to show");
    assert.deepEqual (problems, []);
    assert.deepEqual (requests, []);
    await context.close();
});

test ("the delivery section shows what the streaming services make of the master, as its JSON says", { skip }, async () =>
{
    for (const [name, json] of [["master.html", masterJson], ["analysis.html", null]])
    {
        const { page, context, problems } = await openReport (name, 1280);
        const shown = await page.evaluate (() => ({
            data: JSON.parse (document.getElementById ("report-data").textContent).delivery,
            services: [...document.querySelectorAll ("#delivery-services tr[data-service]")].map ((tr) => ({
                id: tr.dataset.service, gain: tr.querySelector (".gain").textContent, plays: tr.querySelector (".plays").textContent,
                quiet: tr.querySelector (".quiet").textContent })),
            encodings: [...document.querySelectorAll ("#delivery-encodings tr[data-encoding]")].map ((tr) => ({
                id: tr.dataset.encoding, peak: tr.querySelector (".peak").textContent, verdict: tr.querySelector (".verdict").textContent,
                over: tr.classList.contains ("over") })),
            note: document.getElementById ("delivery-note").textContent
        }));
        // The master's page carries the figures `--report FILE.json` writes for the same master.
        const d = json ? json.delivery : shown.data;
        assert.ok (d && d.services.length >= 6 && d.encodings.length === 4, `${name}: a delivery section`);
        // (each names the file it checked: the page's master and the JSON's are two runs of one master)
        if (json) assert.deepEqual ({ ...shown.data, file: "" }, { ...json.delivery, file: "" });
        const signed = (v) => `${v > 0 ? "+" : ""}${v.toFixed (1)}`;
        assert.deepEqual (shown.services.map ((s) => s.id), d.services.map ((s) => s.id));
        d.services.forEach ((s, k) =>
        {
            assert.equal (shown.services[k].gain, `${signed (s.gainDb)} dB`);
            assert.equal (shown.services[k].plays, `${s.playbackLufs.toFixed (1)} LUFS`);
            assert.match (shown.services[k].quiet, s.turnsQuietSongsUp ? /turned up/ : /never/);
        });
        assert.deepEqual (shown.encodings.map ((e) => e.id), d.encodings.map ((e) => e.id));
        d.encodings.forEach ((e, k) =>
        {
            const row = shown.encodings[k];
            if (! e.checked) { assert.match (row.verdict, /not checked/); return; }
            assert.equal (row.peak, `${signed (e.truePeakDbtp)} dBTP`);
            assert.equal (row.over, e.flagged);
            assert.equal (row.verdict, e.flagged ? `over: a ceiling of ${e.ceilingDbtp.toFixed (1)} dBTP avoids it` : "yes");
        });
        assert.equal (shown.note, d.flagged
            ? `Flagged: a true-peak ceiling of ${d.suggestedCeilingDbtp.toFixed (1)} dBTP or lower keeps every reading within -1.0 dBTP.`
            : "Every reading is within -1.0 dBTP.");
        assert.deepEqual (problems, []);
        await context.close();
    }
});
