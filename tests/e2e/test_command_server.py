"""The console's local HTTP command server, called as the pages and the ordering clients call
it: the account query answers the account that the sales page reported at login, and the relay
carries an ordering client's sealed body unchanged to the billing server's HTTP service (on the
port that the console fixes) and brings its sealed reply back as it came."""

import json
import re
import urllib.request

import aes_envelope
from billing_page import HTTP_PORT, load_report, run_js, sales_url
from control import DEMO_KEYS, header, http_requests
from server import read_keys

KEYS = read_keys(DEMO_KEYS)


def post(port, path, body: bytes):
    """(status, headers, body) of a POST to the command server."""
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method="POST",
                                     headers={"Content-Type": "text/plain; charset=UTF-8"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.status, reply.headers, reply.read()


def test_account_query_and_relay_on_the_running_console(console, billing):
    server = billing.start(http_port=HTTP_PORT)
    ctl = server.control
    console.configure(httpurl=sales_url(server), jfserverip="127.0.0.1")
    port = console.web_port
    console.start()
    load_report(ctl)
    console.wait_log(r"GetCPUCount :\d+$")

    # Nobody has logged in yet; then the page reports the login.
    status, headers, body = post(port, "/root/", b'{"Cmd":1}')
    assert (status, body) == (200, b'{"Result":-1}')
    assert headers["Content-Type"] == "application/json; charset=UTF-8"
    assert headers["Access-Control-Allow-Origin"] == "*"
    run_js(ctl, 'login("网吧a001", 83)')
    status, _, body = post(port, "/root/", b'{"Cmd":1}')
    assert (status, body) == (200, b'{"wbacc":"\\u7f51\\u5427a001","Result":1}')
    console.wait_log(r'\d \{"Cmd":1\}$')

    # An ordering client's sealed call through the relay.
    plain = '{"Cmd":"order","text":"可乐 2 瓶"}'
    sealed = aes_envelope.encrypt_text(plain.encode("cp936"), KEYS["http"])
    status, headers, body = post(port, "/jfserver", sealed.encode("ascii"))
    assert status == 200
    assert headers["Content-Type"] is None and headers["Access-Control-Allow-Origin"] is None
    opened = aes_envelope.decrypt_text(body, KEYS["http"]).rstrip(b"\0").decode("cp936")
    assert json.loads(opened) == {"ok": 1, "got": plain}

    relayed = http_requests(ctl.state())[-1]
    assert (relayed["method"], relayed["path"], relayed["form"]) == ("POST", "/merxa", "sealed")
    assert relayed["body"] == sealed and relayed["plain"] == plain
    assert header(relayed, "Content-Type") == "text/plain; charset=UTF-8"
    assert not re.search("ClientHttpSend", console.log_text("ERR-"))
