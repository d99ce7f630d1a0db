"""Fixtures of the end-to-end tests of the console and the ordering client: a program folder
per test and program, and the test billing server.

Run under tests/run-with-display.sh --wm --tray (CTest does). VENDREL_BIN_DIR names the build's
bin folder (vendrel, pultaro, libwke.so, wke-extensions/); by default build/normal/bin.
"""

import os
import shutil
import sys
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
BILLING_DIR = os.path.join(REPO, "tools", "billing")
sys.path.insert(0, BILLING_DIR)
sys.path.insert(0, os.path.join(REPO, "tools"))
sys.path.insert(0, HERE)

from console_program import Console  # noqa: E402
from control import DEMO_KEYS, BillingServer  # noqa: E402
from ordering_client import OrderingClient  # noqa: E402
from print_server import PrintServer  # noqa: E402


def bin_dir() -> str:
    return os.environ.get("VENDREL_BIN_DIR") or os.path.join(REPO, "build", "normal", "bin")


@pytest.fixture(scope="session", autouse=True)
def _needs_display_and_build():
    assert os.environ.get("DISPLAY"), "run under tests/run-with-display.sh --wm --tray"
    for program in ("vendrel", "pultaro"):
        assert os.path.isfile(os.path.join(bin_dir(), program)), "no %s in %s" % (program, bin_dir())


@pytest.fixture
def console(tmp_path):
    """A console installed in a folder of its own; every process started from it is ended
    by its PID afterwards."""
    program = Console(tmp_path / "prog", bin_dir(), DEMO_KEYS)
    yield program
    program.stop_all()


@pytest.fixture
def ordering_client(tmp_path):
    """An ordering client installed in a folder of its own, its HTTP key the billing server's;
    every process started from it is ended by its PID afterwards."""
    program = OrderingClient(tmp_path / "client", bin_dir(), DEMO_KEYS)
    yield program
    program.stop_all()


class Billing:
    """Starts test billing servers and stops them afterwards; a restart keeps the ports."""

    def __init__(self):
        self.servers = []

    def start(self, **ports) -> BillingServer:
        server = BillingServer(python=sys.executable, **ports).start()
        self.servers.append(server)
        return server

    def restart(self, server: BillingServer) -> BillingServer:
        server.stop()
        return self.start(**{k + "_port": v for k, v in server.ports.items()})

    def stop_all(self):
        for server in reversed(self.servers):
            server.stop()


@pytest.fixture
def billing():
    servers = Billing()
    yield servers
    servers.stop_all()


@pytest.fixture
def print_server(tmp_path, monkeypatch):
    """A print service of the test's own with one PDF printer, the default; the programs
    started afterwards print there. Each job becomes a PDF in tmp_path/printed."""
    # Its folder outside the test's own, which only its owner may enter: the print filters run
    # as another user and read the printer's driver there.
    folder = tempfile.mkdtemp(prefix="vendrel-e2e-cups-")
    server = PrintServer(folder, tmp_path / "printed").start()
    for name, value in server.env().items():
        monkeypatch.setenv(name, value)
    yield server
    server.stop()
    shutil.rmtree(folder, ignore_errors=True)
