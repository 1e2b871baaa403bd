// Canvas drawing: the SOUND CORE visualiser, the tone panel, the two meters and the five stage
// displays, all drawn from one per-frame model. The loop runs apart from the component's renders,
// so drawing never causes a DOM patch.
//
// What the loop costs is mostly painting, not script: every canvas that changes makes the web
// view repaint its box of the window with everything under and over it (gradients, blurred
// shadows, text), which in a software-drawn web view (WebKitGTK's) costs far more than drawing
// the canvas. So the model, the glide and the particles advance every display frame, but the
// canvases are painted in four groups, each at most at its rate, only when its picture changed,
// and not at all while the page is hidden. At most one group is painted in a display frame:
// WebKitGTK repaints the whole box around the parts that changed in one frame once there are
// more than a few of them, and any two groups lie far apart (the box around the tone panel and
// the meters takes in the visualiser and the cards between them). Painted alone, each group
// costs about its own area.

var BEAT = 60 / 124;
var TAU = Math.PI * 2;
// The visualiser, the page's main display and its fastest motion, is painted 30 times a second,
// in every other frame of a 60 Hz screen. The tone panel, the meters and the stage displays move
// slowly or in small steps (smoothed curves, 20 and 13 segments, 120 x 50 pixel displays at the
// default size), so 15 pictures a second each is as smooth to the eye; while everything
// changes they share the frames the visualiser leaves, about 10 each at 60 Hz. A little slack
// keeps a 60 Hz display's frames from drifting past the mark.
// The horizon with nothing quick in it (a stopped transport: no beat, no sparks, ripples, flash,
// scan or tilt) shows straight wave lines drifting a couple of pixels a picture and a faint
// beam, so it is painted at the calm rate then.
var PAINT_GROUPS = [
    { name: "viz", rate: 30, calmRate: 15, canvases: 1 },
    { name: "tone", rate: 15, canvases: 1 },
    { name: "meters", rate: 15, canvases: 2 },
    { name: "stages", rate: 15, canvases: 5 }
];
var PAINT_SLACK = 0.004;
// A group this many of its periods late goes before the visualiser, so a slow display that
// has a frame only for the visualiser still shows the others.
var PAINT_STARVED = 3;

function hexRgb (hex)
{
    var h = hex.replace ("#", "");
    return [parseInt (h.slice (0, 2), 16), parseInt (h.slice (2, 4), 16), parseInt (h.slice (4, 6), 16)];
}

function beatPhase (t)
{
    var p = (t / BEAT) % 1;
    return p < 0 ? p + 1 : p;
}

function synthKick (t) { return Math.exp (-7 * beatPhase (t)); }
function synthHat (t) { return Math.exp (-14 * beatPhase (t + BEAT / 2)); }

Component.prototype.initVisuals = function ()
{
    this.vt = 0;
    this.lastNow = null;
    this.ripples = [];
    this.hist = [];
    this.lastHist = -1;
    this.sparks = [];
    this.airP = [];
    this.flash = 0;
    this.burst = 0;
    this.scan = null;
    this.frameErrors = 0;
    this.rgb = hexRgb (this.accent);
    // When each paint group was last painted (or found unchanged), by name.
    this.lastPaint = {};
    this.unchangedCount = 0;
    this.shownByHost = true;
    // The inputs each canvas was last painted from (see unchanged).
    this.painted = {};
};

Component.prototype.clock = function ()
{
    return this.vt;
};

// Accent colour at an alpha.
Component.prototype.A = function (alpha)
{
    var c = this.rgb;
    return "rgba(" + c[0] + "," + c[1] + "," + c[2] + "," + clampTo (alpha, 0, 1).toFixed (3) + ")";
};

Component.prototype.startLoop = function ()
{
    var self = this;
    var pending = 0;
    function frame (ts)
    {
        pending = 0;
        try
        {
            self.tick (ts / 1000);
        }
        catch (e)
        {
            // A bad frame must never stop the loop; the count lets tests see it.
            self.frameErrors++;
            self.lastFrameError = e;
        }
        arm();
    }
    // A hidden page (a minimised or closed window, a background tab) neither draws nor steps;
    // the capped time step lets it resume where it stopped. The plug-in says when its window
    // is out of sight, which its web engine may not notice.
    function arm()
    {
        if (! pending && ! document.hidden && self.shownByHost) pending = requestAnimationFrame (frame);
    }
    this.armLoop = arm;
    document.addEventListener ("visibilitychange", arm);
    arm();
};

Component.prototype.setShownByHost = function (shown)
{
    this.shownByHost = shown;
    if (shown && this.armLoop) this.armLoop();
};

Component.prototype.tick = function (now)
{
    var dtR = this.lastNow === null ? 0 : clampTo (now - this.lastNow, 0, 0.05);
    this.lastNow = now;
    var sdt = dtR * (this.state.speed || 1);
    this.vt += sdt;
    this.glideStep (now);
    this.drawAll (this.vt, sdt, now, dtR, true);
};

// True when the visualiser shows only slow motion (see PAINT_GROUPS).
Component.prototype.vizCalm = function (M)
{
    var quiet = 0.02;
    return this.state.mode === "horizon" && (this.state.speed || 1) <= 1 && M.kick < quiet && M.hat < quiet
        && this.sparks.length === 0 && this.ripples.length === 0 && this.flash === 0 && this.scan === null
        && Math.abs (this.mx - this.tx) + Math.abs (this.my - this.ty) < 0.002;
};

