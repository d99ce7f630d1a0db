"""A private print service for the demonstration and the end-to-end tests: cupsd run by hand in
the foreground with its configuration, spool and logs in a folder of its own, listening only on
a Unix socket there, with one file printer on the generic PDF driver (the default printer).
Every job the printer prints becomes a PDF file of its own in the output folder
(job-0001.pdf, job-0002.pdf, ...): the printer writes into a pipe, and a collector thread
saves what each job wrote.

A program prints there when CUPS_SERVER names the socket (env() gives the setting).

As a program:  python3 tools/print_server.py FOLDER OUTPUT [--printer NAME]
prints {"ready": true, "socket": ..., "printer": ...} once the printer is ready and runs until
SIGTERM or SIGINT, then stops cupsd. FOLDER is emptied first; OUTPUT keeps what it holds.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

CUPSD = "/usr/sbin/cupsd"
LPADMIN = "/usr/sbin/lpadmin"
GENERIC_PDF_PPD = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"
DEFAULT_PRINTER = "vendrel-pdf"

# Anyone who reaches the socket may do anything; nothing is announced on the network.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "cupsd-rules.conf"), encoding="ascii") as _rules:
    CUPSD_RULES = _rules.read()


class PrintServer:
    def __init__(self, folder, output, printer=DEFAULT_PRINTER):
        self.folder = os.path.abspath(str(folder))
        self.output = os.path.abspath(str(output))
        self.printer = printer
        self.socket = os.path.join(self.folder, "cups.sock")
        self.pipe = os.path.join(self.folder, "printer-pipe")
        self.proc = None
        self.collector = None
        self.stopping = False

    def env(self) -> dict:
        return {"CUPS_SERVER": self.socket, "CUPS_SERVERROOT": self.folder}

    def start(self, timeout=15.0):
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.output, exist_ok=True)
        # Filters run as the scheduler's unprivileged user: they must reach the folder (the
        # printer's driver) and write their temporary files.
        os.makedirs(self.folder)
        os.chmod(self.folder, 0o755)
        for sub in ("spool", "cache", "state", "log", "tmp"):
            os.mkdir(os.path.join(self.folder, sub))
        os.chmod(os.path.join(self.folder, "tmp"), 0o1777)
        places = {"ServerRoot": "", "RequestRoot": "/spool", "CacheDir": "/cache", "StateDir": "/state",
                  "TempDir": "/tmp", "ErrorLog": "/log/error_log", "AccessLog": "/log/access_log",
                  "PageLog": "/log/page_log"}
        with open(os.path.join(self.folder, "cups-files.conf"), "w") as f:
            f.write("FileDevice Yes\n")
            f.writelines("%s %s%s\n" % (k, self.folder, v) for k, v in places.items())
        with open(os.path.join(self.folder, "cupsd.conf"), "w") as f:
            f.write("Listen %s\n%s" % (self.socket, CUPSD_RULES))
        os.mkfifo(self.pipe, 0o666)
        os.chmod(self.pipe, 0o666)
        self.collector = threading.Thread(target=self._collect, daemon=True)
        self.collector.start()

        log = open(os.path.join(self.folder, "log", "cupsd.out"), "wb")
        self.proc = subprocess.Popen([CUPSD, "-f", "-c", os.path.join(self.folder, "cupsd.conf"),
                                      "-s", os.path.join(self.folder, "cups-files.conf")],
                                     stdout=log, stderr=subprocess.STDOUT)
        log.close()
        deadline = time.monotonic() + timeout
        while not self._answers():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("cupsd did not start: " + self.error_log())
            time.sleep(0.05)
        env = dict(os.environ, **self.env())
        for args in (["-p", self.printer, "-E", "-v", "file://" + self.pipe, "-P", GENERIC_PDF_PPD],
                     ["-d", self.printer]):
            done = subprocess.run([LPADMIN] + args, env=env, capture_output=True, text=True)
            if done.returncode != 0:
                self.stop()
                raise RuntimeError("lpadmin %s refused: %s" % (args[0], done.stdout + done.stderr))
        return self

    def _answers(self) -> bool:
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.socket)
                return True
            except OSError:
                return False

    def _collect(self):
        """Saves what each job writes into the pipe as the next numbered PDF, written aside and
        renamed, so that a file that is there is whole."""
        while True:
            with open(self.pipe, "rb") as pipe:
                data = pipe.read()
            if self.stopping:
                return
            if not data:
                continue
            number = len(self.jobs()) + 1
            name = os.path.join(self.output, "job-%04d.pdf" % number)
            while os.path.exists(name):
                number += 1
                name = os.path.join(self.output, "job-%04d.pdf" % number)
            with open(name + ".part", "wb") as f:
                f.write(data)
            os.replace(name + ".part", name)

    def jobs(self) -> list:
        """The PDF files of the printed jobs, in the order they were printed."""
        return sorted(os.path.join(self.output, n) for n in os.listdir(self.output)
                      if n.startswith("job-") and n.endswith(".pdf"))

    def wait_jobs(self, count, timeout=30.0) -> list:
        deadline = time.monotonic() + timeout
        while len(self.jobs()) < count:
            if time.monotonic() > deadline:
                raise AssertionError("%d printed jobs, not %d: %s" % (len(self.jobs()), count,
                                                                       self.error_log()))
            time.sleep(0.1)
        return self.jobs()

    def error_log(self) -> str:
        try:
            with open(os.path.join(self.folder, "log", "error_log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.collector is not None and self.collector.is_alive():
            # Lets the collector's open of the pipe return, so that it ends.
            self.stopping = True
            for _ in range(50):
                try:
                    os.close(os.open(self.pipe, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass  # not waiting in its open at this moment
                self.collector.join(timeout=0.1)
                if not self.collector.is_alive():
                    break


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("output")
    parser.add_argument("--printer", default=DEFAULT_PRINTER)
    args = parser.parse_args()
    server = PrintServer(args.folder, args.output, args.printer)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        server.start()
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    print(json.dumps({"ready": True, "socket": server.socket, "printer": server.printer}), flush=True)
    while not stop.wait(1.0) and server.proc.poll() is None:
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
