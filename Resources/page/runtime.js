// Template runtime: builds fresh DOM from the <template id="tpl"> and the component's render
// values, then morphs the live tree into it in place. Patching instead of rebuilding is what lets
// a dragged knob keep its pointer capture, a canvas keep its pixels and a CSS animation keep
// running across renders.

var __inst = null;
var __rendering = false;
var __again = false;
var __rafId = 0;

var HOLE = /\{\{\s*([^}]+?)\s*\}\}/g;
var WHOLE_HOLE = /^\s*\{\{\s*([^}]+?)\s*\}\}\s*$/;
var NUMBER_PATH = /^-?\d+(\.\d+)?$/;

// Template attribute (lower case, as the HTML parser leaves it) -> DOM event type.
var EVENT_ATTRS = {
    onclick: "click",
    ondoubleclick: "dblclick",
    onkeydown: "keydown",
    onpointerdown: "pointerdown",
    onpointermove: "pointermove",
    onpointerup: "pointerup",
    onpointerleave: "pointerleave"
};
var DELEGATED = ["click", "dblclick", "keydown", "pointerdown", "pointermove", "pointerup"];

function DCLogic (props)
{
    this.props = props || {};
    this.state = {};
}

DCLogic.prototype.setState = function (u)
{
    var prev = this.state;
    var patch = typeof u === "function" ? u.call (this, prev, this.props) : u;
    var next = {};
    var k;
    for (k in prev) next[k] = prev[k];
    if (patch) for (k in patch) next[k] = patch[k];
    this.state = next;
    if (typeof window.__cdzOnState === "function") window.__cdzOnState (prev, next);
    __schedule();
};

DCLogic.prototype.forceUpdate = function ()
{
    __schedule();
};

function __lookup (scope, path)
{
    path = path.trim();
    if (path === "true") return true;
    if (path === "false") return false;
    if (NUMBER_PATH.test (path)) return parseFloat (path);
    var parts = path.split (".");
    var v = scope;
    for (var i = 0; i < parts.length; i++)
    {
        if (v === null || v === undefined) return undefined;
        v = v[parts[i]];
    }
    return v;
}

function __wholeValue (text, scope)
{
    var m = WHOLE_HOLE.exec (text);
    return m ? __lookup (scope, m[1]) : undefined;
}

function __interpolate (text, scope)
{
    if (text.indexOf ("{{") < 0) return text;
    return text.replace (HOLE, function (_, path)
    {
        var v = __lookup (scope, path);
        return v === null || v === undefined ? "" : String (v);
    });
}

// Formatting white space of the template (a run of blanks holding a line break) is dropped, so
// that a conditional block that appears or disappears never shifts its siblings' positions.
function __isFormatting (text)
{
    return /^\s*$/.test (text) && /[\r\n]/.test (text);
}

function __buildChildren (tplParent, scope, out, refs)
{
    for (var n = tplParent.firstChild; n; n = n.nextSibling)
        __buildNode (n, scope, out, refs);
}

function __buildNode (t, scope, out, refs)
{
    if (t.nodeType === 3)
    {
        if (! __isFormatting (t.nodeValue))
            out.appendChild (document.createTextNode (__interpolate (t.nodeValue, scope)));
        return;
    }
    if (t.nodeType !== 1) return;

    var name = t.localName.toLowerCase();
    if (name === "sc-for")
    {
        var list = __wholeValue (t.getAttribute ("list") || "", scope);
        var as = t.getAttribute ("as") || "item";
        if (! list) return;
        for (var i = 0; i < list.length; i++)
        {
            var inner = Object.create (scope);
            inner[as] = list[i];
            inner.$index = i;
            __buildChildren (t, inner, out, refs);
        }
        return;
    }
    if (name === "sc-if")
    {
        if (__wholeValue (t.getAttribute ("value") || "", scope))
            __buildChildren (t, scope, out, refs);
        return;
    }

    var ns = t.namespaceURI;
    var el = ns && ns !== "http://www.w3.org/1999/xhtml"
           ? document.createElementNS (ns, t.localName)
           : document.createElement (t.localName);

    var attrs = t.attributes;
    for (var a = 0; a < attrs.length; a++)
    {
        var an = attrs[a].name;
        var lower = an.toLowerCase();
        var av = attrs[a].value;
        if (lower.indexOf ("hint-") === 0) continue;
        if (lower === "ref")
        {
            var fn = __wholeValue (av, scope);
            if (typeof fn === "function") refs.push ([fn, el]);
            continue;
        }
        if (EVENT_ATTRS.hasOwnProperty (lower))
        {
            var h = __wholeValue (av, scope);
            if (typeof h === "function")
            {
                if (! el.__h) el.__h = {};
                el.__h[EVENT_ATTRS[lower]] = h;
            }
            continue;
        }
        var value = __interpolate (av, scope);
        if (attrs[a].namespaceURI) el.setAttributeNS (attrs[a].namespaceURI, an, value);
        else el.setAttribute (an, value);
        if (lower === "style") el.__style = value;
    }

    // A template element keeps its children in .content; any other element in its child list.
    __buildChildren (t.content && t.localName === "template" ? t.content : t, scope, el, refs);
    out.appendChild (el);
}

