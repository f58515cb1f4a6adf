"""Soak: every resident program at full rate for a given time, its resident
memory, descriptors and threads sampled as it goes; fails when a figure grows.

    python3 bench/soak.py BUILD [MINUTES]

What runs, all at once, on a private Xvfb and session bus:
  region-stream  streaming a screen that changes all the time (screen-churn)
  pixel-probe    sampling under the pointer
  banner-tap     watching a notification every 10 ms
  settings-relay one writer writing every 10 ms, one observer reporting each
  pane-addon     Node calling getFocusedWindow in a loop (over openbox)

Samples every minute (every few seconds for short runs). The first sample,
taken once everything has warmed up, is the baseline; the run fails when a
later sample exceeds it by more than the tolerances below, when a program
ends, or when a program stops producing lines between two samples.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in bench/
from banner_tap import start_bus  # noqa: E402
from bench_common import start_xvfb  # noqa: E402

# Growth allowed over the baseline: memory by a fraction plus a constant
# (allocators keep some slack), descriptors and threads hardly at all.
RSS_FRACTION = 0.10
RSS_SLACK_KB = 2048
FD_SLACK = 2
THREAD_SLACK = 2

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
MINUTES = float(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("SOAK_MINUTES", "30"))
SECONDS = MINUTES * 60
INTERVAL = 60.0 if SECONDS >= 20 * 60 else max(2.0, SECONDS / 30)
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

ADDON_LOOP = r"""
const addon = require(process.env.PANE_ADDON);
let calls = 0;
function batch() {
  for (let i = 0; i < 200; ++i) { addon.getFocusedWindow(); ++calls; }
  setImmediate(batch);
}
setInterval(() => process.stdout.write(`calls ${calls}\n`), 500);
batch();
"""


class Program:
    """A started program whose output lines are read and counted as they come."""

    def __init__(self, name, args, env, stdin=False):
        self.name = name
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.lines = 0
        self.first = threading.Event()
        self.first_line = None
        self.last_line = b""
        self.replies = threading.Semaphore(0)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if self.first_line is None:
                self.first_line = line
                self.first.set()
            self.last_line = line
            self.lines += 1
            self.replies.release()
        self.first.set()

    def send(self, command):
        self.process.stdin.write(json.dumps(command).encode() + b"\n")
        self.process.stdin.flush()

    def wait_first(self, timeout=30):
        if not self.first.wait(timeout) or self.first_line is None:
            raise RuntimeError(f"{self.name} wrote nothing")
        return self.first_line

    def sample(self):
        pid = self.process.pid
        status = {}
        with open(f"/proc/{pid}/status") as lines:
            for line in lines:
                key, _, value = line.partition(":")
                status[key] = value.split()
        return {"rss": int(status["VmRSS"][0]), "fds": len(os.listdir(f"/proc/{pid}/fd")),
                "threads": int(status["Threads"][0]), "lines": self.lines}

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def settings_writer(writer, stop):
    """A write every 10 ms, each answered before the next."""
    i = 0
    next_at = time.monotonic()
    while not stop.is_set():
        writer.send({"cmd": "write", "data": {"theme": "dark", "n": i, "list": list(range(i % 50))},
                     "version": str(i), "deviceName": "soak"})
        if not writer.replies.acquire(timeout=30):
            raise RuntimeError("settings-relay stopped answering")
        i += 1
        next_at += 0.01
        time.sleep(max(0.0, next_at - time.monotonic()))


def main():
    home = tempfile.mkdtemp(prefix="soak-")
    xvfb, display = start_xvfb("1280x800")
    bus, address = start_bus()
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address, XDG_DATA_HOME=home,
               PANE_ADDON=f"{BUILD}/pane-addon/pane_addon.node")
    helpers, programs = [], []
    stop = threading.Event()
    failures = []
    try:
        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        churn = subprocess.Popen([f"{BUILD}/bench/screen-churn", str(SECONDS + 120)], env=env)
        daemon = subprocess.Popen([f"{BUILD}/banner-tap/test_notification_daemon"], stdout=subprocess.PIPE,
                                  env=env)
        helpers += [openbox, churn, daemon]
        if daemon.stdout.readline().strip() != b"ready":
            raise RuntimeError("the notification daemon did not start")

        stream = Program("region-stream", [f"{BUILD}/region-stream/region-stream"], env, stdin=True)
        stream.wait_first()
        stream.send({"cmd": "start", "targetWidth": 300, "targetHeight": 194, "fps": 60})
        probe = Program("pixel-probe", [f"{BUILD}/pixel-probe/pixel-probe"], env, stdin=True)
        probe.wait_first()
        probe.send({"cmd": "start"})
        tap = Program("banner-tap", [f"{BUILD}/banner-tap/banner-tap"], env)
        tap.wait_first()
        # One call every 10 ms for the whole run, each answered before the next.
        sender = subprocess.Popen([f"{BUILD}/bench/banner-tap-sender", address, "paced",
                                   str(int((SECONDS + 120) * 100)), "10000"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        helpers.append(sender)
        observer = Program("relay observer", [f"{BUILD}/settings-relay/settings-relay", "observe"], env)
        observer.wait_first()
        writer = Program("relay writer", [f"{BUILD}/settings-relay/settings-relay"], env, stdin=True)
        writing = threading.Thread(target=lambda: settings_writer(writer, stop), daemon=True)
        writing.start()
        addon = Program("pane-addon (node)", ["node", "-e", ADDON_LOOP], env)
        addon.wait_first()
        programs = [stream, probe, tap, observer, writer, addon]

        print(f"soak: {MINUTES:g} minutes, a sample every {INTERVAL:g} s; tolerance over the first sample: "
              f"memory +{RSS_FRACTION:.0%} + {RSS_SLACK_KB // 1024} MiB, descriptors +{FD_SLACK}, "
              f"threads +{THREAD_SLACK}")
        header = "  time " + "".join(f"| {p.name:^30s}" for p in programs)
        print(header)
        print("       " + "| RSS MiB  fds thr    lines/s   " * len(programs))
        start = time.monotonic()
        rows = []
        previous = None
        while True:
            time.sleep(INTERVAL)
            now = time.monotonic() - start
            for p in programs:
                if p.process.poll() is not None:
                    raise RuntimeError(f"{p.name} ended with status {p.process.returncode}")
            row = [p.sample() for p in programs]
            cells = []
            for i, s in enumerate(row):
                rate = (s["lines"] - previous[i]["lines"]) / INTERVAL if previous else s["lines"] / now
                if previous and s["lines"] == previous[i]["lines"]:
                    failures.append(f"{programs[i].name} wrote nothing between {now - INTERVAL:.0f} s and {now:.0f} s")
                cells.append(f"| {s['rss'] / 1024:7.1f} {s['fds']:4d} {s['threads']:3d} {rate:10.1f}   ")
            print(f"{now:6.0f} " + "".join(cells), flush=True)
            rows.append(row)
            previous = row
            if now >= SECONDS:
                break
        stop.set()

        base, last = rows[0], rows[-1]
        print("growth from the first sample to the last:")
        for i, p in enumerate(programs):
            rss_limit = base[i]["rss"] * (1 + RSS_FRACTION) + RSS_SLACK_KB
            peak = max(r[i]["rss"] for r in rows[1:]) if len(rows) > 1 else base[i]["rss"]
            print(f"  {p.name:20s} memory {base[i]['rss'] / 1024:.1f} -> {last[i]['rss'] / 1024:.1f} MiB "
                  f"(peak {peak / 1024:.1f}, limit {rss_limit / 1024:.1f}); descriptors {base[i]['fds']} -> "
                  f"{last[i]['fds']}; threads {base[i]['threads']} -> {last[i]['threads']}; "
                  f"{last[i]['lines']} lines")
            for r in rows[1:]:
                s = r[i]
                if s["rss"] > rss_limit:
                    failures.append(f"{p.name}: memory {s['rss']} kB over {rss_limit:.0f} kB")
                    break
                if s["fds"] > base[i]["fds"] + FD_SLACK:
                    failures.append(f"{p.name}: {s['fds']} descriptors, {base[i]['fds']} at first")
                    break
                if s["threads"] > base[i]["threads"] + THREAD_SLACK:
                    failures.append(f"{p.name}: {s['threads']} threads, {base[i]['threads']} at first")
                    break
        calls = int(addon.last_line.split()[1])
        print(f"  pane-addon: {calls} getFocusedWindow calls, {calls / SECONDS:.0f} a second")
    finally:
        stop.set()
        for p in programs:
            p.stop()
        for h in helpers:
            h.kill()
            h.wait()
        bus.kill()
        bus.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print("SOAK FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("soak passed: every figure flat")
    return 0


if __name__ == "__main__":
    sys.exit(main())
