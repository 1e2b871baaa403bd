// The template runtime's own rules: coalesced renders and in-place patching.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, launch, openPage, frames, deliver, setState, centre, initMessage, referenceMessage } from "../lib/harness.mjs";

const FIXTURE = `<!DOCTYPE html><html><head><meta charset="utf-8">
<style>@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }</style>
<template id="tpl">
  <ul id="list">
    <sc-for list="{{items}}" as="it">
      <sc-if value="{{it.bold}}"><b>{{$index}}:{{it.t}}</b></sc-if>
      <sc-if value="{{it.italic}}"><i>{{$index}}:{{it.t}}</i></sc-if>
    </sc-for>
  </ul>
  <div id="styled" hint-design="ignored" style="width: {{w}}px; animation: spin 2s linear infinite">x</div>
  <canvas id="cv" width="10" height="10" ref="{{grab}}"></canvas>
  <button id="btn" onClick="{{click}}"><span id="inner">press</span></button>
</template>
</head><body><div id="app"></div>
<script src="/src/runtime.js"></script>
<script>
function Fx (props)
{
    DCLogic.call (this, props);
    var items = [];
    for (var i = 0; i < 4; i++) items.push ({ t: "item" + i, bold: true, italic: false });
    this.state = { items: items, w: 10 };
    this.renders = 0;
    this.clicks = [];
    this.grabbed = [];
    this.failNext = false;
}
Fx.prototype = Object.create (DCLogic.prototype);
Fx.prototype.renderVals = function ()
{
    this.renders++;
    if (this.failNext) { this.failNext = false; throw new Error ("render failed on purpose"); }
    var self = this;
    var scope = Object.assign ({}, this.state);
    scope.click = function (e) { self.clicks.push ({ self: this.id, current: e.currentTarget.id, target: e.target.id }); };
    scope.grab = function (el) { self.grabbed.push (el); };
    return scope;
};
mount (Fx, {});
</script></body></html>`;

describe ("template runtime", () =>
{
    let server, browser, page;

    before (async () =>
    {
        server = await startServer();
        browser = await launch();
        ({ page } = await openPage (browser, server, { backend: false, url: server.addFixture ("runtime", FIXTURE) }));
        await page.waitForFunction (() => window.__inst && document.getElementById ("list"));
    });
    after (async () =>
    {
        await browser?.close();
        await server?.close();
    });

    test ("ten state changes in one frame give one render", async () =>
    {
        const renders = await page.evaluate (() => new Promise ((resolve) =>
        {
            const before = __inst.renders;
            for (let i = 0; i < 10; i++) __inst.setState ({ w: 20 + i });
            requestAnimationFrame (() => requestAnimationFrame (() => resolve (__inst.renders - before)));
        }));
        assert.equal (renders, 1);
        assert.equal (await page.evaluate (() => document.getElementById ("styled").style.width), "29px");
    });

    test ("lists are patched by position", async () =>
    {
        const probe = () => page.evaluate (() =>
            [...document.getElementById ("list").children].forEach ((el, i) => { el.__probe = "p" + i; }));
        const seen = () => page.evaluate (() =>
            [...document.getElementById ("list").children].map ((el) => `${el.localName}:${el.__probe || "new"}:${el.textContent}`));

        await probe();
        await page.evaluate (() => __inst.setState ({ items: __inst.state.items.slice (0, 3) }));
        await frames (page);
        assert.deepEqual (await seen(), ["b:p0:0:item0", "b:p1:1:item1", "b:p2:2:item2"]);

        await page.evaluate (() =>
        {
            const items = __inst.state.items.slice();
            items[2] = { t: "changed", bold: false, italic: true };
            __inst.setState ({ items });
        });
        await frames (page);
        assert.deepEqual (await seen(), ["b:p0:0:item0", "b:p1:1:item1", "i:new:2:changed"]);
    });

    test ("a style change touches only the declarations that changed", async () =>
    {
        await page.evaluate (() =>
        {
            const el = document.getElementById ("styled");
            window.__anim = el.getAnimations()[0];
            // Written by someone else; a whole-attribute rewrite would drop it.
            el.style.setProperty ("outline-color", "red");
        });
        await setState (page, { w: 77 });
        const after = await page.evaluate (() =>
        {
            const el = document.getElementById ("styled");
            const running = el.getAnimations();
            return {
                same: running.length === 1 && running[0] === window.__anim,
                state: running[0] && running[0].playState,
                width: el.style.width,
                outline: el.style.getPropertyValue ("outline-color"),
                hint: el.hasAttribute ("hint-design")
            };
        });
        assert.deepEqual (after, { same: true, state: "running", width: "77px", outline: "red", hint: false });
    });

    test ("a canvas keeps the bitmap size its drawing code gave it", async () =>
    {
        const size = await page.evaluate (() =>
        {
            const cv = document.getElementById ("cv");
            cv.width = 40;
            cv.height = 30;
            __render();
            return [cv.width, cv.height, document.getElementById ("cv") === cv];
        });
        assert.deepEqual (size, [40, 30, true]);
    });

    test ("ref functions receive the live element on every render", async () =>
    {
        const same = await page.evaluate (() =>
        {
            __inst.grabbed.length = 0;
            __render();
            __render();
            const cv = document.getElementById ("cv");
            return __inst.grabbed.length === 2 && __inst.grabbed.every ((el) => el === cv);
        });
        assert.equal (same, true);
    });

    test ("a click inside a button reaches the button's handler", async () =>
    {
        await page.click ("#inner");
        const clicks = await page.evaluate (() => __inst.clicks);
        assert.deepEqual (clicks, [{ self: "btn", current: "btn", target: "inner" }]);
    });

    test ("a render that throws does not block later renders", async () =>
    {
        const result = await page.evaluate (() =>
        {
            __inst.failNext = true;
            let threw = false;
            try { __render(); } catch (e) { threw = true; }
            __inst.setState ({ w: 55 });
            __render();
            return { threw, rendering: __rendering, width: document.getElementById ("styled").style.width };
        });
        assert.deepEqual (result, { threw: true, rendering: false, width: "55px" });
    });
});

