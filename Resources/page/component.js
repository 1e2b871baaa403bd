// The page's one component: the whole interface state and the render values of every knob,
// switch, chip and text. On its own it is a working mock-up; the bridge script ties it to the
// plug-in by wrapping a few of these methods.

var KNOB_DEFS = {
    loud:      { label: "LOUDNESS",        min: -3,   max: 3,   step: 0.1,  kind: "main",   text: "dB" },
    low:       { label: "LOW END",         min: -3,   max: 3,   step: 0.1,  kind: "main",   text: "dB" },
    amount:    { label: "MY SOUND",        min: 0,    max: 100, step: 1,    kind: "big",    text: "amount" },
    width:     { label: "WIDTH",           min: -50,  max: 50,  step: 1,    kind: "main",   text: "pct" },
    air:       { label: "AIR",             min: -3,   max: 3,   step: 0.1,  kind: "main",   text: "dB" },
    tW:        { label: "DRIVE",           min: -1,   max: 1,   step: 0.05, kind: "stage",  text: "trim" },
    tA:        { label: "LIFT",            min: -1,   max: 1,   step: 0.05, kind: "stage",  text: "trim" },
    tC:        { label: "HOLD",            min: -1,   max: 1,   step: 0.05, kind: "stage",  text: "trim" },
    tG:        { label: "PUNCH",           min: -1,   max: 1,   step: 0.05, kind: "stage",  text: "trim" },
    tO:        { label: "CEILING",         min: -1,   max: 1,   step: 0.05, kind: "stage",  text: "trim" },
    clip:      { label: "CLIP CHARACTER",  min: -1,   max: 1,   step: 0.05, kind: "drawer", text: "clip" },
    tilt:      { label: "TILT",            min: -3,   max: 3,   step: 0.1,  kind: "drawer", text: "tilt" },
    presence:  { label: "PRESENCE",        min: -3,   max: 3,   step: 0.1,  kind: "drawer", text: "presence" },
    match:     { label: "MATCH",           min: 0,    max: 100, step: 1,    kind: "drawer", text: "match" },
    punch:     { label: "PUNCH",           min: -100, max: 100, step: 2,    kind: "drawer", text: "punch" },
    tguard:    { label: "TRANSIENT GUARD", min: 0,    max: 100, step: 1,    kind: "drawer", text: "match" },
    monoBelow: { label: "MONO BELOW",      min: 0,    max: 200, step: 2,    kind: "drawer", text: "mono" }
};

// Ring geometry per knob size: outer box, ring radius, segment count.
var KNOB_SIZES = {
    main:   { size: 72,  r: 33, segs: 20 },
    big:    { size: 140, r: 62, segs: 30 },
    stage:  { size: 64,  r: 29, segs: 18 },
    drawer: { size: 64,  r: 29, segs: 18 }
};

var STAGES = [
    { key: "warm", name: "Warmth",    trim: "tW", trimLabel: "DRIVE" },
    { key: "air",  name: "Air",       trim: "tA", trimLabel: "LIFT" },
    { key: "mb",   name: "Multiband", trim: "tC", trimLabel: "HOLD" },
    { key: "glue", name: "Glue",      trim: "tG", trimLabel: "PUNCH" },
    { key: "out",  name: "Output",    trim: "tO", trimLabel: "CEILING" }
];

var STATUS_TEXT = { ready: "READY", waiting: "WAITING FOR AUDIO", analyzing: "LISTENING", sent: "SENT", tweaked: "TWEAKED" };
var STATUS_LINE = {
    ready: "AN INSTANT VORNIK MASTER, FITTED TO THIS SONG",
    waiting: "WAITING FOR AUDIO…",
    analyzing: "",
    sent: "MASTER APPLIED",
    tweaked: "MASTER APPLIED · TWEAKED BY HAND"
};

var SPEEDS = [
    { v: 0.25, label: "¼×", aria: "Quarter speed",  toneAria: "Tone analyser quarter speed" },
    { v: 0.5,  label: "½×", aria: "Half speed",     toneAria: "Tone analyser half speed" },
    { v: 1,    label: "1×", aria: "Normal speed",   toneAria: "Tone analyser normal speed" },
    { v: 2,    label: "2×", aria: "Double speed",   toneAria: "Tone analyser double speed" }
];

