"""What the Python benchmarks share: a private Xvfb and a process's CPU time."""
import os
import subprocess


def start_xvfb(size):
    """Starts Xvfb with a WIDTHxHEIGHT screen; returns the process and its display name."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = os.read(r, 16).decode().strip()
    os.close(r)
    return xvfb, f":{number}"


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9
