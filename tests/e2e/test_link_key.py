"""A console whose keys file lacks the link key: the link never starts, yet the start goes on
without a box to answer; once the start page has loaded the page hears that it is not connected
and a notice tells the cashier why."""

import re

import desktop
from billing_page import load_report, sales_url
from console_program import CAPTION
from control import reports


def drop_link_key(console):
    path = console.path("keys.ini")
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    with open(path, "wb") as f:
        f.write(b"\n".join(line for line in lines if not line.startswith(b"link=")))


def test_missing_link_key_is_told_to_the_cashier_and_the_page(console, billing):
    drop_link_key(console)
    server = billing.start()
    ctl = server.control
    console.configure(httpurl=sales_url(server))
    proc = console.start(accessible=True)
    report = load_report(ctl)

    told = ctl.wait_for(lambda s: [r["args"] for r in reports(s, "sales", "constate") if r["seq"] > report["seq"]],
                        15, what="constate after the first load")
    assert told == [[0]]
    notices = desktop.wait_until(lambda: console.notices(proc), what="the notice")
    told_text = "收款消息连接未启动：缺少连接密钥\n(keys.ini [keys] link)"
    desktop.wait_names(proc.pid, lambda names: told_text in names, what="the notice's text")
    # Nothing waits for an answer: besides the main window only the notice and the tray icon.
    tray = desktop.wait_until(lambda: console.tray_icon(proc), what="the tray icon")
    ours = {n.id for n in notices} | {tray.id}
    shown = desktop.windows_of(proc.pid, visible_only=True)
    assert [w.name for w in shown if w.id not in ours] == [CAPTION]
    console.wait_log(re.escape("TCP link not started: no link key"), prefix="ERR-")
