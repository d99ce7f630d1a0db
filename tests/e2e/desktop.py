"""The X display as a test sees it: a program's windows, their place and state, the stacking
order, mouse clicks, screenshots, and the texts and places of a program's widgets (through
AT-SPI).

Runs on the display that run-with-display.sh set up (DISPLAY, a window manager, trayer).
"""

import ctypes
import os
import re
import signal
import subprocess
import time
from dataclasses import dataclass


def run(*cmd, check=True) -> str:
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), done.returncode, done.stderr.strip()))
    return done.stdout


def wait_until(predicate, timeout=60.0, interval=0.05, what=""):
    """Polls predicate() until it gives a truthy value, which it returns. what names the
    awaited condition in the error (a callable: asked at the time-out). The default time-out
    leaves room for a window manager on a machine busy with other tests; a wait that holds
    returns as soon as it does."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            what = what() if callable(what) else what
            raise TimeoutError("timed out after %.1f s waiting for %s" % (timeout, what or predicate))
        time.sleep(interval)


@dataclass(frozen=True)
class Window:
    id: int
    name: str
    mapped: bool
    x: int
    y: int
    width: int
    height: int

    @property
    def rect(self):
        return (self.x, self.y, self.width, self.height)


def mapped(window):
    """The window when it is mapped, else None (for waits)."""
    return window if window is not None and window.mapped else None


def window_info(wid: int):
    """Place, size, map state and name of a window; None when it is gone."""
    out = run("xwininfo", "-id", str(wid), check=False)
    if "Absolute upper-left X" not in out:
        return None

    def field(label):
        return int(re.search(r"%s:\s+(-?\d+)" % re.escape(label), out).group(1))

    m = re.search(r'xwininfo: Window id: \S+ (?:"(.*)"|\(has no name\))', out)
    return Window(id=wid, name=(m.group(1) or "") if m else "", mapped="IsViewable" in out,
                  x=field("Absolute upper-left X"), y=field("Absolute upper-left Y"),
                  width=field("Width"), height=field("Height"))


def windows_of(pid: int, visible_only=False) -> list:
    """The top-level windows that a process created (by _NET_WM_PID), mapped or not."""
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--pid", str(pid)]
    ids = [int(w) for w in run(*args, check=False).split()]
    return [w for w in (window_info(i) for i in ids) if w is not None]


def screen_size():
    width, height = run("xdotool", "getdisplaygeometry").split()
    return int(width), int(height)


def stacking() -> list:
    """The window manager's client windows, bottom to top."""
    out = run("xprop", "-root", "_NET_CLIENT_LIST_STACKING", check=False)
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def above(upper: int, lower: int) -> bool:
    order = stacking()
    return upper in order and lower in order and order.index(upper) > order.index(lower)


class CoveringWindow:
    """Another program's window over the program's."""

    def __init__(self):
        self.proc = subprocess.Popen(["xmessage", "-geometry", "1000x700+100+30", "covering window"])
        self.id = int(wait_until(lambda: run("xdotool", "search", "--onlyvisible", "--class", "Xmessage",
                                             check=False).split(), what="xmessage")[0])

    def close(self):
        os.kill(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


def cardinals(wid: int, prop: str) -> list:
    """The numbers of a window property (CARDINAL or a 32-bit format), [] when it is unset."""
    out = run("xprop", "-id", str(wid), prop, check=False)
    m = re.search(r"= (.*)$", out, re.M)
    return [int(v, 0) for v in m.group(1).split(",")] if m else []


def frame_extents(wid: int) -> tuple:
    """(left, right, top, bottom) of the window manager's frame; () before it has one."""
    return tuple(cardinals(wid, "_NET_FRAME_EXTENTS"))


def motif_hints(wid: int) -> list:
    """_MOTIF_WM_HINTS: flags, functions, decorations, input mode, status."""
    return cardinals(wid, "_MOTIF_WM_HINTS")


def net_wm_state(wid: int) -> str:
    return run("xprop", "-id", str(wid), "_NET_WM_STATE", check=False)


def is_minimised(wid: int) -> bool:
    return "_NET_WM_STATE_HIDDEN" in net_wm_state(wid)


def wm_state(wid: int) -> str:
    """The ICCCM state: "Normal", "Iconic", "Withdrawn", or "" when the property is gone."""
    m = re.search(r"window state: (\w+)", run("xprop", "-id", str(wid), "WM_STATE", check=False))
    return m.group(1) if m else ""


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(wid: int):
    """Asks the window manager to close a window, as its close box does (_NET_CLOSE_WINDOW: the
    manager sends the program WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "cannot open the display"
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
        event.xclient.format = 32
        event.xclient.l[1] = 2  # from a pager or task bar: the manager does not second-guess it
        substructure_redirect_and_notify = (1 << 20) | (1 << 19)
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure_redirect_and_notify,
                       ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def click(x: int, y: int, button: int = 1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def click_middle(window: Window, button: int = 1):
    click(window.x + window.width // 2, window.y + window.height // 2, button)


def key(*names):
    run("xdotool", "key", *names)


def screenshot(path) -> str:
    run("import", "-window", "root", str(path))
    return str(path)


def average_colour(png, rect):
    """The mean (r, g, b) of a rectangle (x, y, width, height) of a picture, 0 to 255."""
    x, y, w, h = rect
    out = run("convert", str(png), "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-resize", "1x1!",
              "-depth", "8", "txt:-")
    r, g, b = re.search(r"\((\d+),(\d+),(\d+)", out).groups()
    return int(r), int(g), int(b)


@dataclass(frozen=True)
class Accessible:
    role: str
    name: str
    window: str  # the name of the top-level window it is in
    node: object  # the Atspi.Accessible

    def rect(self) -> tuple:
        """(x, y, width, height) on the screen."""
        from gi.repository import Atspi

        box = self.node.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def text(self) -> str:
        """What a text field holds."""
        return self.node.get_text(0, -1) or ""


def accessibles(pid: int, window=None) -> list:
    """The accessible objects of a process's application, depth first; when window is given,
    only those of its top-level windows of that name (a text) or whose names it accepts (a
    function): a web view's objects are many and slow to walk. The process must run with the
    accessibility bridge on (NO_AT_BRIDGE unset)."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    Atspi.init()
    found = []
    if window is None:
        wanted = lambda name: True  # noqa: E731
    elif callable(window):
        wanted = window
    else:
        wanted = lambda name: name == window  # noqa: E731

    def walk(node, depth, window):
        if node is None or depth > 30:
            return
        try:
            name = node.get_name() or ""
            if depth == 1:
                if not wanted(name):
                    return
                window = name
            found.append(Accessible(node.get_role_name(), name, window, node))
            count = node.get_child_count()
        except Exception:  # an object that went away while we looked
            return
        for i in range(count):
            walk(node.get_child_at_index(i), depth + 1, window)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, 0, "")
        except Exception:
            continue
    return found


def accessible_texts(pid: int) -> list:
    """(role, name) of every accessible object of a process's application, depth first."""
    return [(a.role, a.name) for a in accessibles(pid)]


def accessible_names(pid: int) -> list:
    """The names of a process's accessible objects, depth first, line ends as LF."""
    return [(name or "").replace("\r\n", "\n") for _, name in accessible_texts(pid)]


def wait_names(pid: int, check, what: str) -> list:
    """The accessible names of a process once check(names) holds: a window's texts reach the
    accessibility tree a moment after the window shows."""
    def ready():
        names = accessible_names(pid)
        return names if check(names) else None
    return wait_until(ready, what=what)
