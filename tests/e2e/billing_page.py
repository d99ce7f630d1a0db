"""The pages of the test billing server, as the programs show them: their addresses, their load
reports, and script calls into them. page: "sales" (the console's) or "order" (the ordering
client's)."""

import itertools

from control import BillingServer, reports

# The ports that the console's builders fix: the HTTP service and the message service.
HTTP_PORT = 58760
LINK_PORT = 8885


def sales_url(server: BillingServer, query="") -> str:
    return "http://127.0.0.1:%d/sales.html%s" % (server.ports["web"], query)


def order_url(server: BillingServer) -> str:
    return "http://127.0.0.1:%d/order.html" % server.ports["web"]


_script_ids = itertools.count(1)


# The waits below end as soon as the page answers; their bounds only catch a program that hangs,
# so they leave room for a start on a machine fully loaded with other tests.
STARTUP_BOUND = 120.0
ANSWER_BOUND = 30.0


def run_js(ctl, js: str, timeout=ANSWER_BOUND, page="sales") -> dict:
    """Runs script text in the page (through the page's script queue) and returns the page's
    description of its value: {"type": ..., "value": ...}."""
    tagged = "/*e2e-%d*/ %s" % (next(_script_ids), js)
    ctl.script(tagged, page=page)
    found = ctl.wait_for(lambda s: [r for r in reports(s, page, "script") if r["js"] == tagged],
                         timeout, what="the page's answer to %r" % js)
    return found[0]["result"]


def load_report(ctl, timeout=STARTUP_BOUND, page="sales") -> dict:
    return ctl.wait_for(lambda s: reports(s, page, "load"), timeout, what="the page's load report")[0]
