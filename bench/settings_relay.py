"""Benchmark of settings-relay (see settings_relay.sh)."""
import json, os, statistics, subprocess, sys, tempfile, time

build = sys.argv[1]
RELAY = os.path.join(build, "settings-relay", "settings-relay")
home = tempfile.mkdtemp(prefix="settings-bench-", dir=os.path.dirname(os.path.abspath(build)))
env = dict(os.environ, XDG_DATA_HOME=home)


def fsync_cost(runs=1000, append=False):
    """One 4 KiB write and its sync: in place (fsync), or appended (fdatasync, as a log grows)."""
    path = os.path.join(home, "fsync-probe")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    t0 = time.perf_counter()
    for i in range(runs):
        os.pwrite(fd, b"x" * 4096, i * 4096 if append else 0)
        (os.fdatasync if append else os.fsync)(fd)
    cost = (time.perf_counter() - t0) / runs
    os.close(fd)
    os.unlink(path)
    return cost


def throughput(lines, count):
    child = subprocess.Popen([RELAY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    payload = b"".join(lines[i % len(lines)] for i in range(count))
    t0 = time.perf_counter()
    out, _ = child.communicate(payload)
    elapsed = time.perf_counter() - t0
    assert out.count(b"\n") == count, out[:200]
    return count / elapsed


def latency(samples=60):
    observer = subprocess.Popen([RELAY, "observe"], stdout=subprocess.PIPE, env=env)
    observer.stdout.readline()
    writer = subprocess.Popen([RELAY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    delays = []
    for i in range(samples):
        t0 = time.perf_counter()
        writer.stdin.write(json.dumps({"cmd": "write", "data": {"i": i}, "version": str(i)}).encode() + b"\n")
        writer.stdin.flush()
        assert writer.stdout.readline().strip() == b'{"ok":true}'
        committed = time.perf_counter()
        line = observer.stdout.readline()
        delays.append(time.perf_counter() - committed)
        assert b'"changed":true' in line
        time.sleep(0.02)
    writer.stdin.close()
    writer.wait()
    observer.kill()
    observer.wait()
    return delays


# The disk's speed drifts on a shared machine: the writes and the fsync they
# are held against are measured in turns, and each turn gives one ratio.
writes = [json.dumps({"cmd": "write", "data": {"theme": "dark", "n": i}, "version": str(i)}).encode() + b"\n"
          for i in range(100)]
turns = []
for _ in range(5):
    turns.append((fsync_cost(300), throughput(writes, 2000)))
fsync = statistics.median(cost for cost, _ in turns)
write_rate = statistics.median(rate for _, rate in turns)
ratios = sorted(rate * cost for cost, rate in turns)
append = fsync_cost(append=True)
read_rate = throughput([b'{"cmd":"read"}\n'], 100000)
delays = latency()
print(f"one fsync of 4 KiB on this disk: {fsync * 1e3:.3f} ms ({1 / fsync:.0f} a second); "
      f"appending 4 KiB and fdatasync: {append * 1e3:.3f} ms")
print(f"write: {write_rate:.0f} lines a second = {100 * statistics.median(ratios):.0f}% of one commit per fsync "
      f"(goal: 80%; the turns: {', '.join(f'{100 * r:.0f}%' for r in ratios)})")
print(f"read:  {read_rate:.0f} lines a second (goal: 50000)")
print(f"change latency, commit to change line: median {statistics.median(delays) * 1e3:.1f} ms, "
      f"max {max(delays) * 1e3:.1f} ms (goal: median under 50 ms)")
subprocess.run(["rm", "-rf", home])
