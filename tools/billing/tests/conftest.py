import json
import os
import sys

import pytest

BILLING = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(os.path.dirname(BILLING))
sys.path.insert(0, BILLING)

from control import DEMO_KEYS, BillingServer  # noqa: E402
from server import read_keys  # noqa: E402


def vectors_dir() -> str:
    return os.environ.get("VECTORS_DIR") or os.path.join(REPO, "..", "shared", "vectors")


def load_vectors(name: str) -> list:
    with open(os.path.join(vectors_dir(), name + ".json"), encoding="utf-8") as f:
        return json.load(f)


@pytest.fixture(scope="module")
def billing():
    """One server on free ports for a test module; each test starts from a reset state."""
    with BillingServer() as server:
        yield server


@pytest.fixture
def ctl(billing):
    billing.control.reset()
    return billing.control


@pytest.fixture(scope="session")
def keys():
    return read_keys(DEMO_KEYS)
