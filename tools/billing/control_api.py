"""The control API: JSON over HTTP on 127.0.0.1, for tests and demonstrations."""

import http.server
import json
import struct

import link_codec as lc
import pushes
from link_service import NoConnection
from threaded_service import ThreadedService


class ControlApi(ThreadedService):
    def __init__(self, host: str, port: int, web, http_service, link, ports: dict):
        self.web = web
        self.http = http_service
        self.link = link
        self.ports = ports
        super().__init__(http.server.ThreadingHTTPServer((host, port), _handler_class(self)), "control-api")

    def state(self) -> dict:
        return {"ports": self.ports, **self.web.snapshot(), "http": self.http.snapshot(),
                "link": self.link.snapshot()}

    def reset(self) -> dict:
        self.web.reset()
        self.http.reset()
        self.link.reset()
        return {}

    def post(self, path: str, args: dict) -> dict:
        conn = args.get("conn")
        if path == "/reset":
            return self.reset()
        if path == "/script":
            self.web.queue_script(_text(args, "js"), args.get("page", "sales"))
            return {}
        if path == "/push":
            return {"json": _text(args, "json"), "sent_to": self.link.push(args["json"], conn)}
        if path.startswith("/push/"):
            doc = _typed_push(path[len("/push/") :], args)
            return {"json": doc, "sent_to": self.link.push(doc, conn)}
        if path == "/link/misbehave":
            return {"applied_to": self.link.misbehave(_text(args, "mode"), conn, args.get("on", True))}
        if path == "/link/send":
            texts = args.get("texts", [])
            payload = b"".join(lc.payload_text(t.encode(lc.CODE_PAGE)) for t in texts)
            payload += bytes.fromhex(args.get("payload_hex", ""))
            fields = {k: int(args[v]) for k, v in _HEADER_ARGS.items() if v in args}
            return {"sent_to": self.link.send_message(int(args["Msg_Id"]), payload, fields, conn)}
        if path == "/http/misbehave":
            self.http.misbehave(_text(args, "mode"), int(args.get("count", 1)))
            return {}
        if path == "/http/reply":
            self.http.set_reply(**{k: args[k] for k in ("sealed", "plain") if k in args})
            return {}
        if path == "/http/release":
            self.http.release_held()
            return {}
        raise LookupError(path)


_HEADER_ARGS = {"msg_size": "MsgSize", "msg_bype": "MsgBype", "fresult": "FResult",
                "fresult1": "FResult1", "fresult2": "FResult2"}


def _text(args: dict, name: str) -> str:
    value = args.get(name)
    if not isinstance(value, str):
        raise ValueError("member %r must be a text" % name)
    return value


def _typed_push(kind: str, args: dict) -> str:
    if kind == "payment":
        return pushes.payment(args.get("MessageId"), args.get("paytype", 1), args.get("je", "12.50"),
                              args.get("post_order_no"), args.get("cTime"))
    if kind == "order":
        return pushes.client_order(args.get("CpName", "A12"), args.get("paytype", 3), args.get("je", "8.00"))
    if kind == "purchase":
        return pushes.purchase()
    raise LookupError("/push/" + kind)


def _handler_class(api: ControlApi):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _reply(self, status: int, doc):
            body = json.dumps(doc, ensure_ascii=False).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/state":
                self._reply(200, api.state())
            elif self.path == "/ports":
                self._reply(200, api.ports)
            else:
                self._reply(404, {"error": "unknown path " + self.path})

        def do_POST(self):
            try:
                length = int(self.headers.get("Content-Length", "0"))
                raw = self.rfile.read(length) if length > 0 else b""
                args = json.loads(raw.decode("utf-8")) if raw.strip() else {}
                if not isinstance(args, dict):
                    raise ValueError("the body must be a JSON object")
                self._reply(200, api.post(self.path, args))
            except KeyError as err:
                self._reply(400, {"error": "missing member %s" % err})
            except LookupError as err:
                status = 409 if isinstance(err, NoConnection) else 404
                self._reply(status, {"error": str(err) if status == 409 else "unknown path " + self.path})
            except (ValueError, TypeError, AttributeError, struct.error) as err:
                self._reply(400, {"error": str(err)})

    return Handler
