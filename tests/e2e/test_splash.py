"""The splash: shown over the main window while the start page loads, hidden by the first load
end, whether the page loaded or failed."""

import socket
import threading

import pytest

import desktop
from desktop import mapped
from billing_page import load_report, sales_url
from console_program import SPLASH_SIZE


class GatedStartPage:
    """A start URL whose answer waits until the test releases it: then it redirects to the
    sales page, or drops the connection without an answer."""

    def __init__(self, target_url):
        self.target_url = target_url
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.url = "http://127.0.0.1:%d/start" % self.listener.getsockname()[1]
        self.requested = threading.Event()
        self.released = threading.Event()
        self.answer = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.listener.accept()
        with conn:
            conn.recv(65536)
            self.requested.set()
            self.released.wait(60)
            if self.answer == "page":
                conn.sendall(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n"
                              "Connection: close\r\n\r\n" % self.target_url).encode("ascii"))

    def release(self, answer):
        self.answer = answer
        self.released.set()

    def close(self):
        self.released.set()
        self.thread.join(5)
        self.listener.close()


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/sales.html" % s.getsockname()[1]


def splash_hidden(console, proc):
    splash = console.splash_window(proc)
    return splash is not None and not splash.mapped


def is_bluish(rgb):
    r, g, b = rgb
    return b > r + 40


def centred(size):
    width, height = desktop.screen_size()
    return ((width - size[0]) // 2, (height - size[1]) // 2) + tuple(size)


@pytest.mark.parametrize("answer", ["page", "dropped"])
def test_splash_covers_the_loading_start_page_and_goes_at_its_load_end(console, billing, tmp_path, answer):
    server = billing.start()
    gate = GatedStartPage(sales_url(server))
    try:
        console.configure(httpurl=gate.url)
        proc = console.start()
        assert gate.requested.wait(20), "the console did not ask for its start page"
        splash = desktop.wait_until(lambda: mapped(console.splash_window(proc)), what="the splash")
        main = console.wait_main_window(proc)
        assert splash.rect == centred(SPLASH_SIZE)
        assert main.rect == splash.rect
        shot = desktop.screenshot(tmp_path / "splash.png")
        assert is_bluish(desktop.average_colour(shot, splash.rect)), "the splash picture is not on the screen"

        gate.release(answer)
        desktop.wait_until(lambda: splash_hidden(console, proc), what="the splash to hide")
        if answer == "page":
            report = load_report(server.control)
            assert report["url"] == sales_url(server)
        shot = desktop.screenshot(tmp_path / "after.png")
        assert not is_bluish(desktop.average_colour(shot, main.rect)), "the splash picture is still shown"
        assert console.main_window(proc).mapped
        assert proc.poll() is None
    finally:
        gate.close()


def test_start_page_on_a_closed_port_still_ends_the_splash(console, tmp_path):
    console.configure(httpurl=closed_port_url())
    proc = console.start()
    main = console.wait_main_window(proc)
    desktop.wait_until(lambda: splash_hidden(console, proc), what="the splash to hide")
    shot = desktop.screenshot(tmp_path / "error-page.png")
    assert not is_bluish(desktop.average_colour(shot, main.rect))
    assert proc.poll() is None
