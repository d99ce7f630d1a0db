"""The life cycle that every service of the billing server shares: a socket server that
serves on a thread of its own from start() until stop()."""

import socketserver
import threading


class TcpServer(socketserver.ThreadingTCPServer):
    """A thread per connection; a restarted server takes its fixed port again at once."""

    daemon_threads = True
    allow_reuse_address = True


class ThreadedService:
    def __init__(self, server: socketserver.BaseServer, thread_name: str):
        server.daemon_threads = True  # a handler still running never holds up the stop
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, name=thread_name)

    @property
    def port(self) -> int:
        return self._server.server_address[1]

    def start(self):
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._after_shutdown()
        self._server.server_close()
        self._thread.join()

    def _after_shutdown(self):
        """Ends what the handlers still hold once no new request is taken; nothing here."""
