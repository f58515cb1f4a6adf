"""Benchmark of pixel-probe (see pixel_probe.sh)."""
import os, select, subprocess, sys, tempfile, time

from bench_common import cpu_seconds, floor_report, start_xvfb

build = sys.argv[1]
PROBE = os.path.join(build, "pixel-probe", "pixel-probe")
SAMPLE_FLOOR = os.path.join(build, "bench", "sample-floor")
SECONDS = 10


def sample(env, seconds, wrapper=()):
    child = subprocess.Popen([*wrapper, PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    fd = child.stdout.fileno()
    buffered = b""
    while b"\n" not in buffered:
        buffered += os.read(fd, 65536)
    child.stdin.write(b'{"cmd":"start"}\n')
    child.stdin.flush()
    while buffered.count(b"\n") < 2:  # the first frame
        buffered += os.read(fd, 65536)
    frames = buffered.count(b"\n") - 2
    pid = child.pid
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    while (left := seconds - (time.monotonic() - t0)) > 0:
        if select.select([fd], [], [], left)[0]:
            frames += os.read(fd, 1 << 20).count(b"\n")
    elapsed, cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
    child.stdin.write(b'{"cmd":"quit"}\n')
    child.stdin.flush()
    child.wait()
    return frames, elapsed, cpu


def sample_floor(env, seconds, *mode):
    """The bare sample's cost, its lines read as the sampler's are."""
    return floor_report([SAMPLE_FLOOR, "30", str(seconds), *mode], env)


xvfb, display = start_xvfb("1512x982")
env = dict(os.environ, DISPLAY=display)
try:
    frames, elapsed, cpu = sample(env, SECONDS)
    print(f"{frames / elapsed:.1f} frames a second; CPU {cpu / max(frames, 1) * 1e6:.0f} us a sample "
          f"(goal: under 150); {100 * cpu / elapsed:.2f}% of one core over {SECONDS} s (goal: under 1%)")
    # The same work done by a bare program (a timer, the two round trips and a
    # line, nothing else) is the floor any sampler stands on here.
    print(f"  here a bare program doing only a sample's two round trips and its line "
          f"uses {sample_floor(env, SECONDS)} us a sample")
    # Part of every sample is the machine's cost of waking a sleeping
    # process at all: a program that does nothing else shows it.
    print(f"  here a program that only wakes 30 times a second uses "
          f"{sample_floor(env, 5, '--wake-only')} us a wake")
    # Round trips: every reply the client waits for is one recvmsg on an X
    # connection. strace counts them between the first and the last frame
    # line, so start-up is left out.
    with tempfile.NamedTemporaryFile(suffix=".strace") as log:
        sample(env, 3, ["strace", "-f", "-qq", "-e", "trace=recvmsg,writev", "-o", log.name])
        lines = open(log.name).read().splitlines()
    frame_lines = [i for i, line in enumerate(lines) if 'writev(1, [{iov_base="{\\"s\\":1' in line]
    first, last = frame_lines[0], frame_lines[-1]
    replies = sum(1 for line in lines[first:last] if "recvmsg(" in line and "EAGAIN" not in line)
    print(f"replies read from the X server: {replies / (len(frame_lines) - 1):.2f} a sample (goal: at most 2)")
finally:
    xvfb.kill()
    xvfb.wait()
