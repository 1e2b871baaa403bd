#!/usr/bin/env python3
"""The whole window in WebKitGTK 4.1 (software rendering, as the plug-in's web view runs it) at a
frozen animation time (scene.js), 960 x 660, as a PNG.

    xvfb-run -a /usr/bin/python3 webkit.py <index.html> <out.png> [frames]
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main():
    page, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 91
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "scene.js")) as f:
        scene = f.read()
    window = Gtk.Window()
    window.set_default_size(960, 660)
    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript.new(scene, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    settings = view.get_settings()
    settings.set_allow_file_access_from_file_urls(True)
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.show_all()
    loop = GLib.MainLoop()
    result = {"rc": 1}

    def saved(webview, res):
        webview.get_snapshot_finish(res).write_to_png(out)
        result["rc"] = 0
        loop.quit()

    def played(webview, res):
        print(webview.evaluate_javascript_finish(res).to_string())
        # A moment for the last frame's repaint to reach the view before it is taken.
        GLib.timeout_add(500, lambda: view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE,
                                                        None, saved) and False)

    def play():
        view.evaluate_javascript("document.fonts.ready.then(() => 0); window.__playScene (%d)" % frames,
                                 -1, None, None, None, played)
        return False

    view.load_uri(GLib.filename_to_uri(page, None))
    GLib.timeout_add(2500, play)
    GLib.timeout_add(30000, loop.quit)
    loop.run()
    return result["rc"]


if __name__ == "__main__":
    sys.exit(main())
