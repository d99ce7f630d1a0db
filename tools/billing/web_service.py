"""The billing server's web server: the sample pages, the pages' reports and their scripts.

Pages report what the native functions returned by POST /report; tests queue script text
for a page, which the page fetches from GET /script?page=NAME and runs.
"""

import collections
import http.server
import json
import threading
import urllib.parse

from recorder import RecordList
from threaded_service import ThreadedService

MAX_REPORT = 1024 * 1024


class WebService(ThreadedService):
    def __init__(self, pages_dir: str, host: str, port: int):
        self.reports = RecordList()
        self.requests = RecordList()
        self._lock = threading.Lock()
        self._scripts = collections.defaultdict(collections.deque)
        handler = _handler_class(self, pages_dir)
        super().__init__(http.server.ThreadingHTTPServer((host, port), handler), "web-service")

    def queue_script(self, js: str, page: str):
        with self._lock:
            self._scripts[page].append(js)

    def next_script(self, page: str) -> str:
        with self._lock:
            queue = self._scripts.get(page)
            return queue.popleft() if queue else ""

    def reset(self):
        with self._lock:
            self._scripts.clear()
        self.reports.clear()
        self.requests.clear()

    def snapshot(self) -> dict:
        with self._lock:
            pending = {page: list(q) for page, q in self._scripts.items() if q}
        return {"reports": self.reports.snapshot(), "web_requests": self.requests.snapshot(),
                "scripts_pending": pending}


def _handler_class(service: WebService, pages_dir: str):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=pages_dir, **kwargs)

        def log_message(self, *args):
            pass  # the records are the log

        def end_headers(self):
            self.send_header("Cache-Control", "no-store")
            super().end_headers()

        def _record(self):
            """Records the requests for files; the pages' polls and reports would drown them."""
            if urllib.parse.urlsplit(self.path).path in ("/script", "/report"):
                return
            service.requests.add({"method": self.command, "path": self.path,
                                  "user_agent": self.headers.get("User-Agent", "")})

        def _send(self, status, body: bytes, content_type: str):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self._record()
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/script":
                page = urllib.parse.parse_qs(url.query).get("page", [""])[0]
                js = service.next_script(page)
                self._send(200, js.encode("utf-8"), "text/javascript; charset=utf-8")
                return
            super().do_GET()

        def do_POST(self):
            self._record()
            if urllib.parse.urlsplit(self.path).path != "/report":
                self._send(404, b"not found", "text/plain")
                return
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                length = -1
            if length < 0 or length > MAX_REPORT:
                self._send(413, b"report too large", "text/plain")
                return
            raw = self.rfile.read(length).decode("utf-8", errors="replace")
            try:
                service.reports.add({"report": json.loads(raw)})
            except ValueError as err:
                service.reports.add({"raw": raw, "error": str(err)})
            self._send(200, b"{}", "application/json")

    return Handler
