"""One console per session: a second start brings the running one to the front and ends; a
start after a crashed console becomes the running one."""

import os
import signal

import pytest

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
    console.check_second_start_brings_back(first, main, how, lambda js: run_js(ctl, js))
    assert console.main_window(first).rect == main.rect
    # Shown again, not reloaded: the page that loaded at the start still answers.
    assert len(reports(ctl.state(), "sales", "load")) == 1
    assert run_js(ctl, "JsGetExeStr()") == {"type": "string", "value": "kl"}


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
