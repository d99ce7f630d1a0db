"""The native functions as the sales page sees them, called from the page in the running
console: what its load report found, and further calls the test queues for it. The HTTP service
listens on the port that the console's builder fixes."""

import json
import re
import subprocess
import time

import pytest

import aes_envelope
from billing_page import HTTP_PORT, load_report, run_js, sales_url
from control import DEMO_KEYS, header, http_requests
from installed_program import USER_AGENT
from server import read_keys

# The bound functions with their declared argument counts, which the page sees as their length.
DECLARED = {"JsMoveFrm": 2, "JsMinFrm": 0, "JsMaxFrm": 0, "JsPrintReport": 3, "JsGetExeStr": 0, "JsReadIni": 2,
            "JsWriteIni": 3, "JsLoginSaveAccWbid": 2, "JsCloseFrm": 0, "JsEditXiaoShouReport": 0,
            "JsEditJiaoBanReport": 0, "JsGetFileName": 0, "JsActiveFrm": 0, "JsGetFileBase64": 1,
            "JsGetPrintNames": 0, "JsWriteLog": 1, "JsExitExe": 0, "JsJiamiStr": 1, "JsJiemiStr": 1,
            "JsGetHttpSend": 1, "JsReadSetConfigIni": 2, "JsWriteSetConfigIni": 3, "JsOpenWebBrowser": 3}
BOUND = list(DECLARED)
PROBE_HTTP_TEXT = '{"Cmd":"probe","page":"sales","text":"中文"}'
KEYS = read_keys(DEMO_KEYS)


def text(value):
    return {"type": "string", "value": value}


def sealed_echo(plain):
    """The test server's default reply to a sealed body."""
    return json.dumps({"ok": 1, "got": plain}, ensure_ascii=False, separators=(",", ":"))


def page_key_hex(plain: str) -> str:
    return aes_envelope.encrypt_text(plain.encode("cp936"), KEYS["page"], base64=False).upper()


def mime_base64(data: bytes) -> str:
    """76 characters a line, CR LF after every full line of 57 bytes, nothing after a short one."""
    import base64

    flat = base64.b64encode(data).decode("ascii")
    lines = [flat[i:i + 76] for i in range(0, len(flat), 76)]
    out = "\r\n".join(lines)
    return out + "\r\n" if data and len(data) % 57 == 0 else out


def js_list(call, args):
    """Script text that calls one function for each argument and gives the results as JSON."""
    return "JSON.stringify(%s.map(function (a) { return %s; }))" % (json.dumps(args, ensure_ascii=False), call)


@pytest.fixture
def running(console, billing):
    def start(jfserverip):
        server = billing.start(http_port=HTTP_PORT)
        console.configure(httpurl=sales_url(server), jfserverip=jfserverip)
        console.start()
        return server.control, load_report(server.control)
    return start


def test_page_finds_every_function_and_its_answers(console, running):
    ctl, report = running("127.0.0.1")
    assert report["userAgent"] == USER_AGENT
    assert report["unexpected"] == []

    results = report["results"]
    assert results["JsGetExeStr"] == text("kl")
    assert results["JsActiveFrm"] == {"type": "undefined"}
    assert results["JsWriteLog"] == {"type": "undefined"}
    assert results["JsReadIni"] == text("127.0.0.2")
    assert results["JsWriteIni"] == {"type": "boolean", "value": True}
    assert results["JsReadIni#probe"] == text("探针1")
    assert results["JsReadSetConfigIni"] == text(report["url"])
    assert results["JsWriteSetConfigIni"] == {"type": "boolean", "value": True}
    assert results["JsReadSetConfigIni#probe"] == text("探针2")
    assert results["JsJiamiStr"] == text(page_key_hex("abc中文"))
    assert results["JsJiemiStr"] == text("abc中文")
    assert results["JsGetFileBase64"] == text("")
    assert results["JsOpenWebBrowser"] == {"type": "undefined"}
    assert results["JsGetHttpSend"] == text(sealed_echo(PROBE_HTTP_TEXT))
    printers = json.loads(results["JsGetPrintNames"]["value"])
    assert isinstance(printers, list) and all(list(p) == ["name"] for p in printers)
    console.wait_log(re.escape("billing probe: sales page loaded 销售页"))

    # The load's HTTP call reached the service sealed with the HTTP key.
    (request,) = http_requests(ctl.state())
    assert (request["method"], request["path"], request["form"]) == ("POST", "/merxa", "sealed")
    assert request["plain"] == PROBE_HTTP_TEXT
    assert header(request, "Content-Type") == "text/plain; charset=UTF-8"

    lengths = json.loads(run_js(ctl, js_list("typeof window[a] === 'function' ? window[a].length : null",
                                             BOUND))["value"])
    assert {n: k for n, k in zip(BOUND, lengths) if k is not None} == \
        {n: DECLARED[n] for n, k in zip(BOUND, lengths) if k is not None}, "declared argument counts"

    missing = [name for name in BOUND if not report["present"].get(name)]
    assert missing == [], "functions not bound"


