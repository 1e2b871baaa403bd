// The page and the plug-in describe the same parameters: every parameter reaches the page and
// comes back under its own id, every choice has as many positions on both sides, and every knob
// has the parameter's range, a default the page snaps back to, and a step that lands on both
// ends. The plug-in's side is what `cadenzor info` prints, so this fails when either side moves alone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startServer, launch, openPage, deliver, frames, initMessage, liveFrame, repoRoot, sent, clearSent } from "../lib/harness.mjs";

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

// How the page ties each of the plug-in's parameters to its state, found by running the page's
// own conversions rather than reading its source: a value the plug-in sends lands in one state
// key (the bridge's plug-in-to-state direction), and a change of that key goes back as a "set"
// of the same id (state to plug-in). Choices and switches are probed at every position.
async function pageBindings (page, parameters, live)
{
    return page.evaluate (({ parameters, live }) =>
    {
        const inst = window.__inst;
        const fromPlugin = (p) => window.__mock.deliver ("cdzState", { type: "frame", live, p });
        const flat = (state) =>
        {
            const out = {};
            for (const [k, v] of Object.entries (state))
            {
                if (k === "on" && v && typeof v === "object")
                    for (const [s, on] of Object.entries (v)) out["on." + s] = on;
                else if (typeof v !== "object" || v === null)
                    out[k] = v;
            }
            return out;
        };
        const changedKeys = (before, after) => Object.keys (after).filter ((k) => after[k] !== before[k]);
        const setKey = (key, value) =>
            key.startsWith ("on.") ? inst.setState ({ on: { ...inst.state.on, [key.slice (3)]: value } })
                                   : inst.setState ({ [key]: value });

        const bindings = {};
        for (const p of parameters)
        {
            const positions = p.type === "choice" ? p.choices.length : p.type === "bool" ? 2 : 0;
            const probe = p.type === "float" ? (p.default === p.min ? p.max : p.min) : (p.default === 0 ? 1 : 0);
            const before = flat (inst.state);
            fromPlugin ({ [p.id]: probe });
            const after = flat (inst.state);
            const keys = changedKeys (before, after);
            const binding = { keys, probe, landed: keys.length === 1 ? after[keys[0]] : undefined };

            if (keys.length === 1)
            {
                const key = keys[0];
                binding.key = key;
                // Every position the plug-in has, and one past the last, as the page keeps them.
                binding.positions = [];
                for (let k = 0; k <= positions; ++k)
                {
                    fromPlugin ({ [p.id]: k });
                    binding.positions.push (flat (inst.state)[key]);
                }
                // Back the other way: the page's change of this key, as the plug-in hears it.
                fromPlugin ({ [p.id]: probe });
                window.__mock.emitted.length = 0;
                setKey (key, before[key]);
                binding.sent = window.__mock.emitted.filter ((e) => e.eventId === "cdz" && e.object.t === "set")
                                                   .map ((e) => e.object);
            }
            fromPlugin ({ [p.id]: p.default });
            bindings[p.id] = binding;
        }
        return bindings;
    }, { parameters, live });
}

test ("every parameter of the plug-in is tied to the page, both ways, and every knob agrees with it", { skip: ! fs.existsSync (tool) && "cadenzor not built" }, async () =>
{
    const info = JSON.parse (execFileSync (tool, ["info"], { encoding: "utf8" }));
    const params = Object.fromEntries (info.parameters.map ((p) => [p.id, p]));

    const { page, context, problems } = await openPage (browser, server);
    // The plug-in's own defaults, as "init" carries them.
    const defaults = Object.fromEntries (info.parameters.map ((p) => [p.id, p.default]));
    await deliver (page, initMessage ({ p: defaults }));
    await frames (page);
    const bindings = await pageBindings (page, info.parameters, liveFrame().live);
    const page_ = await page.evaluate (() => ({ defs: KNOB_DEFS, resetTo: __inst.DEF }));
    await context.close();
    assert.deepEqual (problems, []);

    const idOfKey = {};
    for (const p of info.parameters)
    {
        const b = bindings[p.id];
        assert.equal (b.keys.length, 1, `${p.id}: the plug-in's value should move one control of the page, it moved [${b.keys}]`);
        assert.ok (! idOfKey[b.key], `${p.id} and ${idOfKey[b.key]} both land in ${b.key}`);
        idOfKey[b.key] = p.id;
        assert.deepEqual (b.sent.map ((m) => m.id), [p.id], `${p.id}: the page's ${b.key} goes back as [${b.sent.map ((m) => m.id)}]`);

        if (p.type === "float")
        {
            assert.equal (b.landed, b.probe, `${p.id}: the page keeps the plug-in's units`);
            continue;
        }
        // Each position the plug-in has is a different one on the page ...
        const own = b.positions.slice (0, -1);
        assert.equal (new Set (own).size, own.length, `${p.id}: the page merges positions ${JSON.stringify (own)}`);
        // ... and a choice's page has no position beyond the plug-in's last.
        if (p.type === "choice")
            assert.equal (b.positions.at (-1), own[0], `${p.id}: the page knows more than ${p.choices.length} positions`);
    }

    for (const [key, def] of Object.entries (page_.defs))
    {
        const id = idOfKey[key];
        assert.ok (id, `knob ${key} is tied to no parameter`);
        const p = params[id];
        assert.equal (p.type, "float", `${id} is a ${p.type}`);
        assert.equal (def.min, p.min, `${id}: minimum`);
        assert.equal (def.max, p.max, `${id}: maximum`);
        assert.equal (page_.resetTo[key], p.default, `${id}: the page resets to ${page_.resetTo[key]}, the plug-in's default is ${p.default}`);
        const steps = (def.max - def.min) / def.step;
        assert.ok (Math.abs (steps - Math.round (steps)) < 1e-9, `${id}: a step of ${def.step} does not land on both ends`);
        const fromMin = (p.default - def.min) / def.step;
        assert.ok (Math.abs (fromMin - Math.round (fromMin)) < 1e-9, `${id}: the default ${p.default} is off the step grid`);
    }
});