function clampTo (v, lo, hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// v with d decimals and a leading "+" when it is not negative; a value that rounds to zero
// reads as "+0" rather than "-0".
function signed (v, d)
{
    var r = Number (v.toFixed (d));
    if (r === 0) r = 0;
    return (r >= 0 ? "+" : "") + r.toFixed (d);
}

function knobText (knob, v)
{
    switch (knob.text)
    {
        case "dB":       return signed (v, 1) + " dB";
        case "pct":      return signed (v, 0) + "%";
        case "amount":   return Math.round (v) + "%";
        case "trim":     return Math.abs (v) < 0.02 ? "LOCKED" : signed (Math.round (v * 100), 0) + "%";
        case "clip":     return Math.abs (v) < 0.02 ? "LOCKED" : (v < 0 ? "SOFTER " : "HARDER ") + Math.round (Math.abs (v) * 100) + "%";
        case "tilt":     return Math.abs (v) < 0.02 ? "LOCKED" : signed (v, 1) + (v < 0 ? " DARKER" : " BRIGHTER");
        case "presence": return Math.abs (v) < 0.02 ? "LOCKED" : signed (v, 1) + " dB";
        case "match":    return v < 0.5 ? "OFF" : Math.round (v) + "%";
        case "punch":
            if (Math.abs (v / 100) < 0.02) return "LOCKED";
            return v > 0 ? "+" + Math.round (v) + "% SNAP" : Math.round (-v) + "% GLUE";
        case "mono":     return v < 40 ? "OFF" : Math.round (v) + " Hz";
    }
    return String (v);
}

function Component (props)
{
    DCLogic.call (this, props);
    var p = this.props;
    var amount = typeof p.amount === "number" ? p.amount : 72;
    this.accent = p.accent || "#E08E50";
    this.state = {
        amount: amount,
        loud: 0, low: 0, air: 0, width: 0,
        tW: 0, tA: 0, tC: 0, tG: 0, tO: 0,
        on: { warm: true, air: true, mb: true, glue: true, out: true },
        ab: "B", target: "sig", lm: true, delta: false, ref: false, trans: "off",
        ceilMode: "exact", dither: "off",
        clip: 0, tilt: 0, presence: 0, match: 0, punch: 0, tguard: 0, monoBelow: 0,
        mode: "horizon", speed: 1,
        status: "ready", canUndo: false,
        snap: "A", snaps: {},
        drawer: false
    };

    this.DEF = { amount: amount };
    for (var k in KNOB_DEFS) if (k !== "amount") this.DEF[k] = 0;
    this.ADV = ["ceilMode", "dither", "clip", "tilt", "presence", "match", "punch", "tguard", "monoBelow"];
    this.SNAPK = ["amount", "loud", "low", "width", "air", "tW", "tA", "tC", "tG", "tO", "target",
                  "ceilMode", "dither", "clip", "tilt", "presence", "match", "punch", "tguard", "monoBelow"];

    this.cv = {};
    this.mx = 0; this.my = 0; this.tx = 0; this.ty = 0;
    this.drag = null;
    this.anim = null;
    this.snap = null;

    var self = this;
    this.refs = {};
    ["tone", "viz", "loud", "width", "warm", "air", "mb", "glue", "out"].forEach (function (name)
    {
        self.refs[name] = function (el) { self.cv[name] = el; };
    });
    this.initVisuals();
}

Component.prototype = Object.create (DCLogic.prototype);
Component.prototype.constructor = Component;

// Every knob and stage change goes through here: nothing moves while the post-listening glide
// runs, and a hand change after "Click To Master Now!" marks the master as tweaked.
Component.prototype.userChange = function (patch)
{
    if (this.anim) return;
    if (this.state.status === "sent") patch.status = "tweaked";
    this.setState (patch);
};

Component.prototype.makeDrag = function (key, min, max, step)
{
    var self = this;
    function update (v)
    {
        var patch = {};
        patch[key] = clampTo (v, min, max);
        self.userChange (patch);
    }
    return {
        down: function (e)
        {
            try { e.currentTarget.setPointerCapture (e.pointerId); } catch (err) {}
            self.drag = { key: key, y: e.clientY, v: self.state[key] };
        },
        move: function (e)
        {
            if (! self.drag || self.drag.key !== key) return;
            update (self.drag.v + (self.drag.y - e.clientY) / 160 * (max - min));
        },
        up: function ()
        {
            if (self.drag && self.drag.key === key) self.drag = null;
        },
        dbl: function ()
        {
            if (self.DEF.hasOwnProperty (key)) update (self.DEF[key]);
        },
        key: function (e)
        {
            var dir = 0;
            if (e.key === "ArrowUp" || e.key === "ArrowRight") dir = 1;
            else if (e.key === "ArrowDown" || e.key === "ArrowLeft") dir = -1;
            if (! dir) return;
            e.preventDefault();
            update (Number ((self.state[key] + dir * step).toFixed (6)));
        }
    };
};

Component.prototype.pat = function (r, frac, segs)
{
    var c = 2 * Math.PI * r;
    var len = 0.75 * c / segs;
    var piece = (0.7 * len).toFixed (2) + " " + (0.3 * len).toFixed (2);
    var lit = Math.round (segs * clampTo (frac, 0, 1));
    var end = "0 " + c.toFixed (2);
    function build (n)
    {
        var parts = [];
        for (var i = 0; i < n; i++) parts.push (piece);
        parts.push (end);
        return parts.join (" ");
    }
    return { track: build (segs), lit: build (lit) };
};

Component.prototype.knob = function (key, s, ariaName)
{
    var knob = KNOB_DEFS[key];
    var geo = KNOB_SIZES[knob.kind];
    var v = typeof s[key] === "number" ? s[key] : 0;
    var norm = (v - knob.min) / (knob.max - knob.min);
    var frac = key === "amount" ? Math.round (v) / 100 : norm;
    var pattern = this.pat (geo.r, frac, geo.segs);
    var text = knobText (knob, v);
    var aria;
    if (knob.kind === "big") aria = "My Sound, " + Math.round (v) + " percent. Drag up or down.";
    else if (knob.kind === "main") aria = knob.label + " " + text + ". Drag up or down.";
    else if (knob.kind === "drawer") aria = knob.label + ", " + text + ". Drag up or down, double-click to reset.";
    else aria = ariaName + " " + knob.label.toLowerCase() + " trim, " + text + ". Drag up or down.";
    var h = this.makeDrag (key, knob.min, knob.max, knob.step);
    return {
        id: key, label: knob.label, value: text, aria: aria,
        size: geo.size, c: geo.size / 2, r: geo.r,
        track: pattern.track, lit: pattern.lit,
        rot: Math.round (-135 + 270 * norm),
        down: h.down, move: h.move, up: h.up, dbl: h.dbl, keydown: h.key
    };
};

Component.prototype.advancedChanged = function (s)
{
    if (s.ceilMode !== "exact" || s.dither !== "off") return true;
    for (var i = 2; i < this.ADV.length; i++)
        if (Math.abs ((s[this.ADV[i]] || 0) - this.DEF[this.ADV[i]]) > 1e-9) return true;
    return false;
};

Component.prototype.pickSnap = function (letter)
{
    var s = this.state;
    var rec = {};
    this.SNAPK.forEach (function (k) { rec[k] = s[k]; });
    var store = {};
    for (var k in s.snaps) store[k] = s.snaps[k];
    store[s.snap] = rec;
    var patch = { snaps: store, snap: letter };
    var load = store[letter];
    if (load) for (var f in load) patch[f] = load[f];
    this.setState (patch);
};

Component.prototype.toggleStage = function (key)
{
    var on = {};
    for (var k in this.state.on) on[k] = this.state.on[k];
    on[key] = ! on[key];
    this.userChange ({ on: on });
};

Component.prototype.resetAdvanced = function ()
{
    this.setState ({ ceilMode: "exact", dither: "off", clip: 0, tilt: 0, presence: 0, match: 0,
                     punch: 0, tguard: 0, monoBelow: 0 });
};

// Plain-page stand-ins; the bridge replaces these with the plug-in's listening pass, its undo
// snapshot and the reference loader.
Component.prototype.masterClick = function ()
{
    if (this.anim) return;
    this.setState ({ status: "sent", amount: 100, ab: "B",
                     on: { warm: true, air: true, mb: true, glue: true, out: true } });
};
Component.prototype.undoClick = function () {};
Component.prototype.refClick = function ()
{
    this.setState ({ ref: ! this.state.ref });
};
// Whether the reference shows as on (chip, legend, curve, smart layer). The plain page has no
// files, so its switch alone decides.
Component.prototype.refShown = function (s)
{
    return !! s.ref;
};

Component.prototype.stagesOn = function (s)
{
    var n = 0;
    for (var i = 0; i < STAGES.length; i++) if (s.on[STAGES[i].key]) n++;
    return n;
};

// The smart layer's sentence: a text, or { lead, name, tail } when it quotes a file name, which
// the layout then keeps to one line of its own.
Component.prototype.smartText = function (s)
{
    if (s.status === "waiting")
        return "Press play in your DAW, ideally just before the drop. Cadenzor starts listening as soon as audio comes in.";
    if (s.status === "analyzing") return "Live listening in process… let Virtual Vornik cook.";
    if (s.delta) return "Delta: you are hearing only what Cadenzor adds and removes.";
    if (s.trans === "mono") return "Mono check: both sides summed, so you can hear if anything disappears.";
    if (s.trans === "phone") return "Phone check: no sub, tiny speaker. Make sure the groove still reads.";
    if (s.trans === "club") return "Club check: big low end and room. Make sure the kick and bass hold together.";
    if (this.refShown (s) && s.ab === "B") return "Reference on: flip between your master and the reference at the same loudness.";
    if (s.ab === "A")
        return s.lm ? "Original mix, level-matched, so you are judging sound, not volume." : "Original mix at its real level.";
    if (s.target === "stream") return "Streaming preview: the master turned down the way Spotify and Apple play it.";
    if (s.status === "sent") return "Sent. The full signature master is on and fitted to this song.";
    return "Applying " + Math.round (s.amount) + "% of the signature master. Hit Click To Master Now! and it sets everything in one move.";
};

Component.prototype.targetLufs = function (s)
{
    if (s.target === "stream") return -14.0;
    return (s.target === "club" ? -8.0 : -9.4) + (s.loud || 0);
};

Component.prototype.renderVals = function ()
{
    var self = this;
    var s = this.state;
    var lit = function (on) { return on ? "lit" : ""; };
    function choice (field, value, label, extra)
    {
        var o = {
            label: label, cls: lit (s[field] === value), pressed: String (s[field] === value),
            click: function () { var p = {}; p[field] = value; self.setState (p); }
        };
        if (extra) for (var k in extra) o[k] = extra[k];
        return o;
    }
    function toggle (field)
    {
        return { cls: lit (s[field]), pressed: String (!! s[field]), light: s[field] ? "on" : "",
                 click: function () { var p = {}; p[field] = ! self.state[field]; self.setState (p); } };
    }

    var n = this.stagesOn (s);
    var refOn = this.refShown (s);
    var said = this.smartText (s);
    var smart = typeof said === "string" ? { lead: said, name: "", tail: "" } : said;
    var energy = s.ab === "B" ? Math.round (Math.round (s.amount) * n / 5) : 0;
    var modeName = { horizon: "HORIZON", terrain: "TERRAIN", stereo: "STEREO" };

    var stages = STAGES.map (function (st, i)
    {
        var on = !! s.on[st.key];
        return {
            num: "0" + (i + 1), name: st.name, cls: on ? "" : "off", light: on ? "on" : "",
            pressed: String (on), aria: (on ? "Bypass " : "Turn on ") + st.name,
            click: function () { self.toggleStage (st.key); },
            canvas: self.refs[st.key], canvasAria: st.name + " live display",
            knob: self.knob (st.trim, s, st.name)
        };
    });

    var snapBtns = ["A", "B", "C", "D"].map (function (L)
    {
        var current = s.snap === L;
        var has = !! (s.snaps && s.snaps[L]);
        return {
            label: L, cls: current ? "lit" : (has ? "has" : ""), pressed: String (current),
            aria: "Snapshot " + L + (! has && ! current ? ", empty" : ""),
            click: function () { self.pickSnap (L); }
        };
    });

    var changed = this.advancedChanged (s);
    var toneSpeed = s.toneSpeed === undefined ? 1 : s.toneSpeed;
    var pct = s.listenPct || 0;
    var legend = [
        { cls: "in", text: "This mix (coming in)" },
        { cls: "sig", text: "Signature sound" },
        { cls: "out", text: s.delta ? "Delta (what Cadenzor changes)" : "After Cadenzor" }
    ];
    if (refOn) legend.push ({ cls: "ref", text: "Reference track" });

    var im = {
        ready: s.status !== "waiting" && s.status !== "analyzing",
        waiting: s.status === "waiting",
        analyzing: s.status === "analyzing",
        cls: s.status === "waiting" || s.status === "analyzing" ? s.status : "idle",
        pct: pct,
        aria: s.status === "waiting" ? "Waiting for audio. Press play in your DAW."
            : (s.status === "analyzing" ? "Listening, " + pct + " percent" : "Click to master now"),
        line: STATUS_LINE[s.status] !== undefined ? STATUS_LINE[s.status] : "",
        click: function () { self.masterClick(); }
    };

    return {
        accent: this.accent,
        statusText: STATUS_TEXT[s.status] || "",
        targets: [
            choice ("target", "club", "CLUB", { sub: "−8 LUFS" }),
            choice ("target", "sig", "SIGNATURE", { sub: "−9.4 LUFS" }),
            choice ("target", "stream", "STREAMING", { sub: "PREVIEW" })
        ],
        abs: [choice ("ab", "A", "A · ORIGINAL"), choice ("ab", "B", "B · CADENZOR")],
        lm: toggle ("lm"),
        delta: toggle ("delta"),
        refBtn: { cls: lit (refOn), pressed: String (refOn), click: function () { self.refClick(); } },
        checks: [["mono", "MONO"], ["phone", "PHONE"], ["club", "CLUB"]].map (function (c)
        {
            return {
                label: c[1], cls: lit (s.trans === c[0]), pressed: String (s.trans === c[0]),
                click: function () { self.setState ({ trans: self.state.trans === c[0] ? "off" : c[0] }); }
            };
        }),
        snapBtns: snapBtns,
        adv: {
            cls: (s.drawer ? "lit" : "") + (changed && ! s.drawer ? " ring" : ""),
            expanded: String (!! s.drawer), arrow: s.drawer ? "◂" : "▸",
            click: function () { self.setState ({ drawer: ! self.state.drawer }); }
        },
        toneSpeeds: SPEEDS.map (function (sp)
        {
            return { label: sp.label, aria: sp.toneAria, cls: lit (toneSpeed === sp.v), pressed: String (toneSpeed === sp.v),
                     click: function () { self.setState ({ toneSpeed: sp.v }); } };
        }),
        legend: legend,
        vizTitle: "SOUND CORE // " + modeName[s.mode] + " · ENERGY " + energy + "%",
        modes: ["horizon", "terrain", "stereo"].map (function (m) { return choice ("mode", m, modeName[m]); }),
        speeds: SPEEDS.map (function (sp)
        {
            return choice ("speed", sp.v, sp.label, { aria: sp.aria });
        }),
        vizMove: function (e) { self.vizPointer (e, false); },
        vizDown: function (e) { self.vizPointer (e, true); },
        vizLeave: function () { self.mx = 0; self.my = 0; },
        knobsLeft: [this.knob ("loud", s), this.knob ("low", s)],
        big: this.knob ("amount", s),
        knobsRight: [this.knob ("width", s), this.knob ("air", s)],
        smart: smart,
        stages: stages,
        im: im,
        undo: { cls: s.canUndo ? "active" : "", disabled: String (! s.canUndo), click: function () { self.undoClick(); } },
        drawer: !! s.drawer,
        drawerNote: changed ? "You have moved away from the signature. Reset puts every advanced control back to LOCKED."
                            : "All advanced controls are on the signature settings.",
        sections: [
            { title: "OUTPUT", cls: "wide",
              segs: [
                  { label: "CEILING", opts: [choice ("ceilMode", "exact", "EXACT −0.5 dBFS"), choice ("ceilMode", "safe", "STREAMING SAFE −1 dBTP")] },
                  { label: "DITHER ON 16-BIT EXPORT", opts: [choice ("dither", "off", "OFF"), choice ("dither", "on", "ON")] }
              ],
              knobs: [this.knob ("clip", s)] },
            { title: "TONE", cls: "wide", segs: [], knobs: [this.knob ("tilt", s), this.knob ("presence", s), this.knob ("match", s)] },
            { title: "PUNCH", cls: "", segs: [], knobs: [this.knob ("punch", s), this.knob ("tguard", s)] },
            { title: "STEREO", cls: "", segs: [], knobs: [this.knob ("monoBelow", s)] }
        ],
        resetAdvanced: function () { self.resetAdvanced(); },
        closeDrawer: function () { self.setState ({ drawer: false }); },
        refs: this.refs
    };
};

Component.prototype.vizPointer = function (e, press)
{
    var el = e.currentTarget;
    var r = el.getBoundingClientRect();
    if (! r.width || ! r.height) return;
    var fx = clampTo ((e.clientX - r.left) / r.width, 0, 1);
    var fy = clampTo ((e.clientY - r.top) / r.height, 0, 1);
    this.mx = fx * 2 - 1;
    this.my = fy * 2 - 1;
    if (press) this.ripples.push ({ fx: fx, fy: fy, t0: this.clock() });
};

Component.prototype.componentDidMount = function ()
{
    this.startLoop();
};