def test_scripted_calls_round_trip(console, running, tmp_path):
    ctl, _ = running("127.0.0.1")

    # The log: one entry with the time stamp, in today's file.
    line = "e2e 日志 %d" % time.monotonic_ns()
    assert run_js(ctl, "JsWriteLog(%s)" % json.dumps(line)) == {"type": "undefined"}
    console.wait_log(r"^\d\d:\d\d:\d\d:\d{3} %s$" % re.escape(line))

    # dovad.ini: written in code page 936, read back; an empty value keeps its key.
    assert run_js(ctl, 'JsWriteIni("e2e", "键", "中文值 1")') == {"type": "boolean", "value": True}
    assert "[e2e]\r\n键=中文值 1\r\n".encode("cp936") in console.ini_bytes("dovad.ini")
    assert run_js(ctl, 'JsReadIni("e2e", "键")') == text("中文值 1")
    assert run_js(ctl, 'JsWriteIni("e2e", "键", "")') == {"type": "boolean", "value": True}
    assert "键=\r\n".encode("cp936") in console.ini_bytes("dovad.ini")
    assert run_js(ctl, 'JsReadIni("e2e", "键")') == text("")
    assert run_js(ctl, 'JsReadIni("e2e", "missing")') == text("")

    # The page key: upper-case hex of whole blocks, opened again in either case.
    plains = ["", "a", "0123456789ABCDEF", "0123456789ABCDEFG", "中文"]
    sealed = json.loads(run_js(ctl, js_list("JsJiamiStr(a)", plains))["value"])
    assert sealed == [page_key_hex(p) for p in plains]
    opened = json.loads(run_js(ctl, js_list("JsJiemiStr(a)", [s.lower() for s in sealed] + sealed))["value"])
    assert opened == plains + plains

    # Files as Base64, MIME lines.
    sizes = [0, 56, 57, 58, 200]
    paths = []
    for size in sizes:
        path = tmp_path / ("file-%d.bin" % size)
        path.write_bytes(bytes((i * 7 + size) % 256 for i in range(size)))
        paths.append(str(path))
    encoded = json.loads(run_js(ctl, js_list("JsGetFileBase64(a)", paths + [str(tmp_path)]))["value"])
    assert encoded == [mime_base64((tmp_path / ("file-%d.bin" % s)).read_bytes()) for s in sizes] + [""]

    printers = run_js(ctl, "JsGetPrintNames()")
    assert isinstance(json.loads(printers["value"]), list)

    # The HTTP call: the service opens the body, and its sealed reply reaches the page as text.
    ctl.http_reply(sealed="回复：成功 ok")
    assert run_js(ctl, 'JsGetHttpSend(\'{"a":"测试"}\')') == text("回复：成功 ok")
    assert http_requests(ctl.state())[-1]["plain"] == '{"a":"测试"}'


def test_http_send_without_host_answers_empty_at_once(running):
    ctl, report = running("")
    assert report["results"]["JsGetHttpSend"] == text("")
    answer = run_js(ctl, 'var t = Date.now(); var r = JsGetHttpSend("x"); JSON.stringify([r, Date.now() - t])')
    reply, elapsed_ms = json.loads(answer["value"])
    assert reply == "" and elapsed_ms < 500
    assert http_requests(ctl.state()) == []


def call_sample(ctl, name, sample) -> dict:
    """Calls a function of the page's table with one of its sample argument lists; what the
    function returned, as the page describes it."""
    return json.loads(run_js(ctl, "JSON.stringify(probe.callSample(%s, %s))"
                             % (json.dumps(name), json.dumps(sample)))["value"])


def pdf_text(path) -> str:
    return subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True,
                          check=True).stdout


def test_print_report_prints_on_the_default_printer(console, running, print_server):
    """The page's receipt and handover samples, printed with no printer named: one PDF job each
    on the print service's default printer, with the page's rows and totals."""
    ctl, report = running("127.0.0.1")
    # Another kind, or a text that is no JSON, prints nothing: the first job is the receipt.
    assert report["results"]["JsPrintReport"] == {"type": "undefined"}
    assert call_sample(ctl, "JsPrintReport", "notjson") == {"type": "undefined"}

    assert call_sample(ctl, "JsPrintReport", "receipt") == {"type": "undefined"}
    receipt = print_server.wait_jobs(1)[0]
    text = pdf_text(receipt)
    for part in ("演示网吧", "订单类型：销售", "支付方式：现金", "收银员：收银员甲", "可乐", "7.00",
                 "方便面", "合计：12.00", "数量：3"):
        assert part in text, "%r not in the receipt:\n%s" % (part, text)

    assert call_sample(ctl, "JsPrintReport", "handover") == {"type": "undefined"}
    handover = print_server.wait_jobs(2)[1]
    text = pdf_text(handover)
    for part in ("演示网吧交班", "2024-01-31 08:00:00", "120.00", "可乐", "35.00"):
        assert part in text, "%r not in the handover report:\n%s" % (part, text)

    assert console.log_text("ERR-") == ""
