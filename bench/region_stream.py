"""Benchmark of region-stream against ffmpeg x11grab (see region_stream.sh)."""
import contextlib, json, os, select, subprocess, sys, time

from bench_common import cpu_seconds, floor_report, start_xvfb

build = sys.argv[1]
REGION_STREAM = os.path.join(build, "region-stream", "region-stream")
CHURN = os.path.join(build, "bench", "screen-churn")
STREAM_FLOOR = os.path.join(build, "bench", "stream-floor")
SECONDS = 10  # the still screen
TURN_SECONDS = 4
TURNS = 5  # each program in turn, so that all see the same machine; five, as turns vary by 15%


@contextlib.contextmanager
def screen(env, mode, seconds):
    """The display for one turn: screen-churn in `mode` ("" for the whole
    screen changing, "--window", "--pointer" or "--still")."""
    churner = subprocess.Popen([CHURN, str(seconds + 3)] + ([mode] if mode else []), env=env)
    time.sleep(0.5)
    try:
        yield
    finally:
        churner.kill()
        churner.wait()


def ours(display, target, mode, seconds=TURN_SECONDS):
    env = dict(os.environ, DISPLAY=display)
    with screen(env, mode, seconds):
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


def ffmpeg(display, size, target, mode, seconds=TURN_SECONDS):
    env = dict(os.environ, DISPLAY=display)
    with screen(env, mode, seconds):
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


def changed_rows(target, mode):
    """The target rows that change on a screen where little does: those of
    screen-churn's window (3/8 to 5/8 of the height), or one row under the
    pointer."""
    h = target[1]
    return (3 * h // 8, (5 * h + 7) // 8) if mode == "--window" else (h // 2, h // 2)


def floor(display, target, mode="", seconds=TURN_SECONDS):
    """The bare pipeline's CPU a frame: grab, read the frame once, JPEG, Base64,
    a line; for a screen where little changes ("--window", "--pointer"), only
    one round trip for the pointer, the JPEG coded again where the screen
    changed, and the line."""
    env = dict(os.environ, DISPLAY=display)
    little = ["--little", *map(str, changed_rows(target, mode))] if mode else []
    with screen(env, mode, seconds):
        report = floor_report([STREAM_FLOOR, str(target[0]), str(target[1]), str(seconds)] + little, env)
    total, reading = (float(field) / 1e6 for field in report.split())
    return total, reading


SCREENS = [("whole screen changing", ""), ("a 1/16 window animating", "--window"),
           ("only the pointer moving", "--pointer")]
median = lambda values: sorted(values)[len(values) // 2]
turns_text = lambda values, form="{:.1f}": ", ".join(form.format(v) for v in values)

for size, target in [("1920x1080", (300, 194)), ("3840x2160", (1280, 720))]:
    xvfb, display = start_xvfb(size)
    try:
        # Per screen, per turn: (our fps, our CPU a frame, ffmpeg's fps, ffmpeg's CPU a frame).
        runs = {mode: [] for _, mode in SCREENS}
        floors = {mode: [] for _, mode in SCREENS}
        for _ in range(TURNS):
            for name, mode in SCREENS:
                o_fps, o_cpu, o_frames = ours(display, target, mode)
                f_fps, f_cpu, f_frames = ffmpeg(display, size, target, mode)
                if not o_frames or not f_frames:
                    sys.exit(f"{size}, {name}: no frames (region-stream {o_frames}, ffmpeg {f_frames}): the display failed")
                runs[mode].append((o_fps, o_cpu / o_frames, f_fps, f_cpu / f_frames))
                floors[mode].append(floor(display, target, mode))
        print(f"{size} -> {target[0]}x{target[1]}, paced at 60 fps (medians of {TURNS} turns of {TURN_SECONDS} s each):")
        print(f"  {'screen':26} {'region-stream':>22} {'ffmpeg x11grab':>22}  ffmpeg / region-stream (turns)")
        for name, mode in SCREENS:
            o_fps, o_per, f_fps, f_per = (median([t[i] for t in runs[mode]]) for i in range(4))
            ratios = [t[3] / t[1] for t in runs[mode]]
            print(f"  {name:26} {o_fps:5.1f} fps {o_per * 1e3:6.3f} ms {f_fps:5.1f} fps {f_per * 1e3:6.3f} ms"
                  f"  {median(ratios):6.1f}x ({turns_text(ratios)})")
        # What no streamer can go below here when the whole screen changes:
        # the grab, one read of the frame, the JPEG and its line.
        whole = runs[""]
        floor_ratios = [t[1] / f[0] for t, f in zip(whole, floors[""])]
        b_per, b_read = median([f[0] for f in floors[""]]), median([f[1] for f in floors[""]])
        print(f"  floor (whole screen changing): a bare program that only grabs, reads the frame once and writes "
              f"the JPEG line: {b_per * 1e3:.3f} ms CPU per frame (of which reading the frame {b_read * 1e3:.3f} ms); "
              f"region-stream uses {median(floor_ratios):.2f} times that (turns: {turns_text(floor_ratios, '{:.2f}')})")
        # Where little changes, a frame costs at least a round trip, the JPEG
        # of what changed and its line: the most any streamer can gain on
        # ffmpeg there.
        for name, mode in SCREENS[1:]:
            little = [f[0] for f in floors[mode]]
            best = [t[3] / f for t, f in zip(runs[mode], little)]
            ours_to_floor = [t[1] / f for t, f in zip(runs[mode], little)]
            print(f"  floor ({name}): a bare program that only asks for the pointer, codes the JPEG again where "
                  f"the screen changed and writes the line: "
                  f"{median(little) * 1e3:.3f} ms CPU per frame, {median(best):.1f} times less than ffmpeg "
                  f"(turns: {turns_text(best)}); region-stream uses {median(ours_to_floor):.2f} times that")
        pointer_ratios = [p[1] / w[1] for p, w in zip(runs["--pointer"], whole)]
        pointer_floor = [f[0] / w[1] for f, w in zip(floors["--pointer"], whole)]
        print(f"  only the pointer moving costs region-stream {median(pointer_ratios):.2f} times a frame of the "
              f"whole screen changing (turns: {turns_text(pointer_ratios, '{:.2f}')}); its floor alone is "
              f"{median(pointer_floor):.2f} times that frame")
        if size == "1920x1080":
            s_fps, s_cpu, _ = ours(display, target, "--still", SECONDS)
            print(f"  still screen: region-stream used {100 * s_cpu / SECONDS:.2f}% of one core over {SECONDS} s")
    finally:
        xvfb.kill()
        xvfb.wait()
