"""The sample pages in a real WebKit view, with stand-ins for the programs' native functions:
what they call on load, what they report, and the scripts a test queues for them."""

import json
import os
import shutil
import signal
import subprocess
import sys

import pytest

from control import reports

HERE = os.path.dirname(os.path.abspath(__file__))
CONSOLE_UA = ("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/31.0.1650.63 Safari/537.36 Tamsel.Wke 1.0")

# The binding tables of the two programs, in binding order.
CONSOLE = ["JsMoveFrm", "JsMinFrm", "JsMaxFrm", "JsPrintReport", "JsGetExeStr", "JsReadIni", "JsWriteIni",
           "JsLoginSaveAccWbid", "JsCloseFrm", "JsEditXiaoShouReport", "JsEditJiaoBanReport",
           "JsGetFileName", "JsActiveFrm", "JsGetFileBase64", "JsGetPrintNames", "JsWriteLog", "JsExitExe",
           "JsJiamiStr", "JsJiemiStr", "JsGetHttpSend", "JsReadSetConfigIni", "JsWriteSetConfigIni",
           "JsOpenWebBrowser"]
CLIENT = ["JsMoveFrm", "JsMinFrm", "JsMaxFrm", "JsPrintReport", "JsGetExeStr", "JsReadIni", "JsWriteIni",
          "JsLoginSaveAccWbid", "JsCloseFrm", "JsEditXiaoShouReport", "JsEditJiaoBanReport",
          "JsGetFileName", "JsActiveFrm", "JsGetFileBase64", "JsGetPrintNames", "JsWriteLog",
          "JsGetComputerName", "JsExitExe", "JsGetHttpSend"]

# Stand-ins: every function returns its name and arguments as JSON text, except these.
SPECIAL = {
    "JsGetExeStr": "return 'kl';",
    "JsWriteIni": "ini[a[0] + '/' + a[1]] = a[2]; return true;",
    "JsReadIni": "return ini[a[0] + '/' + a[1]] || '';",
    "JsWriteSetConfigIni": "ini['set:' + a[0] + '/' + a[1]] = a[2]; return true;",
    "JsReadSetConfigIni": "return ini['set:' + a[0] + '/' + a[1]] || '';",
    "JsJiamiStr": "return 'HEX:' + a[0];",
    "JsJiemiStr": "return String(a[0]).replace('HEX:', '');",
    "JsActiveFrm": "return undefined;",
}


def _inject(names, extra=()):
    lines = ["(function () { var ini = {};"]
    for name in list(names) + list(extra):
        body = SPECIAL.get(name, "return JSON.stringify(['%s'].concat(a));" % name)
        lines.append("window.%s = function () { var a = Array.prototype.slice.call(arguments); %s };"
                     % (name, body))
    lines.append("})();")
    return "\n".join(lines)


def _webkit_available():
    if not shutil.which("xvfb-run"):
        return False
    probe = "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('WebKit2', '4.1')"
    return subprocess.run([sys.executable, "-c", probe], capture_output=True).returncode == 0


pytestmark = pytest.mark.skipif(not _webkit_available(), reason="needs xvfb-run and WebKit2 4.1 for Python")


@pytest.fixture
def show_page(billing, tmp_path):
    """Opens a page of the billing server in WebKit under Xvfb. Closing its input ends the
    view, and xvfb-run then ends its X server; a view that hangs is ended by its PID."""
    started = []

    def show(path, names, extra=()):
        inject = tmp_path / ("inject%d.js" % len(started))
        inject.write_text(_inject(names, extra), encoding="utf-8")
        env = dict(os.environ, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", LIBGL_ALWAYS_SOFTWARE="1")
        url = "http://127.0.0.1:%d/%s" % (billing.ports["web"], path)
        proc = subprocess.Popen(["xvfb-run", "-a", sys.executable, os.path.join(HERE, "page_runner.py"), url,
                                 str(inject), CONSOLE_UA, "120"], env=env, start_new_session=True, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(proc)

    yield show
    for proc in started:
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def _one(ctl, page, kind, what, **match):
    def found(state):
        hits = [r for r in reports(state, page=page, kind=kind)
                if all(r.get(k) == v for k, v in match.items())]
        return hits[0] if hits else None
    return ctl.wait_for(found, timeout=30, what=what)


def test_sales_page(ctl, show_page):
    show_page("sales.html?login=a001&wbid=83", CONSOLE)
    load = _one(ctl, "sales", "load", "the sales page's load report")
    assert load["present"] == {name: True for name in CONSOLE}
    assert load["unexpected"] == [] and load["userAgent"] == CONSOLE_UA
    results = load["results"]
    assert results["JsGetExeStr"] == {"type": "string", "value": "kl"}
    assert results["JsActiveFrm"] == {"type": "undefined"}
    assert results["JsWriteIni"] == {"type": "boolean", "value": True}
    assert results["JsReadIni#probe"]["value"] == "探针1"
    assert results["JsReadSetConfigIni#probe"]["value"] == "探针2"
    assert results["JsJiemiStr"]["value"] == "abc中文"
    assert json.loads(results["JsPrintReport"]["value"]) == ["JsPrintReport", "{}", 2, ""]
    assert json.loads(results["JsGetHttpSend"]["value"])[1].startswith('{"Cmd":"probe"')
    # Calls with lasting effects are left to tests.
    for name in ("JsMoveFrm", "JsMinFrm", "JsMaxFrm", "JsCloseFrm", "JsExitExe", "JsGetFileName",
                 "JsEditXiaoShouReport", "JsEditJiaoBanReport"):
        assert name not in results
    login = _one(ctl, "sales", "call", "the login", name="JsLoginSaveAccWbid")
    assert login["args"] == ["a001", 83]

    ctl.script("constate(1)")
    ctl.script("TopAskUpdateXiaoShouList()")
    ctl.script("probe.callSample('JsPrintReport', 'receipt')")
    ctl.script("JsMinFrm()")
    ctl.script("nosuch()")
    assert _one(ctl, "sales", "constate", "constate")["args"] == [1]
    assert _one(ctl, "sales", "update", "the list refresh")["count"] == 1
    receipt = _one(ctl, "sales", "call", "the receipt", name="JsPrintReport")
    assert receipt["args"][1:] == [0, ""] and json.loads(receipt["args"][0])["goods_list"]
    scripts = ctl.wait_for(lambda s: len(reports(s, "sales", "script")) == 5 and reports(s, "sales", "script"))
    assert [r["js"] for r in scripts][3:] == ["JsMinFrm()", "nosuch()"]
    assert json.loads(scripts[3]["result"]["value"]) == ["JsMinFrm"]
    assert scripts[4]["result"]["type"] == "error"


def test_order_page(ctl, show_page):
    show_page("order.html", CLIENT, extra=["JsJiamiStr"])
    load = _one(ctl, "order", "load", "the order page's load report")
    assert load["present"] == {name: True for name in CLIENT}
    assert load["unexpected"] == ["JsJiamiStr"]
    results = load["results"]
    assert results["JsReadIni#probe"]["value"] == "探针3"
    for name in ("JsPrintReport", "JsGetPrintNames", "JsEditJiaoBanReport", "JsEditXiaoShouReport",
                 "JsLoginSaveAccWbid", "JsGetFileBase64", "JsGetComputerName", "JsGetHttpSend"):
        assert results[name]["type"] == "string"
    ctl.script("probe.callSample('JsGetHttpSend', 'empty')", page="order")
    call = _one(ctl, "order", "call", "the scripted HTTP call", name="JsGetHttpSend")
    assert call["args"] == [""]
