"""banner-tap benchmark: latency, throughput and idle cost against dbus-monitor
and a floor program, on a private session bus, in alternating turns."""
import os
import re
import select
import statistics
import subprocess
import sys
import tempfile
import time

from bench_common import cpu_seconds, read_line, start_xvfb

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
TAP = f"{BUILD}/banner-tap/banner-tap"
DAEMON = f"{BUILD}/banner-tap/test_notification_daemon"
SENDER = f"{BUILD}/bench/banner-tap-sender"
FLOOR = f"{BUILD}/bench/banner-tap-floor"
RULE = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"
TURNS = 3
LATENCY_CALLS = 1000
LATENCY_GAP_US = 2000
BURST = 20000
IDLE_SECONDS = 30

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
</busconfig>
"""


def start_bus():
    config = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
    config.write(BUS_CONFIG)
    config.close()
    r, w = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={config.name}", "--nofork", f"--print-address={w}"],
                           pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    address = read_line(r, "dbus-daemon")
    os.unlink(config.name)
    return bus, address


class Lines:
    """A child's standard output, line by line, each with the time it was read."""

    def __init__(self, process):
        self.process = process
        self.buffer = b""
        self.pending = []

    def next(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None, None
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            now = time.monotonic_ns()
            if not chunk:
                return None, None
            self.buffer += chunk
            *complete, self.buffer = self.buffer.split(b"\n")
            self.pending.extend((line.decode(errors="replace"), now) for line in complete)
        return self.pending.pop(0)


STAMP = re.compile(r't(\d{6,})')


class Tool:
    def __init__(self, name, args, ready):
        self.name, self.args, self.ready = name, args, ready

    def start(self, env):
        process = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        lines = Lines(process)
        line, _ = lines.next()
        if line is None or not self.ready(line):
            raise RuntimeError(f"{self.name} did not start: {line!r}")
        return process, lines


def tools(address):
    return [
        Tool("banner-tap", [TAP], lambda line: '"ready"' in line),
        Tool("dbus-monitor", ["dbus-monitor", "--address", address, RULE], lambda line: True),
        Tool("floor", [FLOOR, address], lambda line: line == "ready"),
    ]


def stamps(lines, count, timeout=30.0):
    """Reads lines until `count` send stamps have been seen; returns (sent, read) pairs."""
    seen = []
    while len(seen) < count:
        line, at = lines.next(timeout)
        if line is None:
            raise RuntimeError(f"only {len(seen)} of {count} calls seen")
        found = STAMP.search(line)
        if found:
            seen.append((int(found.group(1)), at))
    return seen


def send(address, *args):
    return subprocess.Popen([SENDER, address, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def settle(address, lines):
    """One call seen end to end: the tool is watching."""
    sender = send(address, "paced", "1", "0")
    stamps(lines, 1)
    sender.wait()


def run_turn(tool, address, env):
    process, lines = tool.start(env)
    try:
        settle(address, lines)
        sender = send(address, "paced", str(LATENCY_CALLS), str(LATENCY_GAP_US))
        seen = stamps(lines, LATENCY_CALLS)
        sender.wait()
        latencies = sorted((read - sent) / 1e6 for sent, read in seen)

        sender = send(address, "burst", str(BURST))
        seen = stamps(lines, BURST, timeout=120.0)
        sender.wait()
        send_seconds = float(sender.stderr.read().decode().strip() or "nan")
        first_sent = min(sent for sent, _ in seen)
        last_read = max(read for _, read in seen)
        rate = BURST / ((last_read - first_sent) / 1e9)
        return {
            "median": statistics.median(latencies),
            "p99": latencies[int(len(latencies) * 0.99) - 1],
            "rate": rate,
            "bus_rate": BURST / send_seconds,
        }
    finally:
        process.terminate()
        process.wait()


def wakeups(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for line in open(f"/proc/{pid}/task/{task}/status"):
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def main():
    bus, address = start_bus()
    xvfb, display = start_xvfb("640x480")
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=display)
    daemon = subprocess.Popen([DAEMON], stdout=subprocess.PIPE, env=env)
    try:
        if daemon.stdout.readline().strip() != b"ready":
            raise RuntimeError("the notification daemon did not start")

        print(f"latency over {LATENCY_CALLS} calls, one every {LATENCY_GAP_US} us; throughput on a burst of {BURST}")
        results = {tool.name: [] for tool in tools(address)}
        for turn in range(TURNS):
            for tool in tools(address):
                r = run_turn(tool, address, env)
                results[tool.name].append(r)
                print(f"  turn {turn + 1} {tool.name:13s} median {r['median']:.3f} ms  p99 {r['p99']:.3f} ms  "
                      f"burst {r['rate']:9.0f}/s  (sender put {r['bus_rate']:.0f}/s on the bus)")

        def med(name, key):
            return statistics.median(r[key] for r in results[name])

        print("medians of the turns (pace: the burst's line rate over the rate the sender put it on the bus):")
        for name in results:
            pace = statistics.median(r["rate"] / r["bus_rate"] for r in results[name])
            print(f"  {name:13s} latency median {med(name, 'median'):.3f} ms  p99 {med(name, 'p99'):.3f} ms  "
                  f"burst {med(name, 'rate'):.0f}/s  pace {pace:.2f}")
        print(f"  banner-tap / dbus-monitor: latency median {med('banner-tap', 'median') / med('dbus-monitor', 'median'):.2f}x, "
              f"p99 {med('banner-tap', 'p99') / med('dbus-monitor', 'p99'):.2f}x, "
              f"burst rate {med('banner-tap', 'rate') / med('dbus-monitor', 'rate'):.2f}x")
        print(f"  banner-tap / floor:        latency median {med('banner-tap', 'median') / med('floor', 'median'):.2f}x, "
              f"burst rate {med('banner-tap', 'rate') / med('floor', 'rate'):.2f}x")

        # Idle: both watching, nothing happening.
        idle = [(tool, *tool.start(env)) for tool in tools(address)[:2]]
        try:
            for _, _, lines in idle:
                settle(address, lines)
            before = {tool.name: (wakeups(p.pid), cpu_seconds(p.pid)) for tool, p, _ in idle}
            time.sleep(IDLE_SECONDS)
            print(f"idle for {IDLE_SECONDS} s (with a display and a notification daemon):")
            for tool, p, _ in idle:
                w0, c0 = before[tool.name]
                print(f"  {tool.name:13s} {wakeups(p.pid) - w0} wake-ups, "
                      f"{100 * (cpu_seconds(p.pid) - c0) / IDLE_SECONDS:.2f}% of a core")
        finally:
            for _, p, _ in idle:
                p.terminate()
                p.wait()
    finally:
        daemon.terminate()
        daemon.wait()
        xvfb.terminate()
        xvfb.wait()
        bus.terminate()
        bus.wait()


if __name__ == "__main__":
    main()
