"""Kills the console's push handling (push_kill_harness) with SIGKILL at random points while
payments are pushed, as often as asked. Like the message service, each start is given again
every payment not yet acknowledged, then two new ones; a last start without a kill takes what
is left. Counts the payments stored but never shown (must be none) and those shown twice (a
kill between the notice and the record may cause that).

Usage: kill_cycle.py <push_kill_harness> <cycles>"""

import collections
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

NEW_PER_CYCLE = 2
# The kill falls anywhere from the first push to well past the handling of all of them.
LONGEST_WAIT = 0.02


def payment(number):
    key = "k-%d" % number
    return key, ('{"Cmd":1,"MessageId":"%s","cTime":"2024-03-09 10:00:00","Msg":{"paytype":1,'
                 '"je":"1","post_order_no":"%s"}}' % (key, key))


def stored_ids(folder, password):
    query = "PRAGMA key = '%s';\nSELECT sGuid FROM TemBuff;\n" % password
    done = subprocess.run(["sqlcipher", "-batch", os.path.join(folder, "Buff.dat")], input=query,
                          capture_output=True, text=True, check=True)
    return [line for line in done.stdout.splitlines() if line and line != "ok"]


def run(harness, folder, deliveries, kill_after):
    """One start given the deliveries; killed after kill_after seconds, or let finish (None).
    The lines it wrote, whole."""
    proc = subprocess.Popen([harness, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if proc.stdout.readline() != b"ready\n":
            raise RuntimeError("the harness did not start")
        proc.stdin.write("".join(text + "\n" for _, text in deliveries).encode())
        proc.stdin.flush()
        if kill_after is None:
            proc.stdin.close()
        else:
            time.sleep(kill_after)
            proc.kill()
        out = proc.stdout.read().decode()
    finally:
        proc.kill()
        proc.wait()
    return [line for line in out.split("\n") if line]


def main():
    harness, cycles = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(os.environ.get("KILL_CYCLE_SEED", time.time_ns())))
    folder = tempfile.mkdtemp(prefix="vendrel-kill-")
    password = "kill-%d" % rng.randrange(10**9)
    try:
        with open(os.path.join(folder, "keys.ini"), "w") as keys:
            keys.write("[keys]\r\nstore=%s\r\n" % password)
        shown = collections.Counter()
        unacked = []
        pushed = 0
        for cycle in range(cycles + 1):
            last = cycle == cycles
            new = [] if last else [payment(pushed + i) for i in range(NEW_PER_CYCLE)]
            pushed += len(new)
            deliveries = unacked + new
            lines = run(harness, folder, deliveries, None if last else rng.uniform(0, LONGEST_WAIT))
            acked = {line[4:] for line in lines if line.startswith("ack ")}
            shown.update(line[6:] for line in lines if line.startswith("shown "))
            unacked = [d for d in deliveries if d[0] not in acked]
        stored = stored_ids(folder, password)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    never_shown = sorted(key for key in stored if shown[key] == 0)
    twice = sorted(key for key, count in shown.items() if count > 1)
    missing = sorted({key for key, _ in map(payment, range(pushed))} - set(stored))
    print("%d kills, %d payments: %d stored, %d stored but never shown, %d shown twice, "
          "%d not stored, %d left unacknowledged" % (cycles, pushed, len(stored), len(never_shown),
                                                      len(twice), len(missing), len(unacked)))
    if never_shown:
        print("stored but never shown:", " ".join(never_shown))
    return 1 if never_shown or missing or unacked else 0


if __name__ == "__main__":
    sys.exit(main())
