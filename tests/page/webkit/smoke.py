#!/usr/bin/env python3
"""Opens the page in WebKitGTK 4.1, the engine of the plug-in's web view on Linux, with the same
stand-in backend as the Chromium tests, and checks that it starts, handshakes, renders with its
fonts, takes live frames and draws without a script error. Writes a snapshot PNG.

    xvfb-run -a /usr/bin/python3 smoke.py <index.html> <snapshot.png>

Needs Debian's python3-gi, python3-gi-cairo, gir1.2-webkit2-4.1 and xvfb.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

MOCK = r"""
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message)); });
window.addEventListener('unhandledrejection', function (e) { window.__errors.push(String(e.reason)); });
(function () {
    var listeners = {};
    var emitted = [];
    window.__JUCE__ = { backend: {
        addEventListener: function (id, fn) { (listeners[id] = listeners[id] || []).push(fn); return [id, fn]; },
        removeEventListener: function () {},
        emitEvent: function (id, obj) {
            var fonts = [];
            document.fonts.forEach(function (f) { fonts.push(f.status); });
            emitted.push({ id: id, obj: JSON.parse(JSON.stringify(obj)), fonts: fonts });
        }
    } };
    window.__mock = { emitted: emitted, deliver: function (id, obj) { (listeners[id] || []).forEach(function (fn) { fn(obj); }); } };
})();
"""

DRIVE = r"""
(function () {
    var bands = function (o) { var a = []; for (var i = 0; i < 31; i++) a.push(-30 + 8 * Math.sin(i / 4 + o) - i * 0.4); return a; };
    var p = { amount: 100, loudness: 0, lowEnd: 0, width: 0, air: 0, tW: 0, tA: 0, tC: 0, tG: 0, tO: 0,
              warmOn: 1, airOn: 1, mbOn: 1, glueOn: 1, outOn: 1, ab: 1, target: 1, lm: 1, delta: 0, ref: 0,
              check: 2, ceilMode: 0, dither: 0, clip: 0, tilt: 0, presence: 0, match: 0, punch: 0, tguard: 0,
              monoBelow: 0, autoGain: 0 };
    window.__mock.deliver('cdzState', { type: 'init', p: p, ui: '{"mode":"terrain"}', refName: '', hasRef: false });
    var t = 0;
    window.__feeder = setInterval(function () {
        t += 0.016;
        window.__mock.deliver('cdzState', { type: 'frame', live: { inSpec: bands(t), outSpec: bands(t * 1.3), lufs: -11, lufsM: -10,
            inLufs: -16, tp: -0.8, punch: 8.5, glue: -1, mbLo: -1, mbHi: -0.5, clip: 0, side: -10, low: Math.abs(Math.sin(t * 8)),
            high: Math.abs(Math.sin(t * 16)), listen: 0, pct: 0, done: false, louder: false, rate: 48000, w: 1280 } });
    }, 16);
    var k = document.querySelector('button.knob[aria-label^="WIDTH"]');
    k.focus();
    k.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true }));
    window.__rafs = 0;
    (function count() { window.__rafs++; requestAnimationFrame(count); })();
    return 'driven';
})()
"""

REPORT = r"""
JSON.stringify({
    errors: window.__errors,
    frameErrors: window.__inst ? window.__inst.frameErrors : -1,
    lastFrameError: window.__inst && window.__inst.lastFrameError ? String(window.__inst.lastFrameError) : '',
    sent: window.__mock.emitted.map(function (e) { return e.obj; }),
    readyFonts: (window.__mock.emitted.filter(function (e) { return e.obj.t === 'ready'; })[0] || {}).fonts,
    trans: window.__inst && window.__inst.state.trans,
    mode: window.__inst && window.__inst.state.mode,
    lufsText: (document.querySelector('[data-live="lufs"]') || {}).textContent,
    zoom: document.getElementById('app').style.zoom,
    titleFont: getComputedStyle(document.querySelector('.title')).fontFamily,
    archivoLoaded: document.fonts.check('900 34px Archivo'),
    monoLoaded: document.fonts.check('12px "JetBrains Mono"'),
    rafs: window.__rafs,
    histRows: window.__inst ? window.__inst.hist.length : -1,
    visualTime: window.__inst ? window.__inst.vt : -1,
    vizBitmap: window.__inst && window.__inst.cv.viz ? [window.__inst.cv.viz.width, window.__inst.cv.viz.height] : null
})
"""


def main():
    page, snapshot = sys.argv[1], sys.argv[2]
    result = {}

    window = Gtk.Window()
    window.set_default_size(1280, 880)
    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript.new(MOCK, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    settings = view.get_settings()
    settings.set_allow_file_access_from_file_urls(True)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()

    def js(script, then):
        def done(webview, res):
            try:
                value = webview.evaluate_javascript_finish(res)
                then(value.to_string())
            except GLib.Error as e:
                result["jsError"] = e.message
                loop.quit()
        view.evaluate_javascript(script, -1, None, None, None, done)

    def report(text):
        result.update(json.loads(text))
        def saved(webview, res):
            try:
                webview.get_snapshot_finish(res).write_to_png(snapshot)
            except TypeError:
                result["snapshot"] = "skipped: python3-gi-cairo is missing"
            loop.quit()
        view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, saved)

    def drive():
        js(DRIVE, lambda _: GLib.timeout_add(2500, lambda: js(REPORT, report) and False))
        return False

    view.load_uri(GLib.filename_to_uri(page, None))
    GLib.timeout_add(2500, drive)
    GLib.timeout_add(30000, loop.quit)
    loop.run()

    failures = []
    sent = result.get("sent", [])
    if result.get("jsError"):
        failures.append("script evaluation failed: " + result["jsError"])
    if result.get("errors"):
        failures.append("script errors: %s" % result["errors"])
    if result.get("frameErrors", -1) != 0:
        failures.append("drawing failed: %s" % result.get("lastFrameError"))
    if [m for m in sent if m.get("t") == "ready"] != [{"t": "ready"}]:
        failures.append("expected one ready, sent %s" % sent)
    if result.get("readyFonts") != ["loaded"] * 4:
        failures.append("fonts at ready: %s" % result.get("readyFonts"))
    if not (result.get("archivoLoaded") and result.get("monoLoaded")):
        failures.append("fonts not in use")
    if {"t": "set", "id": "width", "v": 1} not in sent:
        failures.append("a keyboard step on WIDTH sent nothing")
    if result.get("trans") != "phone" or result.get("mode") != "terrain":
        failures.append("init not applied: %s %s" % (result.get("trans"), result.get("mode")))
    if result.get("lufsText") != "\u221211.0":
        failures.append("live text: %r" % result.get("lufsText"))
    print(json.dumps({k: v for k, v in result.items() if k != "sent"}, ensure_ascii=False))
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
