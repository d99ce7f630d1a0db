#!/usr/bin/python3
"""Test billing server: web pages, the encrypted HTTP service, the TCP message service and a
control API, all in one process on 127.0.0.1.

When every service listens, one line of JSON goes to standard output:
{"ready": true, "ports": {"web": N, "http": N, "msg": N, "control": N}}
(port 0 on the command line picks a free port). SIGTERM or SIGINT stops it cleanly.
"""

import argparse
import configparser
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from control_api import ControlApi  # noqa: E402
from http_service import HttpService  # noqa: E402
from link_service import LinkService  # noqa: E402
from web_service import WebService  # noqa: E402

HOST = "127.0.0.1"
CODE_PAGE = "gbk"
KEY_LENGTHS = {"link": 16, "http": 15, "page": 9, "store": 12}


class KeysError(Exception):
    pass


def read_keys(path: str) -> dict:
    """The keys as their code page 936 bytes; link and http are required."""
    parser = configparser.ConfigParser(interpolation=None)
    try:
        with open(path, encoding=CODE_PAGE) as f:
            parser.read_file(f)
    except (OSError, UnicodeError, configparser.Error) as err:
        raise KeysError("cannot read keys file %s: %s" % (path, err)) from err
    if not parser.has_section("keys"):
        raise KeysError("keys file %s has no section [keys]" % path)
    keys = {}
    for name, length in KEY_LENGTHS.items():
        value = parser.get("keys", name, fallback=None)
        if value is None:
            if name in ("link", "http"):
                raise KeysError("keys file %s lacks the key %r" % (path, name))
            continue
        keys[name] = value.encode(CODE_PAGE)
        if len(keys[name]) != length:
            print("warning: key %r is %d bytes, the programs expect %d" % (name, len(keys[name]), length),
                  file=sys.stderr)
    return keys


def parse_args(argv):
    p = argparse.ArgumentParser(description="Test billing server for vendrel and pultaro.")
    p.add_argument("--keys", required=True, help="keys.ini (section keys: link, http, page, store)")
    p.add_argument("--web-port", type=int, default=8080)
    p.add_argument("--http-port", type=int, default=58760)
    p.add_argument("--msg-port", type=int, default=8885)
    p.add_argument("--control-port", type=int, default=8090)
    p.add_argument("--pages", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages"))
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = parse_args(argv)
    try:
        keys = read_keys(args.keys)
    except KeysError as err:
        print("error: %s" % err, file=sys.stderr)
        return 2
    started = []
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        web = WebService(args.pages, HOST, args.web_port)
        http_service = HttpService(keys["http"], HOST, args.http_port)
        link = LinkService(keys["link"], HOST, args.msg_port)
        ports = {"web": web.port, "http": http_service.port, "msg": link.port}
        control = ControlApi(HOST, args.control_port, web, http_service, link, ports)
        ports["control"] = control.port
        for service in (web, http_service, link, control):
            service.start()
            started.append(service)
    except OSError as err:
        print("error: cannot listen: %s" % err, file=sys.stderr)
        for service in reversed(started):
            service.stop()
        return 1
    print(json.dumps({"ready": True, "ports": ports}), flush=True)
    while not stop.wait(0.5):
        pass
    for service in reversed(started):
        service.stop()
    print("billing server stopped", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