// The paint groups due at now, in the order to try them: a starved group, then the visualiser,
// then the others, the latest relative to its rate first. A group never painted (or painted on
// a clock that went back) counts as due but not starved, so the visualiser keeps the first frame.
Component.prototype.paintOrder = function (now, M)
{
    var last = this.lastPaint;
    var calm = this.vizCalm (M);
    var due = [];
    PAINT_GROUPS.forEach (function (g, index)
    {
        var rate = calm && g.calmRate ? g.calmRate : g.rate;
        if (last[g.name] === undefined || now < last[g.name]) last[g.name] = now - 1.5 / rate;
        var late = (now - last[g.name] + PAINT_SLACK) * rate;
        if (late < 1) return;
        var rank = index === 0 ? 1 : (late >= PAINT_STARVED ? 0 : 2);
        due.push ({ group: g, late: late, rank: rank, index: index });
    });
    due.sort (function (x, y) { return x.rank - y.rank || y.late - x.late || x.index - y.index; });
    return due.map (function (d) { return d.group; });
};

// Paints one group (an entry of PAINT_GROUPS) from this frame's model; true when any of its
// canvases changed.
Component.prototype.paintGroup = function (group, M, t, sdt, dtR)
{
    var before = this.unchangedCount;
    if (group.name === "viz") this.drawViz (M, t, sdt, dtR);
    else if (group.name === "tone") this.drawTone (M);
    else if (group.name === "meters") this.drawMeters (M);
    else this.drawStages (M, t, sdt);
    return this.unchangedCount - before < group.canvases;
};

// True when a canvas would be painted from the same inputs as last time (its bitmap size
// included), so its pixels are already right. Otherwise notes the new inputs.
Component.prototype.unchanged = function (name, cv, key)
{
    key.push (cv.width, cv.height);
    var last = this.painted[name];
    var same = !! last && last.length === key.length;
    for (var i = 0; same && i < key.length; i++) same = last[i] === key[i];
    if (! same) this.painted[name] = key;
    else this.unchangedCount++;
    return same;
};

// The plain page has no glide; the bridge supplies the one that follows a listening pass.
Component.prototype.glideStep = function () {};

Component.prototype.model = function (t)
{
    var s = this.state;
    var on = s.on;
    var B = s.ab === "B";
    var amt = B ? s.amount / 100 * this.stagesOn (s) / 5 : 0;
    var kick = synthKick (t);
    var hat = synthHat (t);
    var m = clampTo (0.5 * (1 + s.tC), 0, 1);

    function inpRaw (x)
    {
        return Math.max (0, 0.6 - 0.42 * x + 0.1 * Math.sin (19 * x + 2.1 * t) * Math.sin (7 * x - 1.3 * t)
                            + 0.45 * kick * Math.max (0, 1 - x / 0.18) + 0.22 * hat * Math.max (0, (x - 0.7) / 0.3));
    }
    function tgt (x)
    {
        return 0.66 - 0.3 * x + 0.07 * Math.max (0, (x - 0.78) / 0.22) + 0.03 * Math.max (0, 1 - x / 0.2);
    }
    function outRaw (x)
    {
        var i = inpRaw (x);
        var g = tgt (x);
        var v = i + (g - i) * amt;
        if (B)
        {
            if (on.air && x > 0.72) v += (0.02 * (1 + s.tA) + s.air / 3 * 0.06) * (x - 0.72) / 0.28;
            if (x < 0.22) v += s.low / 3 * 0.08 * (1 - x / 0.22);
            if (on.warm) v += (1 + s.tW) * 0.025 * (1 - x);
            if (on.mb && (x < 0.23 || x > 0.64)) v = (1 - m) * v + m * Math.min (v, g + 0.05);
            if (on.glue) v *= 1 + 0.1 * s.tG;
            v *= 1 + 0.03 * s.loud;
            v += s.tilt / 3 * 0.07 * (x - 0.5);
            var d = (x - 0.72) / 0.07;
            v += s.presence / 3 * 0.06 * Math.exp (-d * d);
            v += (g - v) * s.match / 100 * 0.6;
        }
        return Math.max (0, v);
    }
    var trans = s.trans;
    function shape (x, v)
    {
        if (trans === "phone")
        {
            var q = x / 0.32;
            v *= Math.min (1, q * q);
            if (x > 0.86) v *= 0.55;
        }
        else if (trans === "club")
        {
            if (x < 0.22) v *= 1.22;
            if (x > 0.8) v *= 0.85;
        }
        return v;
    }
    var inp = function (x) { return shape (x, inpRaw (x)); };
    var out = function (x) { return shape (x, outRaw (x)); };
    var vis = s.delta ? function (x) { return Math.max (0, 0.3 + (outRaw (x) - inpRaw (x)) * 2.2); } : out;
    return {
        kick: kick, hat: hat, amt: amt, B: B,
        inp: inp, out: out, vis: vis, tgt: tgt,
        refc: function (x) { return tgt (x) + 0.035 * Math.sin (8 * x + 1) - 0.015; },
        energy: 0.3 + 0.7 * amt
    };
};

Component.prototype.prep = function (cv)
{
    if (! cv) return null;
    var w = cv.clientWidth;
    var h = cv.clientHeight;
    if (! w || ! h) return null;
    var dpr = Math.min (2, window.devicePixelRatio || 1);
    var bw = Math.round (w * dpr);
    var bh = Math.round (h * dpr);
    if (cv.width !== bw || cv.height !== bh)
    {
        cv.width = bw;
        cv.height = bh;
    }
    var ctx = cv.getContext ("2d");
    ctx.setTransform (dpr, 0, 0, dpr, 0, 0);
    ctx.globalAlpha = 1;
    ctx.shadowBlur = 0;
    ctx.setLineDash ([]);
    return { ctx: ctx, w: w, h: h };
};

