"""The web server's endpoints, the control API's refusals and the process's start and stop."""

import json
import os
import subprocess
import sys
import urllib.error
import urllib.request

import pytest

from conftest import BILLING
from control import BillingControl, BillingServer, ControlError, reports


def get(port, path, ua="probe-agent"):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), headers={"User-Agent": ua})
    with urllib.request.urlopen(req, timeout=10) as reply:
        return reply.status, reply.headers, reply.read()


def post(port, path, body: bytes):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method="POST")
    try:
        with urllib.request.urlopen(req, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as err:
        return err.code, err.read()


def test_pages_are_served_as_files_and_requests_recorded(billing, ctl):
    web = billing.ports["web"]
    for name in ("sales.html", "order.html", "probe.js", "console-functions.js", "client-functions.js"):
        status, headers, body = get(web, "/" + name)
        with open(os.path.join(BILLING, "pages", name), "rb") as f:
            assert (status, body) == (200, f.read())
        assert headers["Cache-Control"] == "no-store"
    with pytest.raises(urllib.error.HTTPError, match="404"):
        get(web, "/../server.py")
    seen = ctl.state()["web_requests"]
    assert seen[0] == {**seen[0], "method": "GET", "path": "/sales.html", "user_agent": "probe-agent"}


def test_scripts_are_queued_per_page_in_order(billing, ctl):
    web = billing.ports["web"]
    ctl.script("constate(1)")
    ctl.script("JsMinFrm()")
    ctl.script("JsExitExe()", page="order")
    assert ctl.state()["scripts_pending"] == {"sales": ["constate(1)", "JsMinFrm()"], "order": ["JsExitExe()"]}
    assert [get(web, "/script?page=sales&t=1")[2] for _ in range(3)] == [b"constate(1)", b"JsMinFrm()", b""]
    assert get(web, "/script?page=order")[2] == b"JsExitExe()"
    assert ctl.state()["web_requests"] == []  # polls are not recorded


def test_reports_are_recorded(billing, ctl):
    web = billing.ports["web"]
    doc = {"page": "sales", "kind": "constate", "args": [1], "text": "以连接"}
    assert post(web, "/report", json.dumps(doc).encode("utf-8"))[0] == 200
    assert post(web, "/report", b"{broken")[0] == 200
    assert post(web, "/elsewhere", b"{}")[0] == 404
    state = ctl.state()
    assert reports(state) == [doc]
    assert reports(state, page="sales", kind="constate") == [doc] and reports(state, kind="load") == []
    assert state["reports"][1]["raw"] == "{broken" and "error" in state["reports"][1]
    ctl.reset()
    assert ctl.state()["reports"] == []


@pytest.mark.parametrize("method, path, body, status", [
    ("GET", "/nowhere", None, 404),
    ("POST", "/nowhere", b"{}", 404),
    ("POST", "/script", b"[1]", 400),
    ("POST", "/script", b"{bad", 400),
    ("POST", "/script", b'{"js": 5}', 400),
    ("POST", "/push", b'{"json": "\\u0e01"}', 400),
    ("POST", "/link/send", b"{}", 400),
    ("POST", "/link/send", b'{"Msg_Id": 1, "texts": [5]}', 400),
    ("POST", "/link/send", b'{"Msg_Id": -1}', 400),
    ("POST", "/http/misbehave", b'{"mode": "hold", "count": 0}', 400),
])
def test_control_api_refuses_bad_requests(billing, ctl, method, path, body, status):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (billing.ports["control"], path), data=body,
                                 method=method)
    with pytest.raises(urllib.error.HTTPError) as err:
        urllib.request.urlopen(req, timeout=10)
    assert err.value.code == status
    assert "error" in json.loads(err.value.read())


def test_state_holds_no_keys(billing, ctl):
    text = json.dumps(ctl.state())
    assert "L1nkKey" not in text and "K7pQ2xV9mW4rT1z" not in text


@pytest.mark.parametrize("content, message", [
    (None, "cannot read keys file"),
    ("[other]\nlink=x\n", "no section [keys]"),
    ("[keys]\nlink=L1nkKey-16chars!\n", "lacks the key 'http'"),
])
def test_bad_keys_file_is_a_clear_error(tmp_path, content, message):
    path = tmp_path / "keys.ini"
    if content is not None:
        path.write_text(content, encoding="gbk")
    run = subprocess.run([sys.executable, os.path.join(BILLING, "server.py"), "--keys", str(path)],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 2 and message in run.stderr


def test_busy_port_is_a_clear_error(billing):
    run = subprocess.run([sys.executable, os.path.join(BILLING, "server.py"), "--keys",
                          os.path.join(BILLING, "demo-keys.ini"), "--web-port", "0", "--http-port", "0",
                          "--msg-port", str(billing.ports["msg"]), "--control-port", "0"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 1 and "cannot listen" in run.stderr


def test_sigterm_stops_cleanly():
    server = BillingServer().start()
    BillingControl(server.ports["control"]).state()
    server.stop()
    assert server.proc.returncode == 0
    with pytest.raises(OSError):
        BillingControl(server.ports["control"], timeout=2).state()


def test_control_error_carries_the_status(ctl):
    with pytest.raises(ControlError, match="404"):
        ctl._post("/nowhere")
