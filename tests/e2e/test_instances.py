"""One console per session: a second start brings the running one to the front and ends; a
start after a crashed console becomes the running one."""

import os
import signal
import subprocess

import pytest

import desktop
from billing_page import load_report, run_js, sales_url
from control import reports


def second_start(console):
    """Starts the console again; returns its exit code after checking it made no window."""
    proc = console.start()
    windows = []
    while proc.poll() is None:
        windows += desktop.windows_of(proc.pid)
    assert windows == [], "the second start made windows"
    return proc.wait(timeout=10)


def started(console, billing):
    server = billing.start()
    console.configure(httpurl=sales_url(server))
    proc = console.start()
    load_report(server.control)
    return server, proc, console.wait_main_window(proc)


class CoveringWindow:
    """Another program's window over the console's."""

    def __init__(self):
        self.proc = subprocess.Popen(["xmessage", "-geometry", "1000x700+100+30", "covering window"])
        self.id = desktop.wait_until(lambda: desktop.run("xdotool", "search", "--onlyvisible", "--class",
                                                         "Xmessage", check=False).split(), what="xmessage")[0]
        self.id = int(self.id)

    def close(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


def above(upper, lower):
    order = desktop.stacking()
    return upper in order and lower in order and order.index(upper) > order.index(lower)


@pytest.mark.parametrize("how", ["hidden", "minimised", "covered"])
def test_second_start_brings_the_running_console_to_the_front(console, billing, how):
    server, first, main = started(console, billing)
    ctl = server.control
    cover = None
    try:
        if how == "hidden":
            run_js(ctl, "JsCloseFrm()")
            desktop.wait_until(lambda: not console.main_window(first).mapped, what="the window to hide")
        elif how == "minimised":
            run_js(ctl, "JsMinFrm()")
            desktop.wait_until(lambda: desktop.is_minimised(main.id),
                               what=lambda: "the window to minimise: %s" % desktop.net_wm_state(main.id))
        else:
            cover = CoveringWindow()
            desktop.wait_until(lambda: above(cover.id, main.id),
                               what=lambda: "the other window on top: %s" % desktop.stacking())

        assert second_start(console) == 0

        desktop.wait_until(lambda: desktop.mapped(console.main_window(first)), what="the window to show")
        desktop.wait_until(lambda: not desktop.is_minimised(main.id), what="the normal state")
        if cover:
            desktop.wait_until(lambda: above(main.id, cover.id), what="the console above the other window")
        assert console.main_window(first).rect == main.rect
        assert first.poll() is None
        # Shown again, not reloaded: the page that loaded at the start still answers.
        assert len(reports(ctl.state(), "sales", "load")) == 1
        assert run_js(ctl, "JsGetExeStr()") == {"type": "string", "value": "kl"}
    finally:
        if cover:
            cover.close()


def test_start_after_a_crashed_console_becomes_the_running_one(console, billing):
    server, crashed, _ = started(console, billing)
    os.kill(crashed.pid, signal.SIGKILL)
    crashed.wait(timeout=10)
    server.control.reset()

    successor = console.start()
    console.wait_main_window(successor)
    load_report(server.control)
    # It owns the session now: a further start hands off to it.
    assert second_start(console) == 0
    assert successor.poll() is None
