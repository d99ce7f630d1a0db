"""Pushed payments and client orders from the message service to the running console, heard
through a PulseAudio server of the test's own: a payment is announced once in full and its
repeat with the chime alone, also after a restart and with a store that did not open; an exit
while a payment notice waits for the window ends cleanly; a client order shows its notice, reads
the PC name out and refreshes the sales page. The message service listens on the port the
console fixes."""

import datetime
import os
import re
import signal
import time

import pytest

import desktop
import pushes
from billing_page import LINK_PORT, load_report, sales_url
from control import acks, live_connections, reports
from test_link import check_bound, hello_then_binding, start_linked, store_rows
from voice import TONES, VoiceRecorder, write_tone, write_voice_folder

PAYMENT = pushes.payment("e2e-pay-7", paytype=1, je="12.50", post_order_no="NO-7", ctime="2024-02-01 09:30:00")
# 12.50 reads 1a2.50: one, ten, two, point, five, zero.
ANNOUNCED = ["叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav", "元.wav"]
CHIME = "叮咚.wav"
FILLER_SECONDS = 1.5


@pytest.fixture
def voice(console, tmp_path, monkeypatch):
    """Voice files of distinct pitches in the console's folder and a recorded PulseAudio
    server that every console started afterwards plays to."""
    write_voice_folder(console.path("swav"))
    recorder = VoiceRecorder(tmp_path / "pulse").start()
    monkeypatch.setenv("PULSE_SERVER", recorder.server)
    yield recorder
    console.stop_all()
    recorder.stop()


def log_times(console, entry) -> list:
    """The times of day, in seconds, of today's normal log entries with exactly that text."""
    found = re.findall(r"^(\d\d):(\d\d):(\d\d):(\d{3}) %s$" % re.escape(entry), console.log_text(), re.M)
    return [int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000 for h, m, s, ms in found]


def log_count(console, entry) -> int:
    return len(log_times(console, entry))


def seen_notices(console, proc, seen):
    """Adds the ids of the console's notices on the screen to seen; seen."""
    seen.update(w.id for w in console.notices(proc))
    return seen


def push_repeat_and_check(console, ctl, proc, acks_before, shown=()):
    """Pushes PAYMENT, which the console knows already: logged as a repeat and acknowledged,
    with no notice beyond those shown before and no new row."""
    notices = set(shown)

    def acked(state):
        seen_notices(console, proc, notices)
        return len(acks(state)) == acks_before + 1

    def logged():
        seen_notices(console, proc, notices)
        return log_count(console, "重复：" + PAYMENT) == 1

    ctl.push(PAYMENT)
    ctl.wait_for(acked, 10, what="the repeat's acknowledgement")
    desktop.wait_until(logged, what="the repeat in the log")
    assert notices == set(shown), "the repeat showed a notice"
    assert store_rows(console) == [["e2e-pay-7", PAYMENT]]


def bound_again(ctl, old):
    """Waits until the console that started again is bound on a connection of its own (the
    service may not have seen the old one end yet)."""
    def bound(state):
        live = live_connections(state)
        return live and not [c for c in live if c["id"] in old] and hello_then_binding(state)
    ctl.wait_for(bound, 15, what="the binding of the new start")


def test_payment_is_announced_once_in_order_and_its_repeat_with_the_chime_alone(console, billing, voice):
    server, proc = start_linked(console, billing, "?login=a001&wbid=83")
    ctl = server.control
    check_bound(ctl)

    ctl.push(PAYMENT)
    ctl.wait_for(lambda s: acks(s) == ["e2e-pay-7"], 10, what="the acknowledgement")
    shown = desktop.wait_until(lambda: seen_notices(console, proc, set()), what="the payment notice")
    push_repeat_and_check(console, ctl, proc, 1, shown)
    assert voice.wait_heard(len(ANNOUNCED) + 1) == ANNOUNCED + [CHIME]
    assert log_count(console, "tanchu-" + PAYMENT) == 1


