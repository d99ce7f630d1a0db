"""One installed console for one test: a program folder of its own with vendrel, its web view
engine and its settings, and the processes started from it.

The console finds everything relative to its own executable (/proc/self/exe), so the
executable is hard-linked (or copied), never symlinked, into the folder.
"""

import datetime
import os
import re
import shutil
import socket
import subprocess

import desktop
from control import end_process

CAPTION = "吧台商品销售"
SPLASH_SIZE = (452, 248)
WORKING_SIZE = (1200, 780)
NOTICE_SIZE = (300, 200)
USER_AGENT = ("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/31.0.1650.63 Safari/537.36 Tamsel.Wke 1.0")


def _place(src, dst):
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def free_port() -> int:
    """A port on 127.0.0.1 that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_ini(path, sections: dict):
    """An ini file as the programs keep them: code page 936, CR LF line ends."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % (k, v) for k, v in keys.items()]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp936"))


class Console:
    def __init__(self, folder, bin_dir, keys_file):
        self.folder = str(folder)
        self.bin_dir = str(bin_dir)
        self.procs = []
        self.web_port = None
        os.makedirs(self.folder, exist_ok=True)
        _place(os.path.join(self.bin_dir, "vendrel"), self.path("vendrel"))
        _place(os.path.join(self.bin_dir, "libwke.so"), self.path("libwke.so"))
        os.makedirs(self.path("wke-extensions"), exist_ok=True)
        ext = os.path.join(self.bin_dir, "wke-extensions")
        for name in os.listdir(ext):
            _place(os.path.join(ext, name), self.path("wke-extensions", name))
        shutil.copyfile(keys_file, self.path("keys.ini"))

    def path(self, *parts) -> str:
        return os.path.join(self.folder, *parts)

    def configure(self, httpurl, jfserverip="", msgurl="127.0.0.2"):
        """SetConfig.ini and dovad.ini. The default message host is a loopback address that no
        billing server listens on, so that a console started for another purpose never joins
        the link of a test that owns the fixed message port. The command server gets a port
        that was free (self.web_port), so that consoles of tests running side by side never
        meet on its default port."""
        self.web_port = free_port()
        write_ini(self.path("SetConfig.ini"), {"con": {"httpurl": httpurl, "jfserverip": jfserverip},
                                               "web": {"port": self.web_port}})
        write_ini(self.path("dovad.ini"), {"msg": {"msgurl": msgurl}})

    def start(self, accessible=False):
        """Starts vendrel from the folder. accessible: with the accessibility bridge, so that
        desktop.accessible_texts can read its windows."""
        env = dict(os.environ, GDK_BACKEND="x11")
        if accessible:
            env.pop("NO_AT_BRIDGE", None)
        out = open(self.path("vendrel-%d.out" % len(self.procs)), "wb")
        proc = subprocess.Popen([self.path("vendrel")], cwd=self.folder, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(proc)
        return proc

    def stop_all(self):
        """Ends every process started from here that still runs, by its PID."""
        for proc in reversed(self.procs):
            end_process(proc, 10)

    # Windows of a running console.

    @staticmethod
    def main_window(proc):
        for w in desktop.windows_of(proc.pid):
            if w.name == CAPTION:
                return w
        return None

    def wait_main_window(self, proc, timeout=15.0):
        return desktop.wait_until(lambda: desktop.mapped(self.main_window(proc)), timeout,
                                  what="the main window")

    @staticmethod
    def splash_window(proc):
        """The splash: the other window of the splash size, mapped or not."""
        for w in desktop.windows_of(proc.pid):
            if w.name != CAPTION and (w.width, w.height) == SPLASH_SIZE:
                return w
        return None

    @staticmethod
    def tray_icon(proc):
        """The icon embedded in the notification area: a small mapped window of the process."""
        for w in desktop.windows_of(proc.pid, visible_only=True):
            if w.name != CAPTION and w.width <= 64 and w.height <= 64 and w.width > 1:
                return w
        return None

    @staticmethod
    def notices(proc):
        return [w for w in desktop.windows_of(proc.pid, visible_only=True)
                if (w.width, w.height) == NOTICE_SIZE]

    # Files the console writes.

    def log_text(self, prefix="") -> str:
        """Today's log of one type ("" normal, "ERR-", "WAR-", "操作EXP-"), or ""."""
        name = prefix + datetime.date.today().strftime("%Y-%m-%d") + ".log"
        try:
            with open(self.path("vendrel.Log", name), encoding="utf-8-sig") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, prefix="", timeout=5.0):
        """Waits until today's log of that type matches the regular expression (the log is
        written out once a second); the match."""
        regex = re.compile(pattern, re.M)
        return desktop.wait_until(lambda: regex.search(self.log_text(prefix)), timeout,
                                  what="%r in the log" % pattern)

    def ini_bytes(self, name) -> bytes:
        with open(self.path(name), "rb") as f:
            return f.read()
