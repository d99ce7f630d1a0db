"""The tray icon hides and shows the console without reloading its page; "退出" and the page's
JsExitExe end it normally; a missing web view engine ends it with an error box."""

import os

import pytest

import desktop
from billing_page import load_report, run_js, sales_url
from control import reports
from console_program import CAPTION

ENGINE_ERROR = "Load wke.dll Error,Please check the file!"


def started(console, billing, accessible=False):
    server = billing.start()
    console.configure(httpurl=sales_url(server))
    proc = console.start(accessible=accessible)
    load_report(server.control)
    main = console.wait_main_window(proc)
    tray = desktop.wait_until(lambda: console.tray_icon(proc), what="the tray icon")
    return server, proc, main, tray


def page_loads(ctl):
    state = ctl.state()
    files = [r for r in state["web_requests"] if r.get("path", "").startswith("/sales.html")]
    return len(reports(state, "sales", "load")), len(files)


def test_tray_click_hides_and_shows_without_reloading(console, billing):
    server, proc, main, tray = started(console, billing)
    ctl = server.control
    assert page_loads(ctl) == (1, 1)

    desktop.click_middle(tray)
    desktop.wait_until(lambda: not console.main_window(proc).mapped, what="the window to hide")
    assert desktop.mapped(console.tray_icon(proc)), "the tray icon went with the window"
    desktop.click_middle(tray)
    desktop.wait_until(lambda: desktop.mapped(console.main_window(proc)), what="the window to show")
    assert console.main_window(proc).rect == main.rect

    # Minimised, it still counts as shown: the click hides it, the next shows it normal.
    run_js(ctl, "JsMinFrm()")
    desktop.wait_until(lambda: desktop.wm_state(main.id) == "Iconic", what="the window to minimise")
    desktop.click_middle(tray)
    desktop.wait_until(lambda: desktop.wm_state(main.id) in ("Withdrawn", ""), what="the window to hide")
    desktop.click_middle(tray)
    desktop.wait_until(lambda: desktop.mapped(console.main_window(proc)), what="the window to show")
    assert desktop.wm_state(main.id) == "Normal"
    assert not desktop.is_minimised(main.id)

    assert run_js(ctl, "JsGetExeStr()")["value"] == "kl"
    assert page_loads(ctl) == (1, 1), "the page was loaded again"


@pytest.mark.parametrize("way", ["tray menu", "JsExitExe"])
def test_exit_ends_the_console_with_code_0(console, billing, tmp_path, way):
    server, proc, _, tray = started(console, billing, accessible=(way == "tray menu"))
    if way == "tray menu":
        menu = console.tray_menu(proc, tray)
        desktop.screenshot(tmp_path / "tray-menu.png")
        items = [name for role, name in desktop.accessible_texts(proc.pid) if role == "menu item"]
        assert items == ["退出"]
        desktop.click_middle(menu)
    else:
        server.control.script("JsExitExe()")
    assert proc.wait(timeout=60) == 0


def test_missing_engine_shows_the_error_and_ends_with_code_1(console, tmp_path):
    os.unlink(console.path("libwke.so"))
    console.configure(httpurl="http://127.0.0.1:9/sales.html")
    proc = console.start(accessible=True)
    desktop.wait_until(lambda: ("label", ENGINE_ERROR) in desktop.accessible_texts(proc.pid), timeout=20,
                       what="the error box")
    desktop.screenshot(tmp_path / "error-box.png")
    splash = console.splash_window(proc)
    assert splash is None or not splash.mapped, "the splash was shown"
    box = [w for w in desktop.windows_of(proc.pid, visible_only=True) if w.name != CAPTION and w.width > 100]
    assert box, "no error box window"
    desktop.run("xdotool", "windowactivate", "--sync", str(box[0].id))
    desktop.key("Return")
    assert proc.wait(timeout=60) == 1
