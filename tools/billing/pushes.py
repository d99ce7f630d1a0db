"""The JSON texts of the pushes the message service sends the console (message 6031).

Member names and order are those the console reads; values pass through as given, so a
test can send a number where a text is usual and see how the console reads it.
"""

import json
import time
import uuid


def _dump(doc) -> str:
    return json.dumps(doc, ensure_ascii=False, separators=(",", ":"))


def payment(message_id=None, paytype=1, je="12.50", post_order_no=None, ctime=None) -> str:
    """Command 1: a payment received by WeChat Pay (paytype 1) or Alipay (2)."""
    now = time.localtime()
    return _dump({
        "Cmd": 1,
        "MessageId": message_id if message_id is not None else str(uuid.uuid4()),
        "cTime": ctime if ctime is not None else time.strftime("%Y-%m-%d %H:%M:%S", now),
        "Msg": {
            "paytype": paytype,
            "je": je,
            "post_order_no": post_order_no if post_order_no is not None
            else time.strftime("%Y%m%d%H%M%S", now),
        },
    })


def client_order(cp_name="A12", paytype=3, je="8.00") -> str:
    """Command 2: goods ordered from a client PC (paytype 1 WeChat, 2 Alipay, 3 cash)."""
    return _dump({"Cmd": 2, "Msg": {"CpName": cp_name, "paytype": paytype, "je": je}})


def purchase() -> str:
    """Command 3: a client bought goods; the console plays its purchase sound."""
    return _dump({"Cmd": 3})
