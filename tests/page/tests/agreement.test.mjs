// The page and the plug-in describe the same parameters: every knob's parameter exists, with the
// page's range, a default the page snaps back to, and a step that lands on both ends. The
// plug-in's side is what `cadenzor info` prints, so this fails when either side moves alone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startServer, launch, openPage, deliver, frames, initMessage, sourcesDir, repoRoot } from "../lib/harness.mjs";

const tool = process.env.CADENZOR_TOOL || path.join (repoRoot, "build/bin/cadenzor");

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

// The bridge's table of page keys and parameter ids, read from its source as it is written.
function bridgeTable (name)
{
    const source = fs.readFileSync (path.join (sourcesDir, "bridge.js"), "utf8");
    const match = source.match (new RegExp (`var ${name} = (\\[[\\s\\S]*?\\]\\]);`));
    assert.ok (match, `bridge.js has no ${name} table`);
    return JSON.parse (match[1]);
}

test ("every knob of the page agrees with the plug-in's parameter", { skip: ! fs.existsSync (tool) && "cadenzor not built" }, async () =>
{
    const info = JSON.parse (execFileSync (tool, ["info"], { encoding: "utf8" }));
    const params = Object.fromEntries (info.parameters.map ((p) => [p.id, p]));

    const { page, context, problems } = await openPage (browser, server);
    // The plug-in's own defaults, as "init" carries them.
    const defaults = Object.fromEntries (info.parameters.map ((p) => [p.id, p.default]));
    await deliver (page, initMessage ({ p: defaults }));
    await frames (page);
    const page_ = await page.evaluate (() => ({ defs: KNOB_DEFS, resetTo: __inst.DEF }));
    await context.close();
    assert.deepEqual (problems, []);

    const keyToId = Object.fromEntries (bridgeTable ("NUM"));
    for (const [key, def] of Object.entries (page_.defs))
    {
        const id = keyToId[key];
        assert.ok (id, `knob ${key} is tied to no parameter`);
        const p = params[id];
        assert.ok (p, `knob ${key}: the plug-in has no parameter ${id}`);
        assert.equal (p.type, "float", `${id} is a ${p.type}`);
        assert.equal (def.min, p.min, `${id}: minimum`);
        assert.equal (def.max, p.max, `${id}: maximum`);
        assert.equal (page_.resetTo[key], p.default, `${id}: the page resets to ${page_.resetTo[key]}, the plug-in's default is ${p.default}`);
        const steps = (def.max - def.min) / def.step;
        assert.ok (Math.abs (steps - Math.round (steps)) < 1e-9, `${id}: a step of ${def.step} does not land on both ends`);
        const fromMin = (p.default - def.min) / def.step;
        assert.ok (Math.abs (fromMin - Math.round (fromMin)) < 1e-9, `${id}: the default ${p.default} is off the step grid`);
    }

    // The switches and choices the bridge drives exist with the number of positions it expects.
    for (const [, id] of bridgeTable ("ONS"))
        assert.equal (params[id]?.type, "bool", `${id} should be a switch`);
    for (const [, id, positions] of bridgeTable ("CH"))
    {
        const p = params[id];
        assert.ok (p, `no parameter ${id}`);
        const count = p.type === "choice" ? p.choices.length : p.max - p.min + 1;
        assert.equal (count, positions.length, `${id}: the page knows ${positions.length} positions`);
    }
});
