"""The sales page's HTTP call while the billing server's HTTP service trickles its reply: the
window goes on handling the link's messages and the tray, and the call ends by its deadline;
an exit asked for meanwhile waits for it. Both services listen on the ports that the console
fixes."""

import json
import time

import desktop
import pushes
from billing_page import HTTP_PORT, LINK_PORT, load_report, sales_url
from control import http_requests, reports
from test_link import check_bound

DEADLINE_S = 30
CALL = '/*e2e-trickle*/ var t = Date.now(); var r = JsGetHttpSend("slow"); JSON.stringify([r, Date.now() - t])'


def start_trickling_call(console, billing):
    """A linked console whose page has started a call that the HTTP service trickles one byte
    every 0.8 s: each well within a receive limit, the whole reply some two minutes."""
    server = billing.start(http_port=HTTP_PORT, msg_port=LINK_PORT)
    ctl = server.control
    console.configure(httpurl=sales_url(server, "?login=a001&wbid=83"), jfserverip="127.0.0.1",
                      msgurl="127.0.0.1")
    proc = console.start()
    load_report(ctl)
    check_bound(ctl)
    ctl.http_misbehave("trickle")
    ctl.script(CALL)
    ctl.wait_for(lambda s: any(r.get("plain") == "slow" for r in http_requests(s)), 10, what="the page's call")
    return ctl, proc, time.monotonic()


def call_answer(state):
    return [r["result"] for r in reports(state, "sales", "script") if r["js"] == CALL]


def test_a_payment_is_shown_while_the_pages_http_call_trickles(console, billing):
    ctl, proc, _ = start_trickling_call(console, billing)
    ctl.push(pushes.payment("e2e-pay-slow", paytype=1, je="3.00"))
    desktop.wait_until(lambda: console.notices(proc), timeout=DEADLINE_S * 2 / 3,
                       what="the payment notice while the call runs")
    assert not call_answer(ctl.state()), "the call ended before the notice showed"

    (result,) = ctl.wait_for(call_answer, DEADLINE_S + 15, what="the call's end")
    reply, elapsed_ms = json.loads(result["value"])
    assert reply == ""
    assert DEADLINE_S * 1000 - 500 <= elapsed_ms < (DEADLINE_S + 5) * 1000, elapsed_ms


def test_an_exit_during_the_call_waits_for_its_deadline(console, billing):
    ctl, proc, started = start_trickling_call(console, billing)
    tray = desktop.wait_until(lambda: console.tray_icon(proc), what="the tray icon")
    desktop.click_middle(console.tray_menu(proc, tray))
    desktop.wait_until(lambda: not desktop.mapped(console.main_window(proc)), what="the window hidden")
    assert proc.wait(timeout=DEADLINE_S + 30) == 0
    assert time.monotonic() - started >= DEADLINE_S - 1
