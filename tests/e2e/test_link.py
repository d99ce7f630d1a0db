"""The console's TCP link to the message service, on the port that the console fixes: the
page's login report binds the account, the binding survives a restart of the service, and a
payment pushed twice is announced once and acknowledged twice."""

import json
import re
import subprocess

import desktop
import pushes
from billing_page import LINK_PORT, load_report, run_js, sales_url
from control import DEMO_KEYS, acks, link_messages, live_connections, reports
from console_program import SPLASH_SIZE, WORKING_SIZE
from server import read_keys

KEEPALIVE, HELLO, BINDING = 6024, 6025, 6026


def start_linked(console, billing, query="", accessible=False):
    server = billing.start(msg_port=LINK_PORT)
    console.configure(httpurl=sales_url(server, query), msgurl="127.0.0.1")
    proc = console.start(accessible=accessible)
    load_report(server.control)
    return server, proc


def hello_then_binding(state):
    """The console's messages on the live connection, keep-alives left out, once the binding
    is among them."""
    for conn in live_connections(state):
        sent = [m for m in link_messages(state, conn=conn["id"]) if m["Msg_Id"] != KEEPALIVE]
        if any(m["Msg_Id"] == BINDING for m in sent) and link_messages(state, BINDING, "out", conn["id"]):
            return sent
    return None


def check_bound(ctl):
    sent = ctl.wait_for(hello_then_binding, 15, what="hello and binding on a live connection")
    assert [m["Msg_Id"] for m in sent[:2]] == [HELLO, BINDING]
    assert sent[1]["decoded"] == {"acc": "a001", "wbid": 83}


def working_places():
    """The working size centred on the screen. Higher than the screen (780 on 768), its top
    lies above the screen; the window manager keeps an application's own move on the screen
    and may put that top at 0."""
    width, height = desktop.screen_size()
    left, top = (width - WORKING_SIZE[0]) // 2, (height - WORKING_SIZE[1]) // 2
    return {(left, top) + WORKING_SIZE, (left, max(top, 0)) + WORKING_SIZE}


def constate_after(ctl, seq):
    """Waits for the page to be told constate(1) after its report number seq."""
    def told(state):
        return [r for r in reports(state, "sales", "constate") if r["seq"] > seq and r["args"] == [1]]
    return ctl.wait_for(told, 10, what="constate(1) in the page")


def test_login_binds_the_account_and_rebinds_after_a_service_restart(console, billing):
    server, proc = start_linked(console, billing)
    ctl = server.control
    main = console.wait_main_window(proc)
    assert (main.width, main.height) == SPLASH_SIZE
    ctl.wait_for(lambda s: link_messages(s, HELLO), 10, what="the hello")

    run_js(ctl, 'login("a001", 83)')
    desktop.wait_until(lambda: console.main_window(proc).rect in working_places(),
                       what=lambda: "the working size %s, not %s" % (working_places(), console.main_window(proc)))
    (login,) = [r for r in reports(ctl.state(), "sales", "call") if r["name"] == "JsLoginSaveAccWbid"]
    assert login["result"] == {"type": "undefined"}
    check_bound(ctl)
    constate_after(ctl, login["seq"])

    # The page keeps the states it is told while the service is away.
    run_js(ctl, "window.e2eStates = []; var e2eShown = constate;"
                "constate = function (n) { e2eStates.push(n); return e2eShown.apply(this, arguments); }; 1")
    server = billing.restart(server)
    ctl = server.control
    check_bound(ctl)
    constate_after(ctl, 0)
    states = run_js(ctl, "JSON.stringify(e2eStates)")["value"]
    # Told 0 when the service went away and 1 once it was back; a connection that the
    # stopping service still took adds a 1 and a 0 in between.
    states = json.loads(states)
    assert states[0] == 0 and states[-1] == 1, states
    console.wait_log(re.escape("服务端主动断开关闭=TClientSocketThread.Execute="), prefix="ERR-")
    assert console.main_window(proc).rect in working_places()


def store_rows(console):
    password = read_keys(DEMO_KEYS)["store"].decode("cp936")
    query = "PRAGMA key = '%s';\n.mode list\n.separator |\nSELECT sGuid, aNr FROM TemBuff;\n" % password
    done = subprocess.run(["sqlcipher", console.path("Buff.dat")], input=query, capture_output=True,
                          text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return [line.split("|", 1) for line in done.stdout.splitlines() if "|" in line]


def notice_texts(proc):
    """The texts of the console's windows (line ends as LF) once a payment notice is among them."""
    names = desktop.accessible_names(proc.pid)
    return names if any(n.startswith("微信收款") for n in names) else None


def test_payment_pushed_twice_is_announced_once_and_acknowledged_twice(console, billing):
    server, proc = start_linked(console, billing, "?login=a001&wbid=83", accessible=True)
    ctl = server.control
    check_bound(ctl)
    text = pushes.payment("e2e-pay-1", paytype=1, je="12.50", post_order_no="NO-1", ctime="2024-01-31 12:00:00")
    notices = set()

    def noticed():
        notices.update(w.id for w in console.notices(proc))
        return notices

    ctl.push(text)
    ctl.wait_for(lambda s: len(acks(s)) == 1, 10, what="the first acknowledgement")
    desktop.wait_until(noticed, what="the payment notice")
    names = desktop.wait_until(lambda: notice_texts(proc), what="the notice's texts")
    assert "Orvane提示" in names
    assert "微信收款:12.50\n订单号:NO-1\n支付时间:2024-01-31 12:00:00" in names

    ctl.push(text)
    ctl.wait_for(lambda s: len(acks(s)) == 2 and noticed(), 10, what="the second acknowledgement")
    repeat = re.compile(r"^\d\d:\d\d:\d\d:\d{3} 重复：%s$" % re.escape(text), re.M)
    desktop.wait_until(lambda: noticed() and repeat.search(console.log_text()), what="the repeat in the log")
    assert acks(ctl.state()) == ["e2e-pay-1", "e2e-pay-1"]
    assert len(notices) == 1, "notices shown: %d" % len(notices)
    log = console.log_text()
    assert log.count("b- " + text) == 2
    assert log.count("tanchu-" + text) == 1
    assert store_rows(console) == [["e2e-pay-1", text]]
