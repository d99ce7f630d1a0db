"""Client of the test billing server's control API, for tests and demonstrations.

    with BillingServer() as billing:            # starts server.py on free ports
        ctl = billing.control
        ctl.push_payment(MessageId="m-1", je="12.50")
        ctl.wait_for(lambda s: acks(s), timeout=10)

BillingControl(port) drives a server that is already running.
"""

import json
import os
import select
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_KEYS = os.path.join(HERE, "demo-keys.ini")


class ControlError(RuntimeError):
    """The control API refused a request."""


class BillingControl:
    def __init__(self, port: int, host: str = "127.0.0.1", timeout: float = 10.0):
        self.base = "http://%s:%d" % (host, port)
        self.timeout = timeout

    def _call(self, method: str, path: str, args=None):
        data = None if args is None else json.dumps(args).encode("utf-8")
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as reply:
                return json.loads(reply.read().decode("utf-8"))
        except urllib.error.HTTPError as err:
            raise ControlError("%s %s: %d %s" % (method, path, err.code, err.read().decode("utf-8"))) from None

    def _post(self, path: str, **args):
        return self._call("POST", path, {k: v for k, v in args.items() if v is not None})

    def state(self) -> dict:
        return self._call("GET", "/state")

    def reset(self):
        return self._post("/reset")

    def script(self, js: str, page: str = "sales"):
        """Queues script text that the page fetches and runs within about 200 ms."""
        return self._post("/script", js=js, page=page)

    def push(self, json_text: str, conn=None):
        return self._post("/push", json=json_text, conn=conn)

    def push_payment(self, conn=None, **members):
        """members: MessageId, paytype, je, post_order_no, cTime."""
        return self._post("/push/payment", conn=conn, **members)

    def push_order(self, conn=None, **members):
        """members: CpName, paytype, je."""
        return self._post("/push/order", conn=conn, **members)

    def push_purchase(self, conn=None):
        return self._post("/push/purchase", conn=conn)

    def link_send(self, msg_id: int, texts=(), payload_hex: str = "", conn=None, **header):
        """header: MsgSize, MsgBype, FResult, FResult1, FResult2."""
        return self._post("/link/send", Msg_Id=msg_id, texts=list(texts), payload_hex=payload_hex,
                          conn=conn, **header)

    def link_misbehave(self, mode: str, conn=None, on: bool = True):
        """silent (on/off), close, half_frame, bad_frame, short_frame, plain_exceeds."""
        return self._post("/link/misbehave", mode=mode, conn=conn, on=on)

    def http_misbehave(self, mode: str, count: int = 1):
        """close, hold, status500, chunked, no_length, bad_reply, continue100, trickle."""
        return self._post("/http/misbehave", mode=mode, count=count)

    def http_reply(self, **texts):
        """sealed=TEXT (None: echo) and/or plain=TEXT (None: the default canned reply)."""
        return self._call("POST", "/http/reply", texts)

    def http_release(self):
        return self._post("/http/release")

    def wait_for(self, predicate, timeout: float = 10.0, interval: float = 0.05, what: str = ""):
        """Polls the state until predicate(state) is truthy and returns that value."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            value = predicate(state)
            if value:
                return value
            if time.monotonic() >= deadline:
                raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what or predicate))
            time.sleep(interval)


# Readers of a state document.

def reports(state: dict, page=None, kind=None) -> list:
    """The pages' reports (the JSON each page posted), oldest first."""
    out = [r["report"] for r in state["reports"] if isinstance(r.get("report"), dict)]
    return [r for r in out if (page is None or r.get("page") == page) and (kind is None or r.get("kind") == kind)]


def link_messages(state: dict, msg_id=None, direction: str = "in", conn=None) -> list:
    out = []
    for c in state["link"]["connections"]:
        if conn is None or c["id"] == conn:
            out += [m for m in c["messages"] if m["dir"] == direction and (msg_id is None or m["Msg_Id"] == msg_id)]
    return sorted(out, key=lambda m: m["seq"])


def live_connections(state: dict) -> list:
    return [c for c in state["link"]["connections"] if c["open"]]


def http_requests(state: dict) -> list:
    return state["http"]["requests"]


def acks(state: dict) -> list:
    return [a["MessageId"] for a in state["link"]["acks"]]


def header(request: dict, name: str):
    """A header of a recorded HTTP request, by case-insensitive name, or None."""
    for key, value in request.get("headers", []):
        if key.lower() == name.lower():
            return value
    return None


def end_process(proc, grace: float):
    """Ends a child process by its PID: SIGTERM, and SIGKILL when it still runs after grace
    seconds. One that has already ended is left alone."""
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGTERM)
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()


class BillingServer:
    """Runs server.py as a child process; stopped by its PID with SIGTERM."""

    def __init__(self, keys: str = DEMO_KEYS, web_port=0, http_port=0, msg_port=0, control_port=0,
                 python: str = sys.executable, ready_timeout: float = 15.0):
        self.cmd = [python, os.path.join(HERE, "server.py"), "--keys", keys, "--web-port", str(web_port),
                    "--http-port", str(http_port), "--msg-port", str(msg_port),
                    "--control-port", str(control_port)]
        self.ready_timeout = ready_timeout
        self.proc = None
        self.ports = None
        self.control = None

    def start(self):
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE)
        deadline = time.monotonic() + self.ready_timeout
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                self.stop()
                raise TimeoutError("billing server did not report ready")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                code = self.proc.wait()
                raise RuntimeError("billing server exited with %d before it was ready" % code)
            line += chunk
        self.ports = json.loads(line.decode("utf-8"))["ports"]
        self.control = BillingControl(self.ports["control"])
        return self

    def stop(self):
        if self.proc:
            end_process(self.proc, 10)
        if self.proc and self.proc.stdout:
            self.proc.stdout.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
