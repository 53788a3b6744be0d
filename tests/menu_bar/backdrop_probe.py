"""Shows the status page in WebKitGTK, the engine the menu-bar window uses, over a striped
backdrop, so that a screenshot can tell whether the card really blurs what lies behind it (the
page's own backdrop is one flat colour, on which a blur cannot be seen).

Usage: backdrop_probe.py <index.html>
Prints "ready <window id>" once the page has loaded, then keeps the window until it is ended
by a signal.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.0")
from gi.repository import Gtk, WebKit2  # noqa: E402

STRIPES = """
html, body {
  background: repeating-linear-gradient(90deg, #060a1a 0 6px, #f0f0f0 6px 12px) !important;
}
"""


def main():
    page = open(sys.argv[1], encoding="utf-8").read()
    content = WebKit2.UserContentManager()
    content.add_style_sheet(WebKit2.UserStyleSheet(
        STRIPES, WebKit2.UserContentInjectedFrames.ALL_FRAMES, WebKit2.UserStyleLevel.USER, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    window = Gtk.Window(title="backdrop probe")
    window.set_default_size(800, 600)
    window.add(view)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            print("ready", window.get_window().get_xid(), flush=True)

    view.connect("load-changed", loaded)
    window.show_all()
    view.load_html(page, "about:blank")

    Gtk.main()


main()
