"""Benchmark of region-stream against ffmpeg x11grab (see region_stream.sh)."""
import contextlib, json, os, select, subprocess, sys, time

from bench_common import cpu_seconds, floor_report, start_xvfb

build = sys.argv[1]
REGION_STREAM = os.path.join(build, "region-stream", "region-stream")
CHURN = os.path.join(build, "bench", "screen-churn")
STREAM_FLOOR = os.path.join(build, "bench", "stream-floor")
SECONDS = 10  # the still screen
TURN_SECONDS = 4
TURNS = 3  # each program in turn, so that both see the same machine


@contextlib.contextmanager
def screen(env, churn, seconds):
    """The display for one turn: changing all the time, or still."""
    churner = subprocess.Popen([CHURN, str(seconds + 3)], env=env) if churn else None
    time.sleep(0.5)
    try:
        yield
    finally:
        if churner:
            churner.kill()
            churner.wait()


def ours(display, target, churn, seconds=TURN_SECONDS):
    env = dict(os.environ, DISPLAY=display)
    with screen(env, churn, seconds):
        child = subprocess.Popen([REGION_STREAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        assert child.stdout.readline().strip() == b'{"event":"ready"}'
        w, h = target
        child.stdin.write(json.dumps({"cmd": "start", "targetWidth": w, "targetHeight": h, "fps": 60}).encode() + b"\n")
        child.stdin.flush()
        fd = child.stdout.fileno()
        first = b""
        while b"\n" not in first:  # the first frame: the stream runs
            first += os.read(fd, 1 << 20)
        cpu0, t0, frames = cpu_seconds(child.pid), time.monotonic(), first.count(b"\n") - 1
        while (left := seconds - (time.monotonic() - t0)) > 0:
            # A still screen sends nothing: wait for lines only until the end.
            if not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            frames += chunk.count(b"\n")
        elapsed, cpu = time.monotonic() - t0, cpu_seconds(child.pid) - cpu0
        child.stdin.write(b'{"cmd":"quit"}\n')
        child.stdin.flush()
        child.wait()
        return frames / elapsed, cpu, frames


def ffmpeg(display, size, target, churn, seconds=TURN_SECONDS):
    env = dict(os.environ, DISPLAY=display)
    with screen(env, churn, seconds):
        w, h = target
        args = ["ffmpeg", "-loglevel", "error", "-nostats", "-f", "x11grab", "-draw_mouse", "1", "-framerate", "60",
                "-video_size", size, "-i", display, "-vf", f"scale={w}:{h}:flags=area", "-c:v", "mjpeg", "-q:v", "8",
                "-f", "image2pipe", "-"]
        child = subprocess.Popen(args, stdout=subprocess.PIPE, env=env)
        data = child.stdout.read(2)  # running
        cpu0, t0, frames, tail = cpu_seconds(child.pid), time.monotonic(), 0, b""
        while time.monotonic() - t0 < seconds:
            chunk = child.stdout.read1(1 << 20)
            if not chunk:
                break
            frames += (tail + chunk).count(b"\xff\xd8\xff")
            tail = chunk[-2:]
        elapsed, cpu = time.monotonic() - t0, cpu_seconds(child.pid) - cpu0
        child.kill()
        child.wait()
        return frames / elapsed, cpu, frames


def floor(display, target, seconds=TURN_SECONDS):
    """The bare pipeline's CPU a frame: grab, read the frame once, JPEG, Base64, a line."""
    env = dict(os.environ, DISPLAY=display)
    with screen(env, True, seconds):
        report = floor_report([STREAM_FLOOR, str(target[0]), str(target[1]), str(seconds)], env)
    total, reading = (float(field) / 1e6 for field in report.split())
    return total, reading


for size, target in [("1920x1080", (300, 194)), ("3840x2160", (1280, 720))]:
    xvfb, display = start_xvfb(size)
    try:
        turns = []
        for _ in range(TURNS):
            o_fps, o_cpu, o_frames = ours(display, target, True)
            f_fps, f_cpu, f_frames = ffmpeg(display, size, target, True)
            if not o_frames or not f_frames:
                sys.exit(f"{size}: no frames (region-stream {o_frames}, ffmpeg {f_frames}): the display failed")
            turns.append((o_fps, o_cpu / o_frames, f_fps, f_cpu / f_frames, *floor(display, target)))
        median = lambda values: sorted(values)[len(values) // 2]
        o_fps, o_per, f_fps, f_per, b_per, b_read = (median([t[i] for t in turns]) for i in range(6))
        ratios = [t[3] / t[1] for t in turns]
        floor_ratios = [t[3] / t[4] for t in turns]
        print(f"{size} -> {target[0]}x{target[1]}, screen changing, paced at 60 fps "
              f"(medians of {TURNS} turns of {TURN_SECONDS} s each):")
        print(f"  region-stream: {o_fps:6.1f} fps, {o_per * 1e3:6.2f} ms CPU per frame")
        print(f"  ffmpeg x11grab: {f_fps:6.1f} fps, {f_per * 1e3:6.2f} ms CPU per frame")
        print(f"  ratio: ffmpeg uses {median(ratios):.1f} times the CPU per frame "
              f"(turns: {', '.join(f'{r:.1f}' for r in ratios)}); frame rate {o_fps / f_fps:.2f} times ffmpeg's")
        # What no streamer can go below here: the grab, one read of the frame,
        # the JPEG and its line, with nothing else.
        print(f"  floor: a bare program that only grabs, reads the frame once and writes the JPEG line: "
              f"{b_per * 1e3:.2f} ms CPU per frame (of which reading the frame {b_read * 1e3:.2f} ms); ffmpeg uses {median(floor_ratios):.1f} times that "
              f"(turns: {', '.join(f'{r:.1f}' for r in floor_ratios)}), the most a streamer that reads every pixel can reach here; "
              f"region-stream uses {o_per / b_per:.2f} times the floor")
        if size == "1920x1080":
            s_fps, s_cpu, _ = ours(display, target, False, SECONDS)
            print(f"  static screen: region-stream used {100 * s_cpu / SECONDS:.2f}% of one core over {SECONDS} s")
    finally:
        xvfb.kill()
        xvfb.wait()
