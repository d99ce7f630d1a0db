"""The native functions as the ordering page sees them in the running ordering client: what its
load report found, the client's settings file, and the page's HTTP calls, which go through the
console's relay to the billing server's HTTP service (on the port that the console fixes)."""

import datetime
import json
import os
import re
import socket
import subprocess

import pytest

import desktop
from billing_page import HTTP_PORT, load_report, order_url, run_js, sales_url
from control import header, http_requests
from installed_program import USER_AGENT, free_port
from test_page_functions import DECLARED as CONSOLE_DECLARED

# The client's functions in the order it binds them; those that the console binds too take
# the console's argument counts, so a page may call both programs alike.
BOUND = ["JsMoveFrm", "JsMinFrm", "JsMaxFrm", "JsPrintReport", "JsGetExeStr", "JsReadIni", "JsWriteIni",
         "JsLoginSaveAccWbid", "JsCloseFrm", "JsEditXiaoShouReport", "JsEditJiaoBanReport", "JsGetFileName",
         "JsActiveFrm", "JsGetFileBase64", "JsGetPrintNames", "JsWriteLog", "JsGetComputerName", "JsExitExe",
         "JsGetHttpSend"]
DECLARED = dict(CONSOLE_DECLARED, JsGetComputerName=0)
WITHOUT_EFFECT = ["JsPrintReport", "JsGetPrintNames", "JsEditJiaoBanReport", "JsEditXiaoShouReport",
                  "JsLoginSaveAccWbid", "JsGetFileBase64"]
UNDEFINED = {"type": "undefined"}
RECEIPT = {"Cmd": 1, "wbname": "测试网吧", "orderno": "A0001", "je": "12.50",
           "rows": [{"spname": "可乐", "num": 2, "price": "3.00"}]}


def text(value):
    return {"type": "string", "value": value}


def order_js(ctl, js, timeout=10.0):
    return run_js(ctl, js, timeout, page="order")


def js_list(call, args):
    """Script text that calls one function for each argument and gives the results as JSON."""
    return "JSON.stringify(%s.map(function (a) { return %s; }))" % (json.dumps(args, ensure_ascii=False), call)


def error_log_exists(client) -> bool:
    """The error log is created at its first entry, on the thread that logs it."""
    name = "ERR-" + datetime.date.today().strftime("%Y-%m-%d") + ".log"
    return os.path.exists(client.path("pultaro.Log", name))


def listening(port) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def test_page_finds_every_function_and_its_answers(ordering_client, billing, tmp_path):
    server = billing.start()
    ctl = server.control
    unused = free_port()
    ordering_client.configure(httpurl=order_url(server), ip="127.0.0.1", port=unused)
    # Started from another folder: the settings are those beside the executable.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    proc = ordering_client.start(cwd=elsewhere)
    report = load_report(ctl, page="order")
    ordering_client.wait_main_window(proc)

    assert report["userAgent"] == USER_AGENT
    assert report["unexpected"] == []
    assert [name for name in BOUND if not report["present"][name]] == []
    lengths = json.loads(order_js(ctl, js_list("window[a].length", BOUND))["value"])
    assert dict(zip(BOUND, lengths)) == {name: DECLARED[name] for name in BOUND}

    results = report["results"]
    assert results["JsReadIni"] == text("127.0.0.1")
    assert results["JsWriteIni"] == {"type": "boolean", "value": True}
    assert results["JsReadIni#probe"] == text("探针3")
    assert results["JsGetComputerName"] == text(socket.gethostname())
    assert results["JsGetExeStr"] == text("kl")
    assert results["JsActiveFrm"] == UNDEFINED
    assert results["JsWriteLog"] == UNDEFINED
    assert {name: results[name] for name in WITHOUT_EFFECT} == {name: UNDEFINED for name in WITHOUT_EFFECT}
    ordering_client.wait_log(re.escape("billing probe: order page loaded 点购页"))

    # The functions without effect, called as the console's pages call them.
    calls = ['JsPrintReport(%s, 1, "")' % json.dumps(json.dumps(RECEIPT, ensure_ascii=False), ensure_ascii=False),
             "JsGetPrintNames()", "JsEditJiaoBanReport()", "JsEditXiaoShouReport()",
             'JsLoginSaveAccWbid("网吧a001", 83)', 'JsGetFileBase64("/etc/hostname")']
    answers = json.loads(order_js(ctl, "JSON.stringify([%s].map(probe.describe))" % ", ".join(calls))["value"])
    assert answers == [UNDEFINED] * len(calls)
    assert sorted(os.listdir(elsewhere)) == []
    assert not os.path.exists(ordering_client.path("dovad.ini"))
    assert not error_log_exists(ordering_client)


