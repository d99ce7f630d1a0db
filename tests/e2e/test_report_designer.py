"""The report designer as the sales page opens it in the running console, on the built-in
samples: its preview lays out the sample's rows and variables, a payment pushed while it is open
is acknowledged and shown, an edit typed into it and saved through the question that
closing asks is what the next print prints, and the page goes on once it closes. The widgets are
found through AT-SPI and driven with the mouse and the keyboard. The message service listens on
the port the console fixes."""

import json
import re

import desktop
from billing_page import ANSWER_BOUND, run_js
from control import acks, reports
from test_link import check_bound, start_linked
from test_page_functions import call_sample, pdf_text
from test_payments import PAYMENT, seen_notices

CAPTION = "报表设计器"
EDIT = "E2E-edit-42"
# Strips of the preview's first page, (x, y, width, height) in pixels from the preview's corner
# (4 pixels to the millimetre, 12 around the page; the page's margins are 4 mm left and 3 mm
# top): the first title band's text (the title, "[抬头]"), and the receipt's two rows below its
# two title bands (7 + 21.5 mm).
TITLE_STRIP = (28 + 4, 24 + 2, 288 - 8, 24 - 4)
ROWS_STRIP = (28 + 4, 138 + 2, 288 - 8, 36 - 4)


def open_designer(ctl, proc, function, template):
    """Calls the page function from a timer of the page, so that the page's script queue is not
    held while the designer runs; the designer's window once it is on the screen."""
    assert run_js(ctl, "setTimeout(function () { probe.callSample(%s); }, 0); 1" % json.dumps(function)) == \
        {"type": "number", "value": 1}
    caption = "%s - %s" % (CAPTION, template)

    def shown():
        return [w for w in desktop.windows_of(proc.pid, visible_only=True) if w.name == caption]
    return desktop.wait_until(shown, what="the designer on " + template)[0]


def wait_closed(ctl, designer, function):
    """Waits for the designer's window to go and the page's call to return."""
    desktop.wait_until(lambda: not desktop.mapped(desktop.window_info(designer.id)), what="the designer to close")
    returned = ctl.wait_for(lambda s: [r for r in reports(s, "sales", "call") if r["name"] == function],
                            ANSWER_BOUND, what="the page's call of %s to return" % function)
    assert returned[0]["result"] == {"type": "undefined"}


def widget(proc, window, role, name="", text=None):
    """The place of the widget with that role and name (and text field content) in the
    top-level window of that name, once it is on the screen."""
    def found():
        for a in desktop.accessibles(proc.pid, window):
            if a.role == role and a.name == name and (text is None or a.text() == text):
                rect = a.rect()
                if rect[2] > 0:
                    return rect
        return None
    return desktop.wait_until(found, what="the %s %r in %r" % (role, name or text, window))


def beside_the_page(console, proc):
    """The accessible objects of the console's windows but the main window: its web view's
    are many and slow to walk, and a notice is gone after a few seconds."""
    return desktop.accessibles(proc.pid, lambda name: name != console.caption)


def click(rect):
    x, y, w, h = rect
    desktop.click(x + w // 2, y + h // 2)


def preview_colour(proc, window, strip, tmp_path):
    """The mean colour of a strip of the preview's first page, once the page is drawn (white
    in its left margin)."""
    px, py, _, _ = widget(proc, window, "drawing area")
    shot = tmp_path / "preview.png"

    def drawn():
        desktop.screenshot(shot)
        margin = desktop.average_colour(shot, (px + 14, py + 14, 12, 100))
        return min(margin) >= 250 and desktop.average_colour(shot, (px + strip[0], py + strip[1]) + strip[2:])
    return desktop.wait_until(drawn, what="the preview's page")


def has_ink(colour):
    return 160 < min(colour) < 250


def test_designer_opened_from_the_page_saves_what_the_next_print_prints(console, billing, print_server, tmp_path):
    server, proc = start_linked(console, billing, "?login=a001&wbid=83", accessible=True)
    ctl = server.control
    check_bound(ctl)

    # The receipt sample: its two rows in the preview; its title strip blank, as the sample has
    # no title (which shows that the strips tell ink from a blank page).
    designer = open_designer(ctl, proc, "JsEditXiaoShouReport", "spxiaoshou.rmf")
    caption = designer.name
    assert has_ink(preview_colour(proc, caption, ROWS_STRIP, tmp_path))
    assert min(preview_colour(proc, caption, TITLE_STRIP, tmp_path)) >= 250

    # The link is served while the designer is open.
    ctl.push(PAYMENT)
    ctl.wait_for(lambda s: acks(s) == ["e2e-pay-7"], 10, what="the acknowledgement")
    notice = "微信收款:12.50\n订单号:NO-7\n支付时间:2024-02-01 09:30:00"
    desktop.wait_until(lambda: seen_notices(console, proc, set()) and notice in [
        a.name.replace("\r\n", "\n") for a in beside_the_page(console, proc)],
        what="the payment notice")
    console.wait_log(re.escape("tanchu-" + PAYMENT))

    # A text added and written in, saved through the question that closing asks.
    click(widget(proc, caption, "push button", "添加文本"))
    click(widget(proc, caption, "text", text="文本"))
    desktop.key("ctrl+a")
    desktop.run("xdotool", "type", "--delay", "20", EDIT)
    widget(proc, caption, "table cell", "标题  文本 " + EDIT)
    desktop.request_close(designer.id)
    # Its place on the screen is final once the window manager has shown it.
    desktop.wait_until(lambda: [w for w in desktop.windows_of(proc.pid, visible_only=True) if w.name == CAPTION],
                       what="the question's window")
    question = desktop.wait_until(lambda: [a.window for a in beside_the_page(console, proc)
                                           if a.role == "label" and a.name == "模板已修改，是否保存？"],
                                  what="the question")[0]
    click(widget(proc, question, "push button", "保存"))
    wait_closed(ctl, designer, "JsEditXiaoShouReport")
    assert EDIT.encode() in console.ini_bytes("spxiaoshou.rmf")

    # The next print is of the saved template, on the page's document.
    assert call_sample(ctl, "JsPrintReport", "receipt") == {"type": "undefined"}
    text = pdf_text(print_server.wait_jobs(1)[0])
    for part in (EDIT, "演示网吧", "可乐", "合计：12.00"):
        assert part in text, "%r not in the receipt:\n%s" % (part, text)

    # The handover sample: its title ("jiaobantitle") in the preview and its variables offered
    # for insertion; closed unchanged, it asks nothing and leaves the file as it was.
    designer = open_designer(ctl, proc, "JsEditJiaoBanReport", "spjiaoban.rmf")
    assert has_ink(preview_colour(proc, designer.name, TITLE_STRIP, tmp_path))
    offered = {a.name for a in desktop.accessibles(proc.pid, designer.name) if a.role == "menu item"}
    handover = {"[当班接班班时间]", "[当班交班班时间]", "[下班接班人]", "[当班交班人]", "[总收入]", "[现金收入]", "[抬头]"}
    assert handover <= offered, offered
    before = console.ini_bytes("spjiaoban.rmf")
    desktop.request_close(designer.id)
    wait_closed(ctl, designer, "JsEditJiaoBanReport")
    assert console.ini_bytes("spjiaoban.rmf") == before
    assert console.log_text("ERR-") == ""