// "Click To Master Now!" on the page sets what the plug-in's voicing says it sets: every stage
// and the master heard at the click, and the main knobs and trims at the signature positions
// once the listen's glide has ended. The plug-in refines the gain for those positions, so the
// page's own table may not drift from it.
test ("the master button switches on and glides to what the plug-in refines for", { skip: ! fs.existsSync (tool) && "cadenzor not built" }, async () =>
{
    const info = JSON.parse (execFileSync (tool, ["info"], { encoding: "utf8" }));
    const { switchesOn, signaturePositions } = info.button;
    const away = {};
    for (const p of info.parameters)
        away[p.id] = p.default;
    // Everything the button sets starts elsewhere: switches off, knobs away from their positions.
    for (const id of Object.keys (switchesOn))
        away[id] = 0;
    for (const id of Object.keys (signaturePositions))
    {
        const p = info.parameters.find ((q) => q.id === id);
        away[id] = signaturePositions[id] === p.max ? p.min : p.max;
    }

    const { page, context, problems } = await openPage (browser, server);
    await deliver (page, initMessage ({ p: away }));
    await frames (page);
    await clearSent (page);
    const lastSet = (messages) =>
    {
        const values = {};
        for (const m of messages)
            if (m.t === "set") values[m.id] = m.v;
        return values;
    };

    await page.click (".im-btn");
    await frames (page);
    const atClick = await sent (page);
    assert.ok (atClick.some ((m) => m.t === "master"), "the click starts the listen");
    const clicked = lastSet (atClick);
    for (const [id, value] of Object.entries (switchesOn))
        assert.equal (clicked[id], value, `${id} at the click`);

    await clearSent (page);
    await deliver (page, liveFrame ({ listen: 2, pct: 0.5 }));
    await deliver (page, liveFrame ({ listen: 3, pct: 1, done: true }));
    await deliver (page, liveFrame ({ listen: 3, pct: 1 }));
    await page.waitForFunction (() => __inst.state.status === "sent", null, { timeout: 3000 });
    await frames (page);
    const glided = lastSet (await sent (page));
    await context.close();
    assert.deepEqual (problems, []);

    assert.deepEqual (Object.keys (glided).sort(), Object.keys (signaturePositions).sort(), "the glide moves exactly the signature knobs");
    for (const [id, value] of Object.entries (signaturePositions))
    {
        const p = info.parameters.find ((q) => q.id === id);
        // Changes under 1e-6 are not sent, so the glide's last step may stop a hair short.
        assert.ok (Math.abs (glided[id] - value) <= 1e-6 * (p.max - p.min), `${id}: the glide ends at ${glided[id]}, the plug-in refines for ${value}`);
    }
});

// The page shows each target's loudness from its own numbers; they are the ones the plug-in
// masters the loud part to. The loudness knob moves the club and signature levels with it; the
// page shows the streaming preview at the level a streaming service plays it at.
test ("the page shows each target at the loudness the plug-in masters it to", { skip: ! fs.existsSync (tool) && "cadenzor not built" }, async () =>
{
    const info = JSON.parse (execFileSync (tool, ["info"], { encoding: "utf8" }));
    const { page, context, problems } = await openPage (browser, server);
    const choices = ["club", "sig", "stream"]; // the page's names of the target's positions, in order
    const shown = await page.evaluate ((choices) => choices.map ((target) => ({
        flat: __inst.targetLufs ({ target, loud: 0 }),
        raised: __inst.targetLufs ({ target, loud: 1.5 })
    })), choices);
    await context.close();
    assert.deepEqual (problems, []);

    assert.equal (info.targets.length, choices.length);
    info.targets.forEach ((promised, i) =>
    {
        assert.ok (Math.abs (shown[i].flat - promised) < 1e-9, `${choices[i]}: the page shows ${shown[i].flat}, the plug-in masters to ${promised}`);
        if (choices[i] !== "stream")
            assert.ok (Math.abs (shown[i].raised - (promised + 1.5)) < 1e-9, `${choices[i]}: the loudness knob moves the shown level`);
    });
});