def test_settings_file_reads_and_writes_and_a_refused_write(ordering_client, billing):
    server = billing.start()
    ctl = server.control
    ordering_client.configure(httpurl=order_url(server), ip="127.0.0.1", port=free_port())
    ordering_client.start()
    load_report(ctl, page="order")

    cases = [(["vrok", "ip"], "127.0.0.1"), (["vrok", "missing"], ""), (["missing", "ip"], ""),
             (["con", "httpurl"], order_url(server))]
    assert json.loads(order_js(ctl, js_list("JsReadIni(a[0], a[1])", [args for args, _ in cases]))["value"]) == \
        [value for _, value in cases]

    assert order_js(ctl, 'JsWriteIni("e2e", "键", "中文值 1")') == {"type": "boolean", "value": True}
    assert "[e2e]\r\n键=中文值 1\r\n".encode("cp936") in ordering_client.ini_bytes("SetConfig.ini")
    assert order_js(ctl, 'JsReadIni("e2e", "键")') == text("中文值 1")
    assert order_js(ctl, 'JsWriteIni("e2e", "键", "")') == {"type": "boolean", "value": True}
    assert "[e2e]\r\n键=\r\n".encode("cp936") in ordering_client.ini_bytes("SetConfig.ini")
    assert not os.path.exists(ordering_client.path("dovad.ini"))

    # An immutable file: even root may not write it.
    settings = ordering_client.path("SetConfig.ini")
    before = ordering_client.ini_bytes("SetConfig.ini")
    if subprocess.run(["chattr", "+i", settings], capture_output=True).returncode != 0:
        pytest.skip("this file system cannot make a file immutable")
    try:
        assert order_js(ctl, 'JsWriteIni("e2e", "键", "refused")') == UNDEFINED
        assert order_js(ctl, 'JsWriteIni("new", "key", "refused")') == UNDEFINED
    finally:
        subprocess.run(["chattr", "-i", settings], check=True)
    assert ordering_client.ini_bytes("SetConfig.ini") == before
    assert not error_log_exists(ordering_client)


class Relay:
    """What the client's settings point at: vrok, its [vrok] section; listener, a socket that
    listens where an empty address must never reach."""

    def __init__(self, server, vrok, listener=None):
        self.server, self.vrok, self.listener = server, vrok, listener


def no_address(console, billing):
    listener = socket.create_server(("127.0.0.1", 0))
    listener.setblocking(False)
    return Relay(billing.start(), {"ip": "", "port": listener.getsockname()[1]}, listener)


def console_not_listening(console, billing):
    return Relay(billing.start(), {"ip": "127.0.0.1", "port": free_port()})


def console_without_billing_address(console, billing):
    server = billing.start()
    return Relay(server, running_console(console, server, jfserverip=""))


def everything_in_place(console, billing):
    server = billing.start(http_port=HTTP_PORT)
    return Relay(server, running_console(console, server, jfserverip="127.0.0.1"))


def running_console(console, server, jfserverip):
    console.configure(httpurl=sales_url(server), jfserverip=jfserverip)
    console.start()
    load_report(server.control)
    desktop.wait_until(lambda: listening(console.web_port), what="the console's command server")
    return {"ip": "127.0.0.1", "port": console.web_port}


REPLY = "回复：点购成功 ok"


@pytest.mark.parametrize("setup, reply", [
    (no_address, ""),
    (console_not_listening, ""),
    (console_without_billing_address, ""),
    (everything_in_place, REPLY),
])
def test_http_call_through_the_consoles_relay(ordering_client, console, billing, setup, reply):
    relay = setup(console, billing)
    ctl = relay.server.control
    ordering_client.configure(httpurl=order_url(relay.server), **relay.vrok)
    ordering_client.start()
    load_report(ctl, page="order")
    ctl.http_reply(sealed=REPLY)
    before = len(http_requests(ctl.state()))

    plain = '{"Cmd":"order","goods":"可乐","num":%d}' % os.getpid()
    answer = order_js(ctl, "var t = Date.now(); var r = JsGetHttpSend(%s); JSON.stringify([r, Date.now() - t])"
                      % json.dumps(plain, ensure_ascii=False), timeout=30)
    got, elapsed_ms = json.loads(answer["value"])
    assert got == reply

    relayed = http_requests(ctl.state())[before:]
    if setup is everything_in_place:
        (request,) = relayed
        assert (request["method"], request["path"], request["form"]) == ("POST", "/merxa", "sealed")
        assert request["plain"] == plain
        assert header(request, "Content-Type") == "text/plain; charset=UTF-8"
    else:
        assert relayed == []
    if relay.listener:
        assert elapsed_ms < 500
        with pytest.raises(BlockingIOError):
            relay.listener.accept()
        relay.listener.close()
    # Neither a refused connection nor the console's empty answer is an error of the client.
    assert not error_log_exists(ordering_client)
