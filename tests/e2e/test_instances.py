"""One console per session: a second start brings the running one to the front and ends; a
start after a crashed console becomes the running one."""

import os
import signal

import pytest

import desktop
from billing_page import load_report, run_js, sales_url
from control import reports


def started(console, billing):
    server = billing.start()
    console.configure(httpurl=sales_url(server))
    proc = console.start()
    load_report(server.control)
    return server, proc, console.wait_main_window(proc)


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
            cover = desktop.CoveringWindow()
            desktop.wait_until(lambda: desktop.above(cover.id, main.id),
                               what=lambda: "the other window on top: %s" % desktop.stacking())

        assert console.second_start() == 0

        desktop.wait_until(lambda: desktop.mapped(console.main_window(first)), what="the window to show")
        desktop.wait_until(lambda: not desktop.is_minimised(main.id), what="the normal state")
        if cover:
            desktop.wait_until(lambda: desktop.above(main.id, cover.id), what="the console above the other window")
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
    assert console.second_start() == 0
    assert successor.poll() is None
