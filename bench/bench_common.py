"""What the Python benchmarks share: a private Xvfb and a process's CPU time."""
import os
import socket
import subprocess
import sys
import tempfile


def start_xvfb(size):
    """Starts Xvfb with a WIDTHxHEIGHT screen; returns the process and its display name.

    The server must answer on its socket before it is handed out: one that
    died at start-up (or lost its display to another) is replaced."""
    for attempt in range(3):
        r, w = os.pipe()
        errors = tempfile.TemporaryFile()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp",
                                 "-noreset"], pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=errors)
        os.close(w)
        number = os.read(r, 16).decode().strip()
        os.close(r)
        probe = socket.socket(socket.AF_UNIX)
        try:
            probe.connect(f"/tmp/.X11-unix/X{number}")
            return xvfb, f":{number}"
        except OSError:
            xvfb.kill()
            xvfb.wait()
            errors.seek(0)
            sys.stderr.write(f"Xvfb :{number} does not answer; starting another\n{errors.read().decode()[-500:]}")
        finally:
            probe.close()
    raise RuntimeError("no Xvfb could be started")


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9