describe ("runtime in the interface page", () =>
{
    let server, browser, page;

    before (async () =>
    {
        server = await startServer();
        browser = await launch();
        ({ page } = await openPage (browser, server));
        await deliver (page, initMessage());
        await frames (page);
    });
    after (async () =>
    {
        await browser?.close();
        await server?.close();
    });

    test ("a dragged knob keeps its element and pointer capture across renders", async () =>
    {
        const knob = 'button[aria-label^="WIDTH"]';
        await page.evaluate ((sel) => { document.querySelector (sel).__probe = "kept"; }, knob);
        const c = await centre (page, knob);
        await page.mouse.move (c.x, c.y);
        await page.mouse.down();
        const states = [];
        for (let i = 1; i <= 4; i++)
        {
            await page.mouse.move (c.x, c.y - 10 * i);
            await frames (page);
            states.push (await page.evaluate ((sel) =>
            {
                const el = document.querySelector ('button[aria-label^="WIDTH"]') || document.querySelector (sel);
                return { kept: el.__probe === "kept", captured: el.hasPointerCapture (1), width: __inst.state.width };
            }, knob));
        }
        await page.mouse.up();
        assert.ok (states.every ((s) => s.kept && s.captured), JSON.stringify (states));
        // 40 px up of the 160 px that sweep the whole range of 100 points.
        assert.equal (states[3].width, 25);
    });

    test ("a reference name with markup shows as text and runs nothing", async () =>
    {
        const name = `<img src="x" onerror="window.__pwned = 1"><b>Club Mix</b>`;
        await deliver (page, referenceMessage (name, new Array (31).fill (-20)));
        await setState (page, { ab: "B", delta: false, trans: "off" });
        await page.waitForTimeout (200);
        const shown = await page.evaluate (() => ({
            text: document.querySelector (".smart-text").textContent,
            images: document.querySelectorAll ("#app img").length,
            bold: document.querySelectorAll (".smart-text b").length,
            pwned: window.__pwned
        }));
        assert.equal (shown.text, `Reference on: ${name}, played at the same loudness as your master. Click REF TRACK again to switch back.`);
        assert.deepEqual ([shown.images, shown.bold, shown.pwned], [0, 0, undefined]);
    });
});