function __parseStyle (text)
{
    var out = {};
    var parts = (text || "").split (";");
    for (var i = 0; i < parts.length; i++)
    {
        var p = parts[i];
        var c = p.indexOf (":");
        if (c < 0) continue;
        var prop = p.slice (0, c).trim();
        if (! prop) continue;
        if (prop.indexOf ("--") !== 0) prop = prop.toLowerCase();
        out[prop] = p.slice (c + 1).trim();
    }
    return out;
}

function __patchStyle (live, text)
{
    var before = live.__style !== undefined ? live.__style : (live.getAttribute ("style") || "");
    if (before === text) return;
    var oldDecl = __parseStyle (before);
    var newDecl = __parseStyle (text);
    var prop;
    for (prop in oldDecl)
        if (! newDecl.hasOwnProperty (prop)) live.style.removeProperty (prop);
    for (prop in newDecl)
    {
        if (oldDecl[prop] === newDecl[prop]) continue;
        var v = newDecl[prop];
        var important = /!\s*important$/i.test (v);
        if (important) v = v.replace (/!\s*important$/i, "").trim();
        live.style.setProperty (prop, v, important ? "important" : "");
    }
    live.__style = text;
}

function __isCanvasSize (el, name)
{
    return (name === "width" || name === "height") && el.localName === "canvas";
}

function __morph (live, built, map)
{
    if (live.nodeType !== built.nodeType || live.nodeName !== built.nodeName)
    {
        live.parentNode.replaceChild (built, live);
        return;
    }
    map.set (built, live);
    if (live.nodeType === 3)
    {
        if (live.nodeValue !== built.nodeValue) live.nodeValue = built.nodeValue;
        return;
    }
    if (live.nodeType !== 1) return;

    var la = live.attributes;
    for (var i = la.length - 1; i >= 0; i--)
    {
        var attr = la[i];
        if (__isCanvasSize (live, attr.name)) continue;
        if (attr.namespaceURI ? ! built.hasAttributeNS (attr.namespaceURI, attr.localName)
                              : ! built.hasAttribute (attr.name))
        {
            if (attr.name === "style") live.__style = undefined;
            live.removeAttributeNode (attr);
        }
    }
    var ba = built.attributes;
    for (var j = 0; j < ba.length; j++)
    {
        var b = ba[j];
        if (__isCanvasSize (live, b.name)) continue;
        if (b.name === "style")
        {
            __patchStyle (live, b.value);
            continue;
        }
        if (b.namespaceURI)
        {
            if (live.getAttributeNS (b.namespaceURI, b.localName) !== b.value)
                live.setAttributeNS (b.namespaceURI, b.name, b.value);
        }
        else if (live.getAttribute (b.name) !== b.value)
        {
            live.setAttribute (b.name, b.value);
        }
    }
    live.__h = built.__h;
    __morphChildren (live, built, map);
}

function __morphChildren (liveParent, builtParent, map)
{
    var lc = liveParent.childNodes;
    var bc = Array.prototype.slice.call (builtParent.childNodes);
    var shared = Math.min (lc.length, bc.length);
    var i;
    for (i = 0; i < shared; i++) __morph (lc[i], bc[i], map);
    for (i = shared; i < bc.length; i++) liveParent.appendChild (bc[i]);
    while (liveParent.childNodes.length > bc.length) liveParent.removeChild (liveParent.lastChild);
}

function __render()
{
    if (! __inst) return;
    if (__rendering)
    {
        __again = true;
        return;
    }
    __rendering = true;
    var completed = false;
    try
    {
        var app = document.getElementById ("app");
        var tpl = document.getElementById ("tpl");
        do
        {
            __again = false;
            var scope = __inst.renderVals();
            var container = document.createElement ("div");
            var refs = [];
            __buildChildren (tpl.content, scope, container, refs);
            var map = new Map();
            __morphChildren (app, container, map);
            for (var r = 0; r < refs.length; r++)
                refs[r][0] (map.get (refs[r][1]) || refs[r][1]);
        }
        while (__again);
        completed = true;
    }
    finally
    {
        __rendering = false;
    }
    if (completed && typeof window.__cdzAfterRender === "function") window.__cdzAfterRender();
}

function __schedule()
{
    if (__rafId) return;
    __rafId = requestAnimationFrame (function ()
    {
        __rafId = 0;
        __render();
    });
}

// Wraps the real event so a handler sees the element it was registered on as currentTarget.
function __wrapEvent (ev, el)
{
    return new Proxy (ev, {
        get: function (target, key)
        {
            if (key === "currentTarget") return el;
            var v = target[key];
            return typeof v === "function" ? v.bind (target) : v;
        }
    });
}

function __delegate (app)
{
    DELEGATED.forEach (function (type)
    {
        app.addEventListener (type, function (ev)
        {
            for (var el = ev.target; el && el !== app; el = el.parentNode)
            {
                var h = el.__h && el.__h[type];
                if (h)
                {
                    h.call (el, __wrapEvent (ev, el));
                    return;
                }
            }
        });
    });
    // pointerleave does not bubble: catch it on the way down and serve only its own target.
    app.addEventListener ("pointerleave", function (ev)
    {
        var el = ev.target;
        var h = el && el.__h && el.__h.pointerleave;
        if (h) h.call (el, __wrapEvent (ev, el));
    }, true);
}

function mount (C, props)
{
    var app = document.getElementById ("app");
    __delegate (app);
    __inst = new C (props);
    window.__inst = __inst;
    __render();
    if (typeof __inst.componentDidMount === "function") __inst.componentDidMount();
    window.__inst = __inst;
    return __inst;
}
