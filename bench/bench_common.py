"""What the Python benchmarks share: a private Xvfb, a process's CPU time and a
floor program's report."""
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
    return xvfb, f":{read_line(r, 'Xvfb')}"


def read_line(fd, program):
    """Reads one line that `program` announces itself with on `fd`, then closes it."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(f"{program} did not start")
        line += chunk
    os.close(fd)
    return line.decode().strip()


def cpu_seconds(pid):
    """CPU time of all the process's threads so far, to the nanosecond."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total / 1e9


def floor_report(args, env):
    """Runs a floor program, reading its standard output as the host reads a
    helper's, and returns what it reports on standard error."""
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    while os.read(child.stdout.fileno(), 1 << 20):
        pass
    child.wait()
    if child.returncode != 0:
        raise RuntimeError(f"{os.path.basename(args[0])} failed with status {child.returncode}")
    return child.stderr.read().decode().strip()
