"""Shows one page in a WebKit view, with script text injected before the page's own
scripts (standing in for the programs' native functions). Runs until its standard input
closes or the time limit passes. Usage: page_runner.py URL INJECT_JS_FILE USER_AGENT SECONDS"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main(url, inject_path, user_agent, seconds):
    with open(inject_path, encoding="utf-8") as f:
        inject = f.read()
    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript(inject, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(content)
    view.get_settings().set_user_agent(user_agent)
    window = Gtk.Window()
    window.set_default_size(1200, 780)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.load_uri(url)
    GLib.timeout_add_seconds(int(seconds), Gtk.main_quit)
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, lambda *_: Gtk.main_quit())
    Gtk.main()


if __name__ == "__main__":
    main(*sys.argv[1:5])