// scheduled: paint only the first group due at now that changed (see paintOrder) and let the rest
// wait; every group is painted when it is left out.
Component.prototype.drawAll = function (t, sdt, now, dtR, scheduled)
{
    var M = this.model (t);
    this.tx += (this.mx - this.tx) * 0.08;
    this.ty += (this.my - this.ty) * 0.08;
    if (this.state.mode === "terrain" && t - this.lastHist > 0.05)
    {
        var row = new Array (48);
        for (var b = 0; b < 48; b++) row[b] = M.vis (b / 47);
        this.hist.unshift (row);
        if (this.hist.length > 34) this.hist.length = 34;
        this.lastHist = t;
    }
    this.stepSparks (M, sdt);
    this.stepAir (M, t, sdt);
    if (! scheduled)
        for (var g = 0; g < PAINT_GROUPS.length; g++) this.paintGroup (PAINT_GROUPS[g], M, t, sdt, dtR);
    else
        for (var order = this.paintOrder (now, M), i = 0; i < order.length; i++)
        {
            // A group found unchanged waits its period too: its inputs are checked, not painted.
            this.lastPaint[order[i].name] = now;
            if (this.paintGroup (order[i], M, t, sdt, dtR)) break;
        }
    if (this.flash > 0) this.flash = Math.max (0, this.flash - 1.6 * dtR);
};

// Sparks live on the horizon: they are emitted and moved every frame while it shows.
Component.prototype.stepSparks = function (M, sdt)
{
    var cv = this.cv.viz;
    if (! cv || ! cv.clientWidth || ! cv.clientHeight) return;
    if (this.state.mode === "stereo" || this.state.mode === "terrain")
    {
        this.burst = 0;
        return;
    }
    var w = cv.clientWidth, h = cv.clientHeight;
    var horizon = 0.56 * h + 8 * this.ty;
    var E = M.energy;
    var sp = this.sparks;
    var n;
    if (this.burst > 0)
    {
        for (n = 0; n < this.burst; n++)
            sp.push ({ x: Math.random() * w, y: horizon - Math.random() * 20,
                       vx: -30 + 60 * Math.random(), vy: -(60 + 130 * Math.random()), life: 1 });
        this.burst = 0;
    }
    var speedSetting = this.state.speed || 1;
    if (sdt > 0 && sp.length < 120 && Math.random() < (0.9 * M.hat + 0.5 * M.kick) * E * Math.min (1, speedSetting))
    {
        var count = 1 + Math.floor (3 * E);
        for (n = 0; n < count; n++)
            sp.push ({ x: Math.random() * w, y: horizon - Math.random() * 10,
                       vx: -10 + 20 * Math.random(), vy: -(25 + 70 * E * Math.random()), life: 1 });
    }
    var alive = [];
    for (n = 0; n < sp.length; n++)
    {
        var p = sp[n];
        if (p.life <= 0) continue;
        p.x += p.vx * sdt;
        p.y += p.vy * sdt;
        p.life -= 0.9 * sdt;
        if (p.life > 0) alive.push (p);
    }
    this.sparks = alive;
};

// The air display's rising particles, emitted and moved every frame.
Component.prototype.stepAir = function (M, t, sdt)
{
    var cv = this.cv.air;
    if (! cv || ! cv.clientWidth || ! cv.clientHeight) return;
    var w = cv.clientWidth, h = cv.clientHeight;
    var on = this.state.on.air;
    var lift = on ? 1 + this.state.tA : 0;
    var ps = this.airP;
    if (on && sdt > 0 && ps.length < 60 && Math.random() < 0.1 + 0.35 * lift + 0.7 * M.hat * lift)
        ps.push ({ x: w * (0.5 + 0.5 * Math.random()), y: h * (0.55 + 0.3 * Math.random()),
                   v: 10 + 22 * Math.random(), ph: Math.random() * TAU, life: 1 });
    var keep = [];
    for (var i = 0; i < ps.length; i++)
    {
        var p = ps[i];
        p.y -= p.v * sdt;
        p.life -= 0.55 * sdt;
        if (p.life > 0) keep.push (p);
    }
    this.airP = keep;
};

// ---------------------------------------------------------------- visualiser

