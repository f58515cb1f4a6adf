"""What the Python benchmarks share: a private Xvfb and a process's CPU time."""
import os
import subprocess


def start_xvfb(size):
    """Starts Xvfb with a WIDTHxHEIGHT screen; returns the process and its display name."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    # The number and its line feed come in two writes: the pipe stays open for
    # both, or the server dies of the second.
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, f":{number.decode().strip()}"


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9
