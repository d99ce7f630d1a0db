"""The sales page of the test billing server, as the console shows it: its address, its load
report, and script calls into it."""

import itertools

from control import BillingServer, reports

# The ports that the console's builders fix: the HTTP service and the message service.
HTTP_PORT = 58760
LINK_PORT = 8885


def sales_url(server: BillingServer, query="") -> str:
    return "http://127.0.0.1:%d/sales.html%s" % (server.ports["web"], query)


_script_ids = itertools.count(1)


def run_js(ctl, js: str, timeout=10.0) -> dict:
    """Runs script text in the sales page (through the page's script queue) and returns the
    page's description of its value: {"type": ..., "value": ...}."""
    tagged = "/*e2e-%d*/ %s" % (next(_script_ids), js)
    ctl.script(tagged)
    found = ctl.wait_for(lambda s: [r for r in reports(s, "sales", "script") if r["js"] == tagged],
                         timeout, what="the page's answer to %r" % js)
    return found[0]["result"]


def load_report(ctl, timeout=20.0) -> dict:
    return ctl.wait_for(lambda s: reports(s, "sales", "load"), timeout, what="the page's load report")[0]
