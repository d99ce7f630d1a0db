"""The ordering client's window: its first size and title bar, one client per session, a close
box that only minimises, the tray icon that hides and shows it without reloading the page, and
the two ways out ("退出" in the tray menu and the page's JsExitExe), both with exit code 0.

Runs on a 1920 × 1080 screen: the window's first size does not fit the default one."""

import pytest

import desktop
from billing_page import load_report, order_url, run_js
from control import reports
from ordering_client import OUTER_SIZE

# _MOTIF_WM_HINTS: the flags that say which fields are set, the functions and the decorations.
MWM_HINTS_FUNCTIONS, MWM_HINTS_DECORATIONS = 1, 2
MWM_FUNC_ALL, MWM_FUNC_MOVE, MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 1, 4, 8, 16, 32
MWM_DECOR_ALL, MWM_DECOR_TITLE, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 1, 8, 32, 64


def started(client, billing, accessible=False):
    server = billing.start()
    client.configure(httpurl=order_url(server))
    proc = client.start(accessible=accessible)
    load_report(server.control, page="order")
    return server.control, proc, client.wait_main_window(proc)


def order_js(ctl, js):
    return run_js(ctl, js, page="order")


def outer_size(wid):
    """The window's size with the window manager's frame, or None while it has no frame."""
    window, frame = desktop.window_info(wid), desktop.frame_extents(wid)
    if window is None or len(frame) != 4:
        return None
    left, right, top, bottom = frame
    return window.width + left + right, window.height + top + bottom


def page_loads(ctl):
    """Load reports of the ordering page, and requests for its file."""
    state = ctl.state()
    files = [r for r in state["web_requests"] if r.get("path", "").startswith("/order.html")]
    return len(reports(state, "order", "load")), len(files)


def test_first_size_title_bar_without_maximise_and_page_maximise(ordering_client, billing):
    ctl, proc, main = started(ordering_client, billing)
    desktop.wait_until(lambda: outer_size(main.id) == OUTER_SIZE,
                       what=lambda: "the outer size %s, not %s" % (OUTER_SIZE, outer_size(main.id)))

    # Listed one by one, not as "all but": several managers read that as all of them.
    flags, functions, decorations = desktop.motif_hints(main.id)[:3]
    assert flags & MWM_HINTS_FUNCTIONS and flags & MWM_HINTS_DECORATIONS
    assert functions & (MWM_FUNC_ALL | MWM_FUNC_MAXIMIZE) == 0
    assert functions & MWM_FUNC_MINIMIZE and functions & MWM_FUNC_CLOSE and functions & MWM_FUNC_MOVE
    assert decorations & (MWM_DECOR_ALL | MWM_DECOR_MAXIMIZE) == 0
    assert decorations & MWM_DECOR_TITLE and decorations & MWM_DECOR_MINIMIZE

    # The page's login report (called on load too) leaves the size alone.
    assert order_js(ctl, 'JsLoginSaveAccWbid("网吧a001", 83)') == {"type": "undefined"}
    assert order_js(ctl, "JsGetExeStr()")["value"] == "kl"
    assert outer_size(main.id) == OUTER_SIZE

    assert order_js(ctl, "JsMaxFrm()") == {"type": "undefined"}
    desktop.wait_until(lambda: all(s in desktop.net_wm_state(main.id) for s in
                                   ("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")),
                       what=lambda: "the maximised state: %s" % desktop.net_wm_state(main.id))
    screen_width, _ = desktop.screen_size()
    desktop.wait_until(lambda: outer_size(main.id)[0] == screen_width,
                       what=lambda: "the screen's width, not %s" % (outer_size(main.id),))
    assert proc.poll() is None


@pytest.mark.parametrize("how", ["hidden", "minimised", "covered"])
def test_second_start_brings_the_running_client_to_the_front(ordering_client, billing, how):
    ctl, first, main = started(ordering_client, billing)
    ordering_client.check_second_start_brings_back(first, main, how, lambda js: order_js(ctl, js))
    assert outer_size(main.id) == OUTER_SIZE
    assert order_js(ctl, "JsGetExeStr()")["value"] == "kl"
    assert page_loads(ctl) == (1, 1), "the page was loaded again"


def test_close_box_minimises_and_the_tray_hides_and_shows_without_reloading(ordering_client, billing):
    ctl, proc, main = started(ordering_client, billing)
    tray = desktop.wait_until(lambda: ordering_client.tray_icon(proc), what="the tray icon")

    desktop.request_close(main.id)
    desktop.wait_until(lambda: desktop.wm_state(main.id) == "Iconic",
                       what=lambda: "the window to minimise: %s" % desktop.wm_state(main.id))
    assert proc.poll() is None

    # Minimised counts as shown: the click hides it; the next shows it normal, at the front.
    desktop.click_middle(tray)
    desktop.wait_until(lambda: desktop.wm_state(main.id) in ("Withdrawn", ""), what="the window to hide")
    assert desktop.mapped(ordering_client.tray_icon(proc)), "the tray icon went with the window"
    cover = desktop.CoveringWindow()
    try:
        desktop.click_middle(tray)
        desktop.wait_until(lambda: desktop.mapped(ordering_client.main_window(proc)), what="the window to show")
        desktop.wait_until(lambda: desktop.above(main.id, cover.id), what="the client above the other window")
        assert desktop.wm_state(main.id) == "Normal"
    finally:
        cover.close()

    # Shown, the click hides it; the next brings it back at its size (the window manager may
    # place it anew).
    desktop.click_middle(tray)
    desktop.wait_until(lambda: not ordering_client.main_window(proc).mapped, what="the window to hide")
    desktop.click_middle(tray)
    desktop.wait_until(lambda: desktop.mapped(ordering_client.main_window(proc)), what="the window to show")
    assert outer_size(main.id) == OUTER_SIZE

    assert order_js(ctl, "JsGetExeStr()")["value"] == "kl"
    assert page_loads(ctl) == (1, 1), "the page was loaded again"


@pytest.mark.parametrize("way", ["tray menu", "JsExitExe"])
def test_exit_ends_the_client_with_code_0(ordering_client, billing, tmp_path, way):
    ctl, proc, _ = started(ordering_client, billing, accessible=(way == "tray menu"))
    if way == "tray menu":
        tray = desktop.wait_until(lambda: ordering_client.tray_icon(proc), what="the tray icon")
        menu = ordering_client.tray_menu(proc, tray)
        desktop.screenshot(tmp_path / "tray-menu.png")
        items = [name for role, name in desktop.accessible_texts(proc.pid) if role == "menu item"]
        assert items == ["退出"]
        desktop.click_middle(menu)
    else:
        ctl.script("JsExitExe()", page="order")
    assert proc.wait(timeout=60) == 0
