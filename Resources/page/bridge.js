// Bridge to the plug-in: keeps the component's controls and the plug-in's parameters in step in
// both directions, turns knob drags into host gestures, takes in live frames, runs the
// "Click To Master Now!" flow on the plug-in's listening pass, and fits the panel to the window.
// Outside the plug-in (no window.__JUCE__) it sends nothing and the page runs on its own.

(function ()
{
    var P = Component.prototype;

    var NUM = [["amount", "amount"], ["loud", "loudness"], ["low", "lowEnd"], ["width", "width"], ["air", "air"],
               ["tW", "tW"], ["tA", "tA"], ["tC", "tC"], ["tG", "tG"], ["tO", "tO"],
               ["clip", "clip"], ["tilt", "tilt"], ["presence", "presence"], ["match", "match"], ["punch", "punch"],
               ["tguard", "tguard"], ["monoBelow", "monoBelow"], ["autoGain", "autoGain"]];
    var ONS = [["warm", "warmOn"], ["air", "airOn"], ["mb", "mbOn"], ["glue", "glueOn"], ["out", "outOn"]];
    var CH = [["ab", "ab", ["A", "B"]],
              ["target", "target", ["club", "sig", "stream"]],
              ["trans", "check", ["off", "mono", "phone", "club"]],
              ["ceilMode", "ceilMode", ["exact", "safe"]],
              ["dither", "dither", ["off", "on"]]];
    var BOOL = [["lm", "lm"], ["delta", "delta"], ["ref", "ref"]];
    var UIK = ["snaps", "snap", "mode", "speed", "toneSpeed"];

    var TONE_ALPHA = { "0.25": 0.035, "0.5": 0.08, "1": 0.2, "2": 0.55 };
    var SIG = { amount: 100, loud: 0, low: 0, width: 0, air: 0, tW: 0, tA: 0, tC: 0, tG: 0, tO: 0 };
    var SNAPKEYS = ["amount", "loud", "low", "width", "air", "tW", "tA", "tC", "tG", "tO", "autoGain", "match"];
    // What the listening pass fits a song towards (the plug-in's fit target, same scale as the
    // spectra): drawn as "Signature sound" so the curve and the fit agree.
    var SHAPE = [4.7, 7.3, 10.9, 14.7, 17.5, 18.9, 18.7, 17.0, 14.3, 11.5, 9.0, 6.8,
                 4.8, 3.0, 1.5, 0.0, -1.5, -3.1, -4.5, -5.7, -7.0, -8.4, -10.2, -12.4,
                 -14.8, -17.2, -19.1, -20.9, -23.1, -26.0, -29.1];
    var LOUDER_TEXT = "A louder part came in than the one Cadenzor listened to, so it eased the gain to keep the drop clean.";

    var paramOfKey = {};
    NUM.forEach (function (e) { paramOfKey[e[0]] = e[1]; });

    var applying = false;
    var dragging = null;
    var L = { inSpec: null, outSpec: null, lufs: -70, tp: -100, punch: 0, side: -40, low: 0, high: 0, listen: 0, pct: 0 };
    var liveSeen = false;
    var toneIn = null, toneOut = null, visOut = null;
    var lowMax = 0.0001, highMax = 0.0001;
    var referenceLevels = null, refName = "", hasRef = false;
    var louderUntil = 0;
    var awaitingStart = false;
    var endedPass = null;
    var glide = null;
    var listening = false;

    function backend()
    {
        return window.__JUCE__ && window.__JUCE__.backend ? window.__JUCE__.backend : null;
    }

    function send (msg)
    {
        var b = backend();
        if (b) b.emitEvent ("cdz", msg);
    }

    function toParams (s)
    {
        var p = {};
        NUM.forEach (function (e)
        {
            if (typeof s[e[0]] === "number") p[e[1]] = s[e[0]];
        });
        if (s.on) ONS.forEach (function (e) { p[e[1]] = s.on[e[0]] ? 1 : 0; });
        CH.forEach (function (e)
        {
            var i = e[2].indexOf (s[e[0]]);
            if (i >= 0) p[e[1]] = i;
        });
        BOOL.forEach (function (e) { p[e[1]] = s[e[0]] ? 1 : 0; });
        return p;
    }

    function toState (p, s)
    {
        var out = {};
        NUM.forEach (function (e)
        {
            if (p.hasOwnProperty (e[1])) out[e[0]] = Number (p[e[1]]);
        });
        var anySwitch = ONS.some (function (e) { return p.hasOwnProperty (e[1]); });
        if (anySwitch)
        {
            var on = {};
            for (var k in s.on) on[k] = s.on[k];
            ONS.forEach (function (e)
            {
                if (p.hasOwnProperty (e[1])) on[e[0]] = p[e[1]] > 0.5;
            });
            out.on = on;
        }
        CH.forEach (function (e)
        {
            if (! p.hasOwnProperty (e[1])) return;
            var v = e[2][Math.round (p[e[1]])];
            out[e[0]] = v === undefined ? e[2][0] : v;
        });
        BOOL.forEach (function (e)
        {
            if (p.hasOwnProperty (e[1])) out[e[0]] = p[e[1]] > 0.5;
        });
        return out;
    }

    function withApplying (fn)
    {
        applying = true;
        try { fn(); }
        finally { applying = false; }
    }

    // ------------------------------------------------------------ state -> plug-in

    window.__cdzOnState = function (prev, next)
    {
        if (applying) return;
        var a = toParams (prev);
        var b = toParams (next);
        for (var id in b)
            if (! a.hasOwnProperty (id) || Math.abs (a[id] - b[id]) > 1e-6)
                send ({ t: "set", id: id, v: b[id] });

        var uiChanged = UIK.some (function (k) { return prev[k] !== next[k]; });
        if (uiChanged)
        {
            var view = {};
            UIK.forEach (function (k) { if (next[k] !== undefined) view[k] = next[k]; });
            send ({ t: "ui", data: JSON.stringify (view) });
        }
    };

    // ------------------------------------------------------------ plug-in -> state

    function applyParams (p)
    {
        var inst = window.__inst;
        var q = {};
        for (var k in p) q[k] = p[k];
        // The host echoes a dragged knob's value back; taking it would fight the pointer.
        if (dragging && paramOfKey[dragging]) delete q[paramOfKey[dragging]];
        var s = toState (q, inst.state);
        if (glide) for (var g in SIG) delete s[g];
        withApplying (function () { inst.setState (s); });
    }

    // ------------------------------------------------------------ gestures

    var baseMakeDrag = P.makeDrag;
    P.makeDrag = function (key, min, max, step)
    {
        var h = baseMakeDrag.call (this, key, min, max, step);
        var id = paramOfKey[key];
        var down = h.down, up = h.up;
        var release = function (e)
        {
            var mine = dragging === key;
            up.call (this, e);
            if (mine) dragging = null;
            if (id && mine) send ({ t: "end", id: id });
        };
        h.down = function (e)
        {
            if (dragging === key) return;
            dragging = key;
            if (id) send ({ t: "begin", id: id });
            down.call (this, e);
            // A drag that loses its pointer without a pointerup (window switch, cancelled touch)
            // must still close the host's gesture.
            var el = e.currentTarget;
            if (el && el.addEventListener)
            {
                el.addEventListener ("lostpointercapture", function ()
                {
                    if (dragging === key) release.call (el, e);
                }, { once: true });
            }
        };
        h.up = release;
        return h;
    };

    // ------------------------------------------------------------ live model and meters

    function ease (cur, raw, a)
    {
        if (! raw) return cur;
        if (! cur || cur.length !== raw.length) return raw.slice();
        for (var i = 0; i < cur.length; i++) cur[i] += a * (raw[i] - cur[i]);
        return cur;
    }

    function norm (a)
    {
        var mean = 0;
        for (var i = 12; i <= 18; i++) mean += a[i];
        mean /= 7;
        var out = new Array (a.length);
        for (var j = 0; j < a.length; j++) out[j] = a[j] - mean;
        return out;
    }

    function curve (a)
    {
        return function (x)
        {
            var pos = 2 + 28 * clampTo (x, 0, 1);
            var i = Math.floor (pos);
            var f = pos - i;
            var v = i >= 30 ? a[30] : a[i] * (1 - f) + a[i + 1] * f;
            return Math.max (0, 0.52 + v / 60);
        };
    }

    var SHAPE_CURVE = curve (norm (SHAPE));

    var baseModel = P.model;
    P.model = function (t)
    {
        var M = baseModel.call (this, t);
        if (! L.outSpec || ! toneOut) return M;
        var alive = clampTo ((L.lufs + 55) / 15, 0, 1);
        function quiet (q) { return function (x) { return q (x) * alive + 0.04 * (1 - alive); }; }
        M.kick = Math.min (1, L.low / lowMax) * alive;
        M.hat = Math.min (1, L.high / highMax) * alive;
        M.inp = quiet (curve (norm (toneIn || toneOut)));
        M.out = quiet (curve (norm (toneOut)));
        M.vis = quiet (curve (norm (visOut || toneOut)));
        M.tgt = SHAPE_CURVE;
        if (referenceLevels) M.refc = curve (norm (referenceLevels));
        M.energy = (0.3 + 0.7 * M.amt) * (0.35 + 0.65 * alive);
        return M;
    };

    var baseDrawMeters = P.drawMeters;
    P.drawMeters = function (M)
    {
        // Until the first live frame the meters follow the synthetic beat like everything else.
        if (! liveSeen) return baseDrawMeters.call (this, M);
        var s = this.state;
        var momentary = typeof L.lufsM === "number" ? L.lufsM : L.lufs;
        this.paintLoudness (momentary, this.targetLufs (s));
        var spread;
        if (L.lufs < -60) spread = 0;
        else if (s.trans === "mono") spread = 0.4;
        else spread = clampTo ((L.side + 30) / 24 * 6, 0.4, 6) + 0.6 * M.hat;
        this.paintWidth (spread);
    };

    // ------------------------------------------------------------ instant master, glide, undo

    function allOn()
    {
        return { warm: true, air: true, mb: true, glue: true, out: true };
    }

    function takeSnapshot (s)
    {
        var snap = { on: {}, ab: s.ab };
        for (var k in s.on) snap.on[k] = s.on[k];
        SNAPKEYS.forEach (function (key) { snap[key] = s[key]; });
        return snap;
    }

    function restoreSnapshot (snap)
    {
        var patch = { on: snap.on, ab: snap.ab };
        SNAPKEYS.forEach (function (key) { if (snap[key] !== undefined) patch[key] = snap[key]; });
        return patch;
    }

    // Ends the plug-in's pass from the page. Frames already on their way still describe that pass,
    // up to a finish it may reach before the cancel lands, and none of them may drive the page
    // again: its readings are set aside until the plug-in shows itself idle or waiting, or a count
    // below where the pass stood shows that a new one has started. A pass not yet heard counting
    // is 30 s of audio from finishing, so its stray readings can do no harm.
    function cancelPass()
    {
        send ({ t: "cancel" });
        awaitingStart = false;
        endedPass = L.listen === 2 && L.pct > 0 ? { pct: L.pct } : null;
    }

    function isEndedPassReading()
    {
        if (! endedPass) return false;
        if (L.listen === 0 || L.listen === 1 || (L.listen === 2 && L.pct < endedPass.pct))
        {
            endedPass = null;
            return false;
        }
        return true;
    }

    P.masterClick = function ()
    {
        var s = this.state;
        if (s.status === "waiting")
        {
            cancelPass();
            var patch = this.snap ? restoreSnapshot (this.snap) : {};
            patch.status = "ready";
            patch.canUndo = false;
            this.snap = null;
            this.scan = null;
            this.setState (patch);
            return;
        }
        if (glide || s.status === "analyzing") return;
        this.snap = takeSnapshot (s);
        this.setState ({ status: "waiting", listenPct: 0, ab: "B", canUndo: true, on: allOn() });
        awaitingStart = true;
        send ({ t: "master" });
    };

    P.undoClick = function ()
    {
        if (! this.snap || glide) return;
        // Left running, the pass would fit the song 30 s later behind the restored values.
        var st = this.state.status;
        if (st === "waiting" || st === "analyzing") cancelPass();
        var patch = restoreSnapshot (this.snap);
        patch.status = "ready";
        patch.canUndo = false;
        this.snap = null;
        this.scan = null;
        this.setState (patch);
    };

    P.glideStep = function (now)
    {
        if (! glide) return;
        if (glide.start === null)
        {
            glide.start = now;
            this.scan = null;
            this.flash = 1;
            this.burst = 50;
            this.ripples.push ({ fx: 0.5, fy: 0.56, t0: this.vt });
        }
        var p = Math.min (1, (now - glide.start) / 0.8);
        var e = 1 - Math.pow (1 - p, 3);
        var patch = {};
        for (var k in SIG) patch[k] = glide.from[k] + (SIG[k] - glide.from[k]) * e;
        var finished = p >= 1;
        if (finished)
        {
            patch.status = "sent";
            glide = null;
            this.anim = null;
        }
        this.setState (patch);
        if (finished) for (var key in SIG) send ({ t: "end", id: paramOfKey[key] });
    };

    function listenUpdate()
    {
        var inst = window.__inst;
        if (isEndedPassReading()) return;
        var st = inst.state.status;
        if (st !== "waiting" && st !== "analyzing") return;
        if (awaitingStart)
        {
            // Idle or finished readings from before the plug-in took the request say nothing
            // about this pass.
            if (L.listen !== 1 && L.listen !== 2) return;
            awaitingStart = false;
        }
        if (L.listen === 1 && st !== "waiting") inst.setState ({ status: "waiting" });
        if (L.listen === 2)
        {
            inst.scan = L.pct;
            var pct = Math.floor (100 * L.pct);
            if (st !== "analyzing" || inst.state.listenPct !== pct) inst.setState ({ status: "analyzing", listenPct: pct });
        }
        if (L.listen === 3 && ! glide)
        {
            var from = {};
            for (var k in SIG)
            {
                from[k] = typeof inst.state[k] === "number" ? inst.state[k] : SIG[k];
                send ({ t: "begin", id: paramOfKey[k] });
            }
            glide = { from: from, start: null };
            inst.anim = glide;
            inst.setState ({ listenPct: 100 });
        }
    }

    // ------------------------------------------------------------ reference and smart layer

    // The switch is saved with the project but the file is not, so a reopened project can have it
    // on with nothing loaded. The parameter stays as saved; the page shows the reference as off
    // until a file is there.
    P.refShown = function (s)
    {
        return !! s.ref && hasRef;
    };

    P.refClick = function ()
    {
        if (! hasRef)
        {
            // The chip looks off, so it asks for a file like any unlit chip without a reference. A
            // switch left on by a saved project goes off at the same time: otherwise nothing on the
            // page could ever switch it off, and the host would go on showing it on.
            if (this.state.ref) this.setState ({ ref: false });
            send ({ t: "loadRef" });
            return;
        }
        this.setState ({ ref: ! this.state.ref });
    };

    var baseSmart = P.smartText;
    P.smartText = function (s)
    {
        if (now() < louderUntil && s.status !== "waiting" && s.status !== "analyzing") return LOUDER_TEXT;
        if (this.refShown (s) && refName && s.ab === "B" && ! s.delta && s.trans === "off")
            return { lead: "Reference on: ", name: refName,
                     tail: ", played at the same loudness as your master. Click REF TRACK again to switch back." };
        return baseSmart.call (this, s);
    };

    function now()
    {
        return window.performance && performance.now ? performance.now() : Date.now();
    }

    // ------------------------------------------------------------ live texts

    function fmt (v, d)
    {
        return (v < 0 ? "\u2212" : "+") + Math.abs (v).toFixed (d);
    }

    function unsigned (v, d)
    {
        return v < 0 ? fmt (v, d) : Math.abs (v).toFixed (d);
    }

    // A changed number costs the web view far more than a canvas does (WebKitGTK repaints a large
    // part of the window for it), and nobody reads a number that changes 60 times a second: from
    // frames, the texts change at most ten times a second. A change after a quiet spell shows at
    // once.
    var TEXT_INTERVAL_MS = 100;
    var textsChangedAt = -Infinity;
    var textsTimer = 0;

    function updateTextsFromFrame()
    {
        var wait = textsChangedAt + TEXT_INTERVAL_MS - now();
        if (wait <= 0) updateTexts();
        else if (! textsTimer)
            textsTimer = setTimeout (function () { textsTimer = 0; updateTexts(); }, wait);
    }

    function updateTexts()
    {
        var inst = window.__inst;
        if (! inst) return;
        var texts = {
            lufs: L.lufs > -60 ? unsigned (L.lufs, 1) : "—",
            target: unsigned (inst.targetLufs (inst.state), 1),
            tp: L.tp > -60 ? fmt (L.tp, 1) : "—",
            punch: L.lufs > -60 ? Number (L.punch).toFixed (1) : "—"
        };
        var els = document.querySelectorAll ("[data-live]");
        for (var i = 0; i < els.length; i++)
        {
            var text = texts[els[i].getAttribute ("data-live")];
            if (text !== undefined && els[i].textContent !== text)
            {
                els[i].textContent = text;
                textsChangedAt = now();
            }
        }
    }
    window.__cdzAfterRender = updateTexts;

    // ------------------------------------------------------------ messages

    function onInit (msg)
    {
        var inst = window.__inst;
        if (typeof msg.ui === "string" && msg.ui.length)
        {
            var view = null;
            try { view = JSON.parse (msg.ui); }
            catch (e) { view = null; }
            if (view && typeof view === "object" && ! Array.isArray (view))
                withApplying (function () { inst.setState (view); });
        }
        hasRef = !! msg.hasRef;
        refName = typeof msg.refName === "string" ? msg.refName : "";
        if (msg.p && typeof msg.p === "object") applyParams (msg.p);
        inst.forceUpdate();
    }

    function onRef (msg)
    {
        if (msg.ok !== true) return;
        hasRef = true;
        refName = typeof msg.name === "string" ? msg.name : "";
        // The reference's 31 band levels, its spectrum, under the short field name the processor
        // sends them with.
        if (Array.isArray (msg.spec) && msg.spec.length === 31) referenceLevels = msg.spec.slice();
        window.__inst.setState ({ ref: true });
    }

    function onFrame (msg)
    {
        var inst = window.__inst;
        var live = msg.live && typeof msg.live === "object" ? msg.live : {};
        for (var k in live) L[k] = live[k];
        liveSeen = true;
        var a = TONE_ALPHA[String (inst.state.toneSpeed === undefined ? 1 : inst.state.toneSpeed)] || 0.2;
        toneIn = ease (toneIn, L.inSpec, a);
        toneOut = ease (toneOut, L.outSpec, a);
        visOut = ease (visOut, L.outSpec, 0.3);
        lowMax = Math.max (L.low, 0.995 * lowMax, 0.0001);
        highMax = Math.max (L.high, 0.995 * highMax, 0.0001);
        if (live.louder === true)
        {
            louderUntil = now() + 7000;
            inst.forceUpdate();
            // One more render when the sentence runs out.
            setTimeout (function () { inst.forceUpdate(); }, 7050);
        }
        if (msg.p && typeof msg.p === "object") applyParams (msg.p);
        listenUpdate();
        updateTextsFromFrame();
    }

    window.__cdzMessage = function (msg)
    {
        if (! window.__inst || ! msg || typeof msg !== "object") return;
        if (msg.type === "init") onInit (msg);
        else if (msg.type === "ref") onRef (msg);
        else if (msg.type === "frame") onFrame (msg);
        else if (msg.type === "visibility") window.__inst.setShownByHost (msg.shown !== false);
    };

    function listen()
    {
        var b = backend();
        if (listening || ! b || typeof b.addEventListener !== "function") return;
        b.addEventListener ("cdzState", function (msg) { window.__cdzMessage (msg); });
        listening = true;
    }
    listen();

    // ------------------------------------------------------------ window fitting and grip

    function fit()
    {
        var app = document.getElementById ("app");
        if (app) app.style.zoom = String (window.innerWidth / 1280);
    }

    function makeGrip()
    {
        if (document.getElementById ("cdz-grip")) return;
        var grip = document.createElement ("div");
        grip.id = "cdz-grip";
        grip.title = "Drag to resize";
        var svg = document.createElementNS ("http://www.w3.org/2000/svg", "svg");
        svg.setAttribute ("viewBox", "0 0 18 18");
        svg.setAttribute ("aria-hidden", "true");
        // Stroke colour and width live in the style sheet with the rest of the grip's look.
        var path = document.createElementNS ("http://www.w3.org/2000/svg", "path");
        path.setAttribute ("d", "M15 5L5 15M15 9L9 15M15 13L13 15");
        svg.appendChild (path);
        grip.appendChild (svg);
        document.body.appendChild (grip);

        var drag = null;
        var wanted = null;
        var frame = 0;
        grip.addEventListener ("pointerdown", function (e)
        {
            e.preventDefault();
            try { grip.setPointerCapture (e.pointerId); } catch (err) {}
            drag = { x: e.screenX, y: e.screenY, w: window.innerWidth };
        });
        grip.addEventListener ("pointermove", function (e)
        {
            if (! drag) return;
            var dx = e.screenX - drag.x;
            var dy = (e.screenY - drag.y) * 1280 / 880;
            wanted = Math.round (drag.w + Math.max (dx, dy));
            if (frame) return;
            frame = requestAnimationFrame (function ()
            {
                frame = 0;
                if (wanted !== null) send ({ t: "resize", w: wanted });
                wanted = null;
            });
        });
        function end() { drag = null; }
        grip.addEventListener ("pointerup", end);
        grip.addEventListener ("pointercancel", end);
    }

    window.__cdzStart = function ()
    {
        fit();
        window.addEventListener ("resize", fit);
        makeGrip();
        listen();
        send ({ t: "ready" });
    };
}) ();
