"""Thread-safe records shared by the services and read back through the control API."""

import copy
import itertools
import threading
import time

_START = time.monotonic()
_SEQ = itertools.count(1)
_SEQ_LOCK = threading.Lock()


def now_ms() -> float:
    """Milliseconds since the server started: one time base for every record."""
    return round((time.monotonic() - _START) * 1000.0, 1)


def stamp(item: dict) -> dict:
    """Gives a record its server-wide sequence number and time."""
    with _SEQ_LOCK:
        item["seq"] = next(_SEQ)
    item["t"] = now_ms()
    return item


class RecordList:
    """An append-only list of records that any thread may add to."""

    def __init__(self):
        self._lock = threading.Lock()
        self._items = []

    def add(self, item: dict) -> dict:
        stamp(item)
        with self._lock:
            self._items.append(item)
        return item

    def snapshot(self) -> list:
        with self._lock:
            return copy.deepcopy(self._items)

    def clear(self) -> None:
        with self._lock:
            self._items.clear()