def test_exit_while_a_payment_waits_for_the_window_ends_cleanly_and_a_restart_knows_it(console, billing, voice):
    # A client order whose PC name is 98 long filler sounds fills the voice queue (with its
    # chime and closing sound, all that the window queues without waiting), so the link thread
    # that takes the payment then waits for room for two filler sounds at least: its notice not
    # yet sent to the window, and so the payment not yet recorded.
    write_tone(console.path("swav", "x.wav"), TONES["x.wav"], FILLER_SECONDS)
    server, proc = start_linked(console, billing, "?login=a001&wbid=83")
    ctl = server.control
    check_bound(ctl)
    ctl.push(pushes.client_order("x" * 98))
    ctl.wait_for(lambda s: reports(s, "sales", "update"), 10, what="the order's refresh")
    ctl.push(PAYMENT)
    console.wait_log(re.escape("b- " + PAYMENT))
    now = datetime.datetime.now()
    asked = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
    began = time.monotonic()
    os.kill(proc.pid, signal.SIGTERM)
    assert proc.wait(timeout=60) == 0
    took = time.monotonic() - began
    assert took < 3 * FILLER_SECONDS + 3, "the exit took %.1f s" % took

    # The notice went to the window while the exit waited for the link; the payment was taken
    # whole, and its acknowledgement may not have left before the link ended.
    (shown,) = log_times(console, "tanchu-" + PAYMENT)
    assert shown >= asked, "the notice was shown before the exit was asked"
    assert store_rows(console) == [["e2e-pay-7", PAYMENT]]
    assert len(acks(ctl.state())) <= 1
    assert [console.log_text(t) for t in ("ERR-", "WAR-", "操作EXP-")] == ["", "", ""]
    with open(console.path("vendrel-0.out"), errors="replace") as out:
        assert not re.search(r"-(CRITICAL|WARNING) \*\*", out.read())

    # Started again in the same folder, the console knows the payment: the chime alone.
    old = [c["id"] for c in ctl.state()["link"]["connections"]]
    proc = console.start()
    bound_again(ctl, old)
    since = voice.seconds()
    push_repeat_and_check(console, ctl, proc, len(acks(ctl.state())))
    assert voice.wait_heard(1, since) == [CHIME]
    assert log_count(console, "b- " + PAYMENT) == 2
    assert log_count(console, "tanchu-" + PAYMENT) == 1


def test_a_store_that_does_not_open_still_shows_a_payment_once_a_run_and_says_so(console, billing, voice):
    # After the error box of the start, the payment is announced, shown with a line telling
    # that repeats are not recognised across restarts, and acknowledged; its repeat is known
    # for the run. The damaged file stays as it was.
    damaged = b"z" * 4096
    with open(console.path("Buff.dat"), "wb") as store:
        store.write(damaged)
    server = billing.start(msg_port=LINK_PORT)
    ctl = server.control
    console.configure(httpurl=sales_url(server, "?login=a001&wbid=83"), msgurl="127.0.0.1")
    proc = console.start(accessible=True)
    error = ("label", "file is encrypted or is not a database")
    desktop.wait_until(lambda: error in desktop.accessible_texts(proc.pid), timeout=20, what="the store's error box")
    (box,) = [w for w in desktop.windows_of(proc.pid, visible_only=True) if w.width > 100]
    desktop.run("xdotool", "windowactivate", "--sync", str(box.id))
    desktop.key("Return")
    load_report(ctl)
    check_bound(ctl)

    notices = set()
    ctl.push(PAYMENT)
    ctl.wait_for(lambda s: acks(s) == ["e2e-pay-7"], 10, what="the acknowledgement")
    desktop.wait_until(lambda: seen_notices(console, proc, notices), what="the payment notice")
    ctl.push(PAYMENT)
    ctl.wait_for(lambda s: len(acks(s)) == 2, 10, what="the repeat's acknowledgement")
    desktop.wait_until(lambda: log_count(console, "重复：" + PAYMENT) == 1, what="the repeat in the log")
    assert len(seen_notices(console, proc, notices)) == 1, "the repeat showed a notice"
    notice = "微信收款:12.50\n订单号:NO-7\n支付时间:2024-02-01 09:30:00\n支付记录库未打开:重启后不能识别重复的支付"
    desktop.wait_names(proc.pid, lambda names: notice in names, what="the notice's text")
    assert voice.wait_heard(len(ANNOUNCED) + 1) == ANNOUNCED + [CHIME]
    with open(console.path("Buff.dat"), "rb") as store:
        assert store.read() == damaged


def test_client_order_shows_its_notice_reads_the_pc_name_and_refreshes_the_page(console, billing, voice):
    server, proc = start_linked(console, billing, "?login=a001&wbid=83", accessible=True)
    ctl = server.control
    check_bound(ctl)
    order = pushes.client_order("A12", paytype=3, je="8.00")
    notices = set()

    # Orders are not remembered: the same order twice is shown, read out and refreshed twice.
    for count in (1, 2):
        ctl.push(order)
        ctl.wait_for(lambda s: len(reports(s, "sales", "update")) == count, 10, what="refresh %d" % count)
        desktop.wait_until(lambda: len(seen_notices(console, proc, notices)) == count, what="notice %d" % count)
    desktop.wait_names(proc.pid, lambda names: names.count("吧台提示") == 2 and
                       names.count("A12 点购商品\n支付类型:现金\n金额:8.00") == 2, what="both notices' texts")
    read_out = [CHIME, "a.wav", "11.wav", "22.wav", "号机点购商品.wav"]
    assert voice.wait_heard(2 * len(read_out)) == 2 * read_out

    assert acks(ctl.state()) == [] and store_rows(console) == []
    assert log_count(console, "b- " + order) == 2
