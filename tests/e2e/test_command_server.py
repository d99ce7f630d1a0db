"""The console's local HTTP command server, called as the pages and the ordering clients call
it: the account query answers the account that the sales page reported at login, and the relay
carries an ordering client's sealed body unchanged to the billing server's HTTP service (on the
port that the console fixes) and brings its sealed reply back as it came."""

import json
import re
import socket
import urllib.error
import urllib.request

import aes_envelope
import desktop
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


def test_a_command_port_in_use_holds_up_nothing_and_is_taken_once_it_frees(console, billing):
    server = billing.start()
    console.configure(httpurl=sales_url(server))
    port = console.web_port
    holder = socket.socket()
    holder.bind(("127.0.0.1", port))
    holder.listen()
    try:
        proc = console.start()
        # No box stands in the way: the main window comes up and the page loads.
        console.wait_main_window(proc)
        load_report(server.control)
        console.wait_log(r"HTTP server cannot listen on port %d: Address already in use"
                         r"=TWebHttpServer\.Create=$" % port, prefix="ERR-")
    finally:
        holder.close()

    def answered():
        try:
            return post(port, "/root/", b'{"Cmd":1}')[2] == b'{"Result":-1}'
        except (urllib.error.URLError, ConnectionError):
            return False
    desktop.wait_until(answered, timeout=20.0, what="the command server on its freed port")
    assert proc.poll() is None
