// The full-page scene both engines are shown, installed before the page's scripts: a stand-in
// plug-in, a frozen clock (display frames and time move only when the scene steps them) and
// seeded randomness; then the page is fed `frames` display frames with a live frame in each.
// Shared by chromium.mjs and webkit.py, so both engines draw the same moment.
(function ()
{
    const listeners = {};
    window.__JUCE__ = { backend: {
        addEventListener (id, fn) { (listeners[id] = listeners[id] || []).push (fn); return [id, fn]; },
        removeEventListener () {},
        emitEvent () {}
    } };
    window.__mock = { deliver (id, obj) { (listeners[id] || []).forEach ((fn) => fn (obj)); } };
}) ();

window.__installFrozenClock = function (seed)
{
    let s = seed >>> 0;
    Math.random = () =>
    {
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
    window.performance.now = () => now;
    Date.now = () => now;
    window.__clock = { step (n, dt) { for (let i = 0; i < n; i++) { now += dt; const due = queue; queue = []; for (const q of due) q.fn (now); } } };
};

window.__playScene = function (frames)
{
    const bands = (i, o) => Array.from ({ length: 31 }, (_, b) => Math.round (10 * (-30 + 10 * Math.sin (b / 4 + i * 0.016 * o) - b * 0.4)) / 10);
    const p = { amount: 86, loudness: 0, lowEnd: 0, width: 12, air: 0, tW: 0.35, tA: 0, tC: 0, tG: -0.2, tO: 0,
                warmOn: 1, airOn: 1, mbOn: 1, glueOn: 1, outOn: 1, ab: 1, target: 1, lm: 0, delta: 0, ref: 0,
                check: 2, ceilMode: 0, dither: 0, clip: 0, tilt: 0, presence: 0, match: 0, punch: 0, tguard: 0,
                monoBelow: 0, autoGain: 0 };
    window.__mock.deliver ("cdzState", { type: "init", p, ui: "", refName: "", hasRef: false });
    for (let i = 0; i < frames; i++)
    {
        window.__mock.deliver ("cdzState", { type: "frame", live: {
            inSpec: bands (i, 1), outSpec: bands (i, 1.3), lufs: -11, lufsM: -10, inLufs: -16, tp: -0.8, punch: 8.5,
            glue: -1, mbLo: -1, mbHi: -0.5, clip: 0, side: -10, low: Math.abs (Math.sin (i * 0.13)),
            high: Math.abs (Math.sin (i * 0.29)), listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 1280 } });
        window.__clock.step (1, 1000 / 60);
    }
    return "played";
};

window.__installFrozenClock (1);