Component.prototype.drawViz = function (M, t, sdt, dtR)
{
    var c = this.prep (this.cv.viz);
    if (! c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    var mode = this.state.mode;
    if (mode === "stereo")
    {
        ctx.fillStyle = "rgba(6,4,4,0.25)";
        ctx.fillRect (0, 0, w, h);
        this.drawStereo (ctx, w, h, M);
    }
    else
    {
        ctx.fillStyle = "#060404";
        ctx.fillRect (0, 0, w, h);
        if (mode === "terrain")
        {
            this.drawTerrain (ctx, w, h, M);
        }
        else
        {
            this.drawHorizon (ctx, w, h, M, t, sdt);
        }
    }
    this.drawOverlays (ctx, w, h, t, dtR);
};

Component.prototype.drawHorizon = function (ctx, w, h, M, t, sdt)
{
    var E = M.energy, amt = M.amt, kick = M.kick, hat = M.hat;
    var tx = this.tx, ty = this.ty;
    var horizon = 0.56 * h + 8 * ty;
    var vx = w / 2 + 70 * tx;

    var sky = ctx.createLinearGradient (0, 0, 0, horizon);
    sky.addColorStop (0, this.A (0));
    sky.addColorStop (1, this.A (0.06 + 0.3 * amt + 0.14 * kick * E));
    ctx.fillStyle = sky;
    ctx.fillRect (0, 0, w, horizon);

    // Beam sweeping the sky.
    var bc = ((t * (0.15 + 0.25 * amt)) % 1) * w;
    var beam = ctx.createLinearGradient (bc - 40, 0, bc + 40, 0);
    beam.addColorStop (0, this.A (0));
    beam.addColorStop (0.5, this.A (0.12 * E));
    beam.addColorStop (1, this.A (0));
    ctx.fillStyle = beam;
    ctx.fillRect (bc - 40, 0, 80, horizon);

    var BINS = 72;
    var sIn = 0.36 * h * 0.55, sOut = 0.36 * h * (0.55 + 0.7 * amt), sTgt = 0.36 * h * 1.25;
    function path (curve, scale, closed)
    {
        ctx.beginPath();
        for (var i = 0; i <= BINS; i++)
        {
            var x = i / BINS * w + 10 * tx;
            var y = horizon - curve (Math.abs (i / BINS - 0.5) * 2) * scale;
            if (i === 0)
            {
                if (closed) { ctx.moveTo (x, horizon); ctx.lineTo (x, y); }
                else ctx.moveTo (x, y);
            }
            else ctx.lineTo (x, y);
        }
        if (closed) { ctx.lineTo (w + 10 * tx, horizon); ctx.closePath(); }
    }

    var fill = ctx.createLinearGradient (0, horizon - sOut, 0, horizon);
    fill.addColorStop (0, this.A (0.45 * E));
    fill.addColorStop (1, this.A (0.04));
    path (M.vis, sOut, true);
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.strokeStyle = this.A (0.5 + 0.5 * E);
    ctx.lineWidth = 1.5 + 1.5 * E;
    ctx.shadowColor = this.A (1);
    ctx.shadowBlur = 6 + 14 * E;
    ctx.stroke();
    ctx.shadowBlur = 0;

    path (M.inp, sIn, false);
    ctx.strokeStyle = "rgba(255,255,255,0.32)";
    ctx.lineWidth = 1;
    ctx.stroke();
    path (M.tgt, sTgt, false);
    ctx.setLineDash ([3, 4]);
    ctx.strokeStyle = "rgba(255,230,210,0.45)";
    ctx.stroke();
    ctx.setLineDash ([]);

    // Ground.
    ctx.fillStyle = this.A (0.1 * kick * E);
    ctx.fillRect (0, horizon, w, h - horizon);
    ctx.strokeStyle = this.A (0.08 + 0.16 * E + 0.1 * kick * E);
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (var i = -14; i <= 14; i++)
    {
        ctx.moveTo (vx + 9 * i, horizon);
        ctx.lineTo (w / 2 + 62 * i + 24 * tx, h);
    }
    ctx.stroke();

    var speed = 0.4 + 1.6 * amt;
    for (var k = 0; k < 12; k++)
    {
        var z = ((k + t * speed) % 12) / 12;
        var y0 = horizon + (h - horizon) * z * z;
        ctx.strokeStyle = this.A (0.04 + 0.36 * z * E);
        ctx.beginPath();
        for (var j = 0; j <= 32; j++)
        {
            var x = j / 32 * w;
            var y = y0 + Math.sin (10 * x / w + 2 * t + k) * 7 * kick * z * E + Math.sin (25 * x / w - 3 * t) * 2 * hat * z * E;
            if (j === 0) ctx.moveTo (x, y); else ctx.lineTo (x, y);
        }
        ctx.stroke();
    }

    // Sparks (stepSparks moves them).
    var sp = this.sparks;
    ctx.fillStyle = this.A (1);
    for (var n = 0; n < sp.length; n++)
    {
        ctx.globalAlpha = 0.9 * sp[n].life;
        ctx.fillRect (sp[n].x - 0.9, sp[n].y - 0.9, 1.8, 1.8);
    }
    ctx.globalAlpha = 1;
};

Component.prototype.drawTerrain = function (ctx, w, h, M)
{
    var E = M.energy;
    var glow = ctx.createLinearGradient (0, 0, 0, 0.35 * h);
    glow.addColorStop (0, this.A (0));
    glow.addColorStop (1, this.A (0.06 + 0.14 * E));
    ctx.fillStyle = glow;
    ctx.fillRect (0, 0, w, 0.35 * h);

    var amp = 78 * (0.6 + 0.8 * M.amt);
    var hist = this.hist;
    for (var j = hist.length - 1; j >= 0; j--)
    {
        var row = hist[j];
        var z = j / 34;
        var base = 0.96 * h - 0.6 * h * z;
        var rw = w * (1.1 - 0.62 * z);
        var left = (w - rw) / 2 + 60 * z * this.tx;
        var hs = amp * (1 - 0.55 * z);
        ctx.beginPath();
        ctx.moveTo (left, base);
        for (var b = 0; b < row.length; b++)
            ctx.lineTo (left + b / (row.length - 1) * rw, base - row[b] * hs);
        ctx.lineTo (left + rw, base);
        ctx.closePath();
        ctx.fillStyle = "#060404";
        ctx.fill();
        ctx.strokeStyle = this.A ((0.1 + 0.85 * (1 - z)) * (0.5 + 0.5 * E));
        ctx.lineWidth = j === 0 ? 2 : 1;
        ctx.stroke();
    }
};

Component.prototype.drawStereo = function (ctx, w, h, M)
{
    var s = this.state;
    var E = M.energy;
    var cx = w / 2 + 10 * this.tx, cy = h / 2 + 6;
    var R = 0.42 * h;
    ctx.strokeStyle = this.A (0.18);
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc (cx, cy, R, 0, TAU);
    ctx.moveTo (cx + R / 2, cy);
    ctx.arc (cx, cy, R / 2, 0, TAU);
    ctx.moveTo (cx - R, cy); ctx.lineTo (cx + R, cy);
    ctx.moveTo (cx, cy - R); ctx.lineTo (cx, cy + R);
    ctx.stroke();
    ctx.font = "9px 'JetBrains Mono', monospace";
    ctx.fillStyle = "#8C8279";
    ctx.textBaseline = "middle";
    ctx.textAlign = "right";
    ctx.fillText ("L", cx - R - 6, cy);
    ctx.textAlign = "left";
    ctx.fillText ("R", cx + R + 6, cy);
    ctx.textAlign = "center";
    ctx.textBaseline = "top";
    ctx.fillText ("MONO", cx, cy - R + 4);

    function g() { return (Math.random() + Math.random() + Math.random() - 1.5) / 1.5; }
    var wf = 0.35 + (M.B ? s.width / 50 * 0.25 + 0.12 * M.amt : 0);
    var count = Math.round (180 + 220 * E);
    var upper = this.A (0.35 + 0.35 * E);
    for (var i = 0; i < count; i++)
    {
        var mid, side;
        if (Math.random() < 0.35)
        {
            mid = g() * 0.7 * (0.6 + 0.9 * M.kick);
            side = g() * (0.08 - 0.065 * M.amt);
            ctx.fillStyle = "rgba(255,240,228,0.55)";
        }
        else
        {
            mid = g() * 0.45 * (0.6 + 0.3 * M.kick);
            side = g() * wf * 0.6;
            ctx.fillStyle = upper;
        }
        ctx.fillRect (cx + 1.5 * R * side - 0.8, cy - R * mid - 0.8, 1.6, 1.6);
    }
};

Component.prototype.drawOverlays = function (ctx, w, h, t, dtR)
{
    if (this.scan !== null && this.scan !== undefined)
    {
        var x = this.scan * w;
        var trail = ctx.createLinearGradient (x - 50, 0, x, 0);
        trail.addColorStop (0, this.A (0));
        trail.addColorStop (1, this.A (0.35));
        ctx.fillStyle = trail;
        ctx.fillRect (x - 50, 0, 50, h);
        ctx.fillStyle = "#FFF4EA";
        ctx.shadowColor = this.A (1);
        ctx.shadowBlur = 14;
        ctx.fillRect (x - 1, 0, 2, h);
        ctx.shadowBlur = 0;
        ctx.textAlign = "center";
        ctx.textBaseline = "alphabetic";
        ctx.font = "600 13px 'JetBrains Mono', monospace";
        ctx.fillStyle = "#FFF4EA";
        ctx.fillText ("LIVE LISTENING IN PROCESS…", w / 2, h / 2 - 26);
        ctx.font = "500 11px 'JetBrains Mono', monospace";
        ctx.fillStyle = this.A (0.95);
        ctx.fillText ("LET VIRTUAL VORNIK COOK", w / 2, h / 2 - 8);
    }
    if (this.flash > 0)
    {
        ctx.fillStyle = "rgba(255,230,210," + (0.4 * this.flash).toFixed (3) + ")";
        ctx.fillRect (0, 0, w, h);
    }
    var keep = [];
    for (var i = 0; i < this.ripples.length; i++)
    {
        var r = this.ripples[i];
        var age = t - r.t0;
        if (age > 1.3) continue;
        keep.push (r);
        if (age <= 0) continue;
        ctx.strokeStyle = this.A (1 - age / 1.3);
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.ellipse (r.fx * w, r.fy * h, 220 * age, 90 * age, 0, 0, TAU);
        ctx.stroke();
    }
    this.ripples = keep;
};

// ---------------------------------------------------------------- tone panel

Component.prototype.drawTone = function (M)
{
    var c = this.prep (this.cv.tone);
    if (! c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    function y (v) { return 0.92 * h - 0.75 * h * v; }
    // Each curve's 61 heights; a still song (or none) leaves them, and so the panel, unchanged.
    var ref = this.refShown (this.state);
    var curves = ref ? [M.tgt, M.inp, M.vis, M.refc] : [M.tgt, M.inp, M.vis];
    var ys = [];
    var key = [this.accent, ref];
    for (var k = 0; k < curves.length; k++)
    {
        var pts = new Array (61);
        for (var i = 0; i <= 60; i++)
        {
            pts[i] = y (curves[k] (i / 60));
            key.push (Math.round (pts[i] * 100));
        }
        ys.push (pts);
    }
    if (this.unchanged ("tone", this.cv.tone, key)) return;
    ctx.clearRect (0, 0, w, h);
    ctx.strokeStyle = "#1E1714";
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (var q = 1; q <= 3; q++)
    {
        var gx = Math.round (w * q / 4) + 0.5, gy = Math.round (h * q / 4) + 0.5;
        ctx.moveTo (gx, 0); ctx.lineTo (gx, h);
        ctx.moveTo (0, gy); ctx.lineTo (w, gy);
    }
    ctx.stroke();

    function trace (pts)
    {
        ctx.beginPath();
        ctx.moveTo (0, pts[0]);
        for (var i = 1; i <= 60; i++) ctx.lineTo (i / 60 * w, pts[i]);
    }
    trace (ys[0]);
    ctx.lineTo (w, h);
    ctx.lineTo (0, h);
    ctx.closePath();
    ctx.fillStyle = this.A (0.12);
    ctx.fill();

    trace (ys[1]);
    ctx.setLineDash ([5, 4]);
    ctx.strokeStyle = "#8C8279";
    ctx.lineWidth = 2;
    ctx.stroke();
    ctx.setLineDash ([]);

    trace (ys[0]);
    ctx.strokeStyle = this.A (1);
    ctx.lineWidth = 3;
    ctx.shadowColor = this.A (1);
    ctx.shadowBlur = 8;
    ctx.stroke();

    trace (ys[2]);
    ctx.strokeStyle = "#FFFFFF";
    ctx.lineWidth = 1.6;
    ctx.shadowColor = "rgba(255,255,255,0.7)";
    ctx.shadowBlur = 5;
    ctx.stroke();
    ctx.shadowBlur = 0;

    if (ref)
    {
        trace (ys[3]);
        ctx.setLineDash ([2, 3]);
        ctx.strokeStyle = "#BFD3E6";
        ctx.lineWidth = 1.6;
        ctx.stroke();
        ctx.setLineDash ([]);
    }
};

// ---------------------------------------------------------------- meters

// The plain page has no measurements: its meters follow the synthetic beat. The bridge draws
// the plug-in's readings once they arrive.
Component.prototype.drawMeters = function (M)
{
    var s = this.state;
    var level = 0.45 + 0.3 * M.amt + 0.15 * M.kick + 0.05 * M.hat;
    this.paintLoudness (-30 + 24 * level, this.targetLufs (s));
    var spread;
    if (s.trans === "mono") spread = 0.4;
    else
    {
        var side = -16 + (M.B ? s.width / 50 * 8 : 0);
        spread = clampTo ((side + 30) / 24 * 6, 0.4, 6) + 0.6 * M.hat;
    }
    this.paintWidth (spread);
};

Component.prototype.paintLoudness = function (lufs, target)
{
    var c = this.prep (this.cv.loud);
    if (! c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    var N = 20, gap = 3, x0 = 4, y0 = 5;
    var segW = (w - 2 * x0 - (N - 1) * gap) / N;
    var segH = h - 2 * y0;
    var lit = Math.round (20 * clampTo ((lufs + 30) / 24, 0, 1));
    var targetSeg = Math.round (20 * clampTo ((target + 30) / 24, 0, 1)) - 1;
    if (this.unchanged ("loud", this.cv.loud, [this.accent, lit, targetSeg])) return;
    ctx.clearRect (0, 0, w, h);
    // Lit segments go out as two paths, one per colour, so the glow is blurred twice per frame
    // rather than once per segment.
    var accent = new Path2D(), white = new Path2D();
    for (var i = 0; i < N; i++)
    {
        var x = x0 + i * (segW + gap);
        if (i < lit) (i >= 18 ? white : accent).rect (x, y0, segW, segH);
        else
        {
            ctx.fillStyle = i === targetSeg ? "#4A3426" : "#211914";
            ctx.fillRect (x, y0, segW, segH);
        }
    }
    ctx.shadowColor = this.A (1);
    ctx.shadowBlur = 6;
    ctx.fillStyle = this.A (1);
    ctx.fill (accent);
    ctx.fillStyle = "#FFFFFF";
    ctx.fill (white);
    ctx.shadowBlur = 0;
};

Component.prototype.paintWidth = function (spread)
{
    var c = this.prep (this.cv.width);
    if (! c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    if (this.unchanged ("width", this.cv.width, [this.accent, Math.round (spread * 1000)])) return;
    ctx.clearRect (0, 0, w, h);
    var N = 13, gap = 3, x0 = 4, y0 = 5;
    var segW = (w - 2 * x0 - (N - 1) * gap) / N;
    for (var i = 0; i < N; i++)
    {
        var d = Math.abs (i - 6);
        var x = x0 + i * (segW + gap);
        if (d <= spread)
        {
            var strength = Math.max (0.25, 1 - d / (spread + 0.5));
            ctx.fillStyle = i === 6 ? "#FFF0E4" : this.A (0.35 + 0.65 * strength);
            ctx.shadowColor = this.A (1);
            ctx.shadowBlur = 6 * strength;
        }
        else
        {
            ctx.fillStyle = "#211914";
            ctx.shadowBlur = 0;
        }
        ctx.fillRect (x, y0, segW, h - 2 * y0);
    }
    ctx.shadowBlur = 0;
};

// ---------------------------------------------------------------- stage displays

Component.prototype.drawStages = function (M, t, sdt)
{
    var on = this.state.on;
    var dimmed = "#6E655E";
    this.drawWarmth (M, t, on.warm ? this.A (1) : dimmed, on.warm);
    this.drawAir (M, t, sdt, on.air ? this.A (1) : dimmed, on.air);
    this.drawMultiband (M, t, on.mb ? this.A (1) : dimmed, on.mb);
    this.drawGlue (M, on.glue ? this.A (1) : dimmed, on.glue);
    this.drawOutput (M, t, on.out ? this.A (1) : dimmed, on.out);
};

// Colour c (a hex or rgba string) at another alpha.
function withAlpha (c, alpha)
{
    var a = clampTo (alpha, 0, 1).toFixed (3);
    if (c.charAt (0) === "#")
    {
        var rgb = hexRgb (c);
        return "rgba(" + rgb[0] + "," + rgb[1] + "," + rgb[2] + "," + a + ")";
    }
    return c.replace (/rgba\(([^,]+),([^,]+),([^,]+),[^)]+\)/, "rgba($1,$2,$3," + a + ")");
}

Component.prototype.drawWarmth = function (M, t, c, on)
{
    var cc = this.prep (this.cv.warm);
    if (! cc) return;
    var ctx = cc.ctx, w = cc.w, h = cc.h;
    ctx.clearRect (0, 0, w, h);
    var drive = on ? 1 + this.state.tW : 0;
    var k = 0.35 + 1.7 * drive;
    var tk = Math.tanh (k);
    var kick = M.kick;
    function sig (x) { return (0.5 + 0.5 * kick) * (0.72 * Math.sin (9 * x + 5 * t) + 0.28 * Math.sin (23 * x - 7.5 * t)); }
    function sat (v) { return Math.tanh (k * v) / tk; }
    var mid = h / 2, amp = 0.4 * h;

    var bg = ctx.createLinearGradient (0, 0, 0, h);
    bg.addColorStop (0, withAlpha (c, 0.05 + 0.12 * drive));
    bg.addColorStop (0.5, withAlpha (c, 0));
    bg.addColorStop (1, withAlpha (c, 0.05 + 0.12 * drive));
    ctx.fillStyle = bg;
    ctx.fillRect (0, 0, w, h);

    ctx.fillStyle = withAlpha (c, 0.12 + 0.2 * drive);
    for (var i = 0; i < 9; i++)
    {
        var hx = ((0.618 * i + 0.13) % 1) * w;
        var hy = h - ((t * (14 + 3 * i) + 17 * i) % h);
        ctx.fillRect (hx, hy, 1, 5);
    }

    var P = 71;
    var xs = new Array (P), clean = new Array (P), hot = new Array (P);
    for (var p = 0; p < P; p++)
    {
        var x = p / (P - 1);
        xs[p] = x * w;
        clean[p] = sig (x);
        hot[p] = sat (clean[p]);
    }
    var fill = ctx.createLinearGradient (0, mid - amp, 0, mid + amp);
    var hi = "rgba(255,230,210," + (0.5 * Math.min (1, drive)).toFixed (3) + ")";
    fill.addColorStop (0, hi);
    fill.addColorStop (0.25, withAlpha (c, 0.4));
    fill.addColorStop (0.5, withAlpha (c, 0.05));
    fill.addColorStop (0.75, withAlpha (c, 0.4));
    fill.addColorStop (1, hi);
    ctx.beginPath();
    ctx.moveTo (0, mid);
    for (p = 0; p < P; p++) ctx.lineTo (xs[p], mid - hot[p] * amp);
    ctx.lineTo (w, mid);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();

    ctx.beginPath();
    for (p = 0; p < P; p++) (p ? ctx.lineTo : ctx.moveTo).call (ctx, xs[p], mid - clean[p] * amp);
    ctx.strokeStyle = "rgba(255,255,255,0.3)";
    ctx.lineWidth = 1;
    ctx.stroke();

    ctx.beginPath();
    for (p = 0; p < P; p++) (p ? ctx.lineTo : ctx.moveTo).call (ctx, xs[p], mid - hot[p] * amp);
    ctx.strokeStyle = c;
    ctx.lineWidth = 2.2;
    ctx.shadowColor = c;
    ctx.shadowBlur = 6 + 6 * drive;
    ctx.stroke();
    ctx.shadowBlur = 0;

    if (drive > 0.2)
    {
        ctx.fillStyle = "#FFFFFF";
        for (p = 0; p < P; p++)
            if (Math.abs (hot[p]) > 0.8)
            {
                ctx.beginPath();
                ctx.arc (xs[p], mid - hot[p] * amp, 1.2, 0, TAU);
                ctx.fill();
            }
    }
};

Component.prototype.drawAir = function (M, t, sdt, c, on)
{
    var cc = this.prep (this.cv.air);
    if (! cc) return;
    var ctx = cc.ctx, w = cc.w, h = cc.h;
    ctx.clearRect (0, 0, w, h);
    var lift = on ? 1 + this.state.tA : 0;
    var hat = M.hat;
    var b, i;

    for (b = 0; b < 3; b++)
    {
        var gx = w * (0.58 + 0.15 * b);
        var col = ctx.createLinearGradient (0, h, 0, 0);
        col.addColorStop (0, withAlpha (c, 0));
        col.addColorStop (1, withAlpha (c, (0.05 + 0.2 * hat) * lift * (0.6 + 0.2 * b)));
        ctx.fillStyle = col;
        ctx.fillRect (gx - 8, 0, 16, h);
    }

    var bars = 30, bw = w / bars;
    var caps = new Path2D();
    for (i = 0; i < bars; i++)
    {
        var x = (i + 0.5) / bars;
        var bh = 0.5 * h * M.inp (x);
        ctx.fillStyle = "rgba(255,255,255,0.1)";
        ctx.fillRect (i * bw + 1, h - bh, bw - 2, bh);
        if (x > 0.6)
        {
            var cap = h * lift * 0.16 * (x - 0.6) / 0.4 * (0.7 + 0.6 * hat);
            if (cap > 0) caps.rect (i * bw + 1, h - bh - cap, bw - 2, cap);
        }
    }
    ctx.fillStyle = c;
    ctx.shadowColor = c;
    ctx.shadowBlur = 6;
    ctx.fill (caps);
    ctx.shadowBlur = 0;

    // Particles (stepAir moves them).
    var ps = this.airP;
    for (i = 0; i < ps.length; i++)
    {
        var p = ps[i];
        var px = p.x + 4 * Math.sin (2 * t + p.ph);
        ctx.fillStyle = this.A (0.35 * p.life);
        ctx.fillRect (px - 0.5, p.y, 1, 7);
        // The glow is a soft halo drawn by hand: a blurred shadow per particle costs too much.
        ctx.fillStyle = this.A (0.18 * p.life);
        ctx.beginPath();
        ctx.arc (px, p.y, 4, 0, TAU);
        ctx.fill();
        ctx.fillStyle = "rgba(255,244,234," + (0.9 * p.life).toFixed (3) + ")";
        ctx.beginPath();
        ctx.arc (px, p.y, 1.3, 0, TAU);
        ctx.fill();
    }

    ctx.beginPath();
    for (i = 0; i <= 40; i++)
    {
        var lx = i / 40;
        var ly = 0.3 * h - (lx > 0.5 ? 0.11 * h * lift * Math.min (1, (lx - 0.5) / 0.35) : 0);
        if (i === 0) ctx.moveTo (0, ly); else ctx.lineTo (lx * w, ly);
    }
    ctx.strokeStyle = c;
    ctx.lineWidth = 1.6;
    if (on) { ctx.shadowColor = c; ctx.shadowBlur = 6; }
    ctx.stroke();
    ctx.shadowBlur = 0;
};

Component.prototype.drawMultiband = function (M, t, c, on)
{
    var cc = this.prep (this.cv.mb);
    if (! cc) return;
    var ctx = cc.ctx, w = cc.w, h = cc.h;
    var m = on ? clampTo (0.5 * (1 + this.state.tC), 0, 1) : 0;
    var rows = [
        { label: "H", level: 0.42 + 0.5 * M.hat, active: true },
        { label: "M", level: 0.58 + 0.08 * Math.sin (3.3 * t) + 0.06 * M.kick, active: false },
        { label: "L", level: 0.46 + 0.5 * M.kick, active: true }
    ];
    var TH = 0.62;
    var x0 = 18, x1 = w - 5, len = x1 - x0;
    var block = 4, gap = 2, count = Math.floor ((len + gap) / (block + gap));
    var rowH = 12;
    // The rows are whole blocks: the picture changes only when a block lights or goes out.
    var key = [this.accent, c, on];
    for (var kr = 0; kr < 3; kr++)
    {
        var lv = clampTo (rows[kr].level, 0, 1);
        var sh = rows[kr].active ? Math.min (lv, TH) + Math.max (0, lv - TH) * (1 - 0.85 * m) : lv;
        key.push (Math.floor (sh * count + 0.5), Math.floor (lv * count + 0.5));
    }
    if (this.unchanged ("mb", this.cv.mb, key)) return;
    ctx.clearRect (0, 0, w, h);
    ctx.font = "9px 'JetBrains Mono', monospace";
    ctx.textBaseline = "middle";
    ctx.textAlign = "left";
    for (var r = 0; r < 3; r++)
    {
        var row = rows[r];
        var cy = h * (r + 0.5) / 3;
        var y = cy - rowH / 2;
        ctx.fillStyle = "#A89E95";
        ctx.fillText (row.label, 5, cy + 0.5);
        var level = clampTo (row.level, 0, 1);
        var shown = row.active ? Math.min (level, TH) + Math.max (0, level - TH) * (1 - 0.85 * m) : level;
        var solid = new Path2D(), off = new Path2D(), held = new Path2D();
        for (var i = 0; i < count; i++)
        {
            var bx = x0 + i * (block + gap);
            var f = (i + 0.5) / count;
            if (f <= shown) solid.rect (bx, y, block, rowH);
            else
            {
                off.rect (bx, y, block, rowH);
                if (row.active && f <= level) held.rect (bx, cy - 1, block, 2);
            }
        }
        ctx.fillStyle = "#1A1411";
        ctx.fill (off);
        ctx.fillStyle = row.active ? c : withAlpha (c, 0.38);
        if (row.active && on)
        {
            ctx.shadowColor = c;
            ctx.shadowBlur = 5;
        }
        ctx.fill (solid);
        ctx.shadowBlur = 0;
        ctx.fillStyle = "rgba(255,244,234,0.85)";
        ctx.fill (held);
        if (row.active)
        {
            ctx.fillStyle = "#FFF4EA";
            ctx.fillRect (x0 + TH * len - 0.75, y - 2, 1.5, rowH + 4);
        }
    }
};

Component.prototype.drawGlue = function (M, c, on)
{
    var cc = this.prep (this.cv.glue);
    if (! cc) return;
    var ctx = cc.ctx, w = cc.w, h = cc.h;
    var tG = this.state.tG;
    var gr = on ? Math.min (10, (1.2 + 4.5 * M.kick) * (1 + 0.5 * tG)) : 0;
    var peak = on && M.kick > 0.85 - 0.15 * tG;
    if (this.unchanged ("glue", this.cv.glue, [this.accent, c, Math.round (gr * 1000), peak])) return;
    ctx.clearRect (0, 0, w, h);
    var cx = w / 2, cy = 1.12 * h, R = 0.95 * h;
    var deg = Math.PI / 180;
    ctx.lineCap = "round";
    for (var i = 0; i < 21; i++)
    {
        var a = (-130 + 4 * i) * deg;
        var len = i % 2 === 0 ? 9 : 5;
        ctx.strokeStyle = i >= 16 ? this.A (0.9) : "#6E655E";
        ctx.lineWidth = i % 2 === 0 ? 1.5 : 1;
        ctx.beginPath();
        ctx.moveTo (cx + Math.cos (a) * (R - len), cy + Math.sin (a) * (R - len));
        ctx.lineTo (cx + Math.cos (a) * R, cy + Math.sin (a) * R);
        ctx.stroke();
    }
    var na = (-130 + (10 - gr) * 8) * deg;
    ctx.strokeStyle = "#FFF4EA";
    ctx.lineWidth = 1.6;
    ctx.shadowColor = this.A (1);
    ctx.shadowBlur = 6;
    ctx.beginPath();
    ctx.moveTo (cx + Math.cos (na) * 0.3 * h, cy + Math.sin (na) * 0.3 * h);
    ctx.lineTo (cx + Math.cos (na) * (R - 2), cy + Math.sin (na) * (R - 2));
    ctx.stroke();
    ctx.shadowBlur = 0;
    ctx.lineCap = "butt";

    ctx.beginPath();
    ctx.arc (w - 12, 12, 3.5, 0, TAU);
    if (peak)
    {
        ctx.fillStyle = "#FFFFFF";
        ctx.shadowColor = this.A (1);
        ctx.shadowBlur = 8;
    }
    else ctx.fillStyle = "#2A2420";
    ctx.fill();
    ctx.shadowBlur = 0;

    ctx.font = "8px 'JetBrains Mono', monospace";
    ctx.fillStyle = "#8C8279";
    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.fillText ("GR", 6, 14);
};

Component.prototype.drawOutput = function (M, t, c, on)
{
    var cc = this.prep (this.cv.out);
    if (! cc) return;
    var ctx = cc.ctx, w = cc.w, h = cc.h;
    ctx.clearRect (0, 0, w, h);
    var s = this.state;
    var ceiling = clampTo (0.8 + 0.14 * s.tO, 0.5, 0.96);
    var mid = h / 2, half = h / 2 - 2;
    var N = 44, slot = w / N, bw = Math.max (1, slot - 1.2);
    var loudGain = 1 + (M.B ? 0.04 * s.loud : 0);
    for (var i = 0; i < N; i++)
    {
        var tau = t - (1 - i / 43) * 1.7;
        var level = (0.26 + 0.24 * M.amt + 0.5 * synthKick (tau) + 0.1 * synthHat (tau) + 0.05 * Math.sin (31 * tau + i)) * loudGain;
        var capped = false;
        if (on && level >= ceiling)
        {
            level = ceiling;
            capped = true;
        }
        level = clampTo (level, 0.03, 1);
        var x = i * slot + (slot - bw) / 2;
        ctx.globalAlpha = 0.35 + 0.65 * i / 43;
        ctx.fillStyle = c;
        ctx.fillRect (x, mid - level * half, bw, 2 * level * half);
        if (capped)
        {
            ctx.fillStyle = "#FFFFFF";
            ctx.fillRect (x, mid - level * half - 1, bw, 2);
            ctx.fillRect (x, mid + level * half - 1, bw, 2);
        }
    }
    ctx.globalAlpha = 1;
    ctx.setLineDash ([3, 3]);
    ctx.strokeStyle = "rgba(255,230,210,0.7)";
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo (0, Math.round (mid - ceiling * half) + 0.5);
    ctx.lineTo (w, Math.round (mid - ceiling * half) + 0.5);
    ctx.moveTo (0, Math.round (mid + ceiling * half) - 0.5);
    ctx.lineTo (w, Math.round (mid + ceiling * half) - 0.5);
    ctx.stroke();
    ctx.setLineDash ([]);
};
