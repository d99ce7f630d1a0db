"""One installed program for one test: a program folder of its own with the executable, its web
view engine and its keys, and the processes started from it. The console and the ordering client
build on it.

The programs find everything relative to their own executable (/proc/self/exe), so the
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


class InstalledProgram:
    """name: the executable in the build's bin folder; caption: its main window's title."""

    def __init__(self, name, caption, folder, bin_dir, keys_file):
        self.name = name
        self.caption = caption
        self.folder = str(folder)
        self.bin_dir = str(bin_dir)
        self.procs = []
        os.makedirs(self.folder, exist_ok=True)
        _place(os.path.join(self.bin_dir, name), self.path(name))
        _place(os.path.join(self.bin_dir, "libwke.so"), self.path("libwke.so"))
        os.makedirs(self.path("wke-extensions"), exist_ok=True)
        ext = os.path.join(self.bin_dir, "wke-extensions")
        for entry in os.listdir(ext):
            _place(os.path.join(ext, entry), self.path("wke-extensions", entry))
        shutil.copyfile(keys_file, self.path("keys.ini"))

    def path(self, *parts) -> str:
        return os.path.join(self.folder, *parts)

    def start(self, accessible=False, cwd=None):
        """Starts the program, by default from its folder (cwd: another working folder).
        accessible: with the accessibility bridge, so that desktop.accessible_texts can read
        its windows."""
        env = dict(os.environ, GDK_BACKEND="x11")
        if accessible:
            env.pop("NO_AT_BRIDGE", None)
        out = open(self.path("%s-%d.out" % (self.name, len(self.procs))), "wb")
        proc = subprocess.Popen([self.path(self.name)], cwd=cwd or self.folder, env=env, stdout=out,
                                stderr=subprocess.STDOUT)
        out.close()
        self.procs.append(proc)
        return proc

    def second_start(self) -> int:
        """Starts the program while it runs; its exit code, after checking it made no window."""
        proc = self.start()
        windows = []
        while proc.poll() is None:
            windows += desktop.windows_of(proc.pid)
        assert windows == [], "the second start made windows"
        return proc.wait(timeout=60)

    def stop_all(self):
        """Ends every process started from here that still runs, by its PID."""
        for proc in reversed(self.procs):
            end_process(proc, 10)

    # Windows of a running program.

    def main_window(self, proc):
        for w in desktop.windows_of(proc.pid):
            if w.name == self.caption:
                return w
        return None

    def wait_main_window(self, proc, timeout=15.0):
        return desktop.wait_until(lambda: desktop.mapped(self.main_window(proc)), timeout,
                                  what="the main window")

    def tray_icon(self, proc):
        """The icon embedded in the notification area: a small mapped window of the process."""
        for w in desktop.windows_of(proc.pid, visible_only=True):
            if w.name != self.caption and w.width <= 64 and w.height <= 64 and w.width > 1:
                return w
        return None

    def tray_menu(self, proc, tray):
        """Opens the tray icon's menu with the right button; its window."""
        desktop.click_middle(tray, button=3)
        return desktop.wait_until(lambda: [w for w in desktop.windows_of(proc.pid, visible_only=True)
                                           if w.name != self.caption and w.id != tray.id
                                           and w.height > tray.height],
                                  what="the tray menu")[0]

    def check_second_start_brings_back(self, proc, main, how, run_js):
        """Puts the running program's main window out of sight as `how` says ("hidden" by the
        page's JsCloseFrm, "minimised" by its JsMinFrm, "covered" by another window; run_js
        runs script text in the page), starts the program a second time and checks that the
        second start ends with 0 and that the window is back: shown, in the normal state and
        above the other window."""
        cover = None
        try:
            if how == "hidden":
                run_js("JsCloseFrm()")
                desktop.wait_until(lambda: not self.main_window(proc).mapped, what="the window to hide")
            elif how == "minimised":
                run_js("JsMinFrm()")
                desktop.wait_until(lambda: desktop.is_minimised(main.id),
                                   what=lambda: "the window to minimise: %s" % desktop.net_wm_state(main.id))
            else:
                cover = desktop.CoveringWindow()
                desktop.wait_until(lambda: desktop.above(cover.id, main.id),
                                   what=lambda: "the other window on top: %s" % desktop.stacking())

            assert self.second_start() == 0

            desktop.wait_until(lambda: desktop.mapped(self.main_window(proc)), what="the window to show")
            desktop.wait_until(lambda: not desktop.is_minimised(main.id), what="the normal state")
            if cover:
                desktop.wait_until(lambda: desktop.above(main.id, cover.id),
                                   what="the main window above the other window")
            assert proc.poll() is None
        finally:
            if cover:
                cover.close()

    # Files the program writes.

    def log_text(self, prefix="") -> str:
        """Today's log of one type ("" normal, "ERR-", "WAR-", "操作EXP-"), or ""."""
        name = prefix + datetime.date.today().strftime("%Y-%m-%d") + ".log"
        try:
            with open(self.path(self.name + ".Log", name), encoding="utf-8-sig") as f:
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
