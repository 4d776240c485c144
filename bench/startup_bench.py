#!/usr/bin/env python3
"""End-to-end start-up benchmark of the daemon against the default emulated chassis.

Measures the time from process start to the end of the sub-card wait (progress 89: the daemon
found and brought up every card of tests/chassis/default-chassis.json) and to start-up
progress 100, without debug mode, with an empty ./data/ and with a filled one; then the
resident memory and CPU use of the idle daemon while its slot poll, query thread and card
links keep running. The chassis's own CPU is reported beside it. With --debug the daemon starts with -d, so start-up
does not wait for the cards' first complete scan.
Usage: bench/startup_bench.py [--runs N] [--idle SECONDS] [--debug]   (MW_BUILD_DIR as for the
tests)
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from daemon_tree import SOURCE_DIR, Daemon  # noqa: E402

CHASSIS = os.path.join(SOURCE_DIR, "tests", "chassis", "default-chassis.json")

PROGRESS_100 = "Device init status rate(100)"
# The sub-card wait is over: every card of the chassis was found and brought online.
CARDS_FOUND = "Device init status rate(89)"


def fill(d):
    """A state tree as a busy unit has it: every input and output, screens, presets, slots."""
    def put(rel, text="{}"):
        path = d.data(rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    for i in range(160):
        put("Input/input%d/input.json" % i)
    for o in range(80):
        put("Output/output%d.json" % o)
    for s in range(61):
        put("Device/deviceSlot%d.json" % s)
    for n in range(16):
        put("ScreenList/Screen%d/screen.json" % n)
        put("preset/Screen%d/PresetList.json" % n)
        put("BKGList/bkg%d.json" % n)
    put("Device/device.json", '{"deviceId": 0}')


def time_to_100(filled, args):
    d = Daemon(chassis=CHASSIS)
    try:
        if filled:
            fill(d)
        d.start_chassis()
        start = time.monotonic()
        d.start(*args)
        cards_found = None
        while True:
            log = d.log()
            now = time.monotonic()
            if cards_found is None and CARDS_FOUND in log:
                cards_found = now - start
            if PROGRESS_100 in log:
                return cards_found, now - start
            if not d.running():
                raise RuntimeError("daemon ended:\n" + log)
            if now - start > 60:
                raise RuntimeError("no progress 100 within 60 s")
            time.sleep(0.002)
    finally:
        d.cleanup()


def idle_use(seconds, args):
    d = Daemon(chassis=CHASSIS)
    try:
        fill(d)
        d.start(*args)
        if not d.wait_for(PROGRESS_100):
            raise RuntimeError("no progress 100:\n" + d.log())
        time.sleep(1.0)
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu(pid):
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks
        cpid = d.chassis.proc.pid
        c0, h0, t0 = cpu(d.proc.pid), cpu(cpid), time.monotonic()
        time.sleep(seconds)
        c1, h1, t1 = cpu(d.proc.pid), cpu(cpid), time.monotonic()
        with open("/proc/%d/status" % d.proc.pid) as f:
            rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
        with open("/proc/%d/status" % d.proc.pid) as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        return 100.0 * (c1 - c0) / (t1 - t0), rss, threads, 100.0 * (h1 - h0) / (t1 - t0)
    finally:
        d.cleanup()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=10.0)
    ap.add_argument("--debug", action="store_true", help="start the daemon with -d")
    args = ap.parse_args()
    daemon_args = ["-d"] if args.debug else []
    if args.debug:
        print("debug mode (-d)")
    for filled in (False, True):
        runs = [time_to_100(filled, daemon_args) for _ in range(args.runs)]
        # In debug mode there is no sub-card wait to end.
        for name, times in (("every card online", [r[0] for r in runs if r[0] is not None]),
                            ("progress 100", [r[1] for r in runs])):
            if times:
                print("start to %-18s %-6s data: median %.3f s, min %.3f s, max %.3f s (%d runs)"
                      % (name + ",", "filled" if filled else "empty", statistics.median(times),
                         min(times), max(times), len(times)))
    cpu, rss, threads, chassis_cpu = idle_use(args.idle, daemon_args)
    print("idle: CPU %.2f %% over %.0f s, resident memory %d KiB, %d threads "
          "(emulated chassis: CPU %.2f %%)" % (cpu, args.idle, rss, threads, chassis_cpu))


if __name__ == "__main__":
    main()
