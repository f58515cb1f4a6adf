// The host side of the helpers, as the Orvane host drives them: each helper is
// started as a child process and talked to over its command line, standard
// input and standard output. Prints a short transcript and leaves pictures in
// demo-out/.
//
//   node demo/demo.mjs [build-folder]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(root, process.argv[2] ?? 'build');
const out = path.join(root, 'demo-out');
const bin = (name) => path.join(build, name, name);
const pattern = path.join(build, 'bench', 'screen-churn');

function say(text) { process.stdout.write(`${text}\n`); }

// A private Xvfb when there is no display of the user's own.
async function ensureDisplay() {
  if (process.env.DISPLAY) return null;
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', () => reject(new Error('Xvfb did not start')));
  });
  process.env.DISPLAY = `:${number}`;
  say(`(no DISPLAY: started a private Xvfb on :${number}, 1280 x 800)`);
  return xvfb;
}

function run(name, args, env = process.env) {
  const result = spawnSync(bin(name), args, { encoding: 'utf8', env });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

function pointer() {
  const r = spawnSync('xdotool', ['getmouselocation', '--shell'], { encoding: 'utf8' });
  return `(${/X=(-?\d+)/.exec(r.stdout)?.[1]}, ${/Y=(-?\d+)/.exec(r.stdout)?.[1]})`;
}

// A resident helper: lines in, parsed lines out, read with a time-out.
class Helper {
  constructor(name, args = [], env = process.env) {
    this.child = spawn(bin(name), args, { stdio: ['pipe', 'pipe', 'inherit'], env });
    this.lines = [];
    this.waiting = null;
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.waiting?.();
    });
  }
  send(object) { this.child.stdin.write(`${JSON.stringify(object)}\n`); }
  async next(timeoutMs = 5000) {
    const deadline = Date.now() + timeoutMs;
    while (this.lines.length === 0) {
      if (Date.now() > deadline) throw new Error('no line in time');
      await new Promise((resolve) => {
        this.waiting = resolve;
        setTimeout(resolve, deadline - Date.now());
      });
    }
    const raw = this.lines.shift();
    const value = JSON.parse(raw);
    Object.defineProperty(value, 'raw', { value: raw });  // the line exactly as written
    return value;
  }
  async until(predicate, timeoutMs = 5000) {
    for (;;) {
      const line = await this.next(timeoutMs);
      if (predicate(line)) return line;
    }
  }
  async end() {
    this.child.stdin.end();
    await new Promise((resolve) => this.child.on('exit', resolve));
  }
}

// A PNG of RGBA pixels, each pixel drawn as a `zoom` x `zoom` square.
function png(width, height, rgba, zoom) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([length, body, sum]);
  };
  const W = width * zoom, H = height * zoom;
  const raw = Buffer.alloc((W * 4 + 1) * H);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const from = ((Math.floor(y / zoom) * width) + Math.floor(x / zoom)) * 4;
      rgba.copy(raw, y * (W * 4 + 1) + 1 + x * 4, from, from + 4);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(W, 0);
  header.writeUInt32BE(H, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

async function demoRegionStream() {
  say('\n== region-stream: a live, scaled picture of a screen region ==');
  const churn = spawn(pattern, ['3']);  // a screen that changes all the time
  const stream = new Helper('region-stream');
  say(`<- ${(await stream.next()).raw}`);
  const start = { cmd: 'start', targetWidth: 320, targetHeight: 200, fps: 30, sourceRect: { x: 0, y: 0, w: 960, h: 600 } };
  say(`-> ${JSON.stringify(start)}`);
  stream.send(start);
  let last = await stream.until((l) => l.event === 'frame');
  const t0 = Date.now();
  let frames = 1;
  while (Date.now() - t0 < 1000) {
    last = await stream.next();
    frames += 1;
  }
  stream.send({ cmd: 'quit' });
  await stream.end();
  churn.kill();
  const file = path.join(out, 'region-stream.jpg');
  fs.writeFileSync(file, Buffer.from(last.jpeg, 'base64'));
  say(`<- ${frames} frame lines in about a second ({"event":"frame","jpeg":"…","w":${last.w},"h":${last.h}})`);
  say(`   the last frame, ${last.w} x ${last.h}: ${path.relative(root, file)}`);
}

async function demoPixelProbe() {
  say('\n== pixel-probe: the colour under the pointer ==');
  const still = spawn(pattern, ['30', '--still']);  // a colour ramp to point at
  const probe = new Helper('pixel-probe');
  say(`<- ${(await probe.next()).raw}`);
  run('cursor-jump', ['100', '100']);
  probe.send({ cmd: 'start' });
  say('-> {"cmd":"start"}');
  let frame;
  for (const [x, y] of [[100, 100], [700, 150], [1100, 650], [400, 500]]) {
    run('cursor-jump', [String(x), String(y)]);
    frame = await probe.until((l) => l.s === 1 && l.x === x && l.y === y);
    say(`   pointer at (${x}, ${y}): ${frame.raw.slice(0, frame.raw.indexOf(',"px"'))},"px":"…"}`);
  }
  spawnSync('xdotool', ['click', '1']);
  say('   (a left click)');
  const pick = await probe.until((l) => l.hex && l.s === undefined);
  say(`<- ${pick.raw}`);
  probe.send({ cmd: 'quit' });
  await probe.end();
  still.kill();
  const file = path.join(out, 'pixel-probe-magnifier.png');
  fs.writeFileSync(file, png(frame.w, frame.h, Buffer.from(frame.px, 'base64'), 12));
  say(`   the last frame's ${frame.w} x ${frame.h} pixels, 12 times larger: ${path.relative(root, file)}`);
}

async function demoSettingsRelay() {
  say('\n== settings-relay: settings in the user\'s key-value store ==');
  const env = { ...process.env, XDG_DATA_HOME: fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-demo-')) };
  const relay = new Helper('settings-relay', [], env);
  for (const command of [
    { cmd: 'write', data: { theme: 'dark', fontSize: 14, panes: ['mail', 'chat'] }, version: '1', deviceName: 'Desk' },
    { cmd: 'read' },
    { cmd: 'observe' },
  ]) {
    relay.send(command);
    say(`-> ${JSON.stringify(command)}`);
    say(`<- ${(await relay.next()).raw}`);
  }
  const writer = spawnSync(bin('settings-relay'), [], {
    env, encoding: 'utf8',
    input: `${JSON.stringify({ cmd: 'write', data: { theme: 'light' }, version: '2', deviceName: 'Laptop' })}\n`,
  });
  say(`   another process writes version 2 and gets ${writer.stdout.trim()}`);
  say(`<- (the observer) ${(await relay.next()).raw}`);
  relay.child.kill();
  fs.rmSync(env.XDG_DATA_HOME, { recursive: true, force: true });
}

// A private session bus for the demo: no services are started on demand, so
// only the demo's own notification daemon owns the name.
async function startSessionBus() {
  const config = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-bus-')), 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=3'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon did not start')));
  });
  return { bus, address, config };
}

async function demoBannerTap(privateDisplay) {
  say('\n== banner-tap: notification banners and application activations ==');
  const { bus, address, config } = await startSessionBus();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const children = [];
  try {
    const tap = new Helper('banner-tap', [], env);
    say(`<- ${(await tap.next()).raw}`);
    say(`<- ${(await tap.next()).raw}`);
    say('   (a notification daemon starts on the session bus)');
    const daemon = spawn(path.join(build, 'banner-tap', 'test_notification_daemon'), [], { env, stdio: 'ignore' });
    children.push(daemon);
    say(`<- ${(await tap.next(5000)).raw}`);
    for (const args of [['-a', 'Mail', 'New message', 'From <b>Ann</b> &amp; <i>Bob</i>: <a href="https://x.test">lunch?</a>'],
      ['-a', 'Calendar', 'Stand-up in 5 minutes']]) {
      spawnSync('notify-send', args, { env });
      say(`$ notify-send ${args.map((a) => JSON.stringify(a)).join(' ')}`);
      say(`<- ${(await tap.next()).raw}`);
    }
    if (privateDisplay) {
      // A window manager and a window on the demo's own display.
      children.push(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }));
      children.push(spawn('xmessage', ['-center', 'Orvane demo window'], { env, stdio: 'ignore' }));
      const id = spawnSync('xdotool', ['search', '--sync', '--class', 'Xmessage'], { encoding: 'utf8', env })
        .stdout.trim().split('\n')[0];
      // Until the window manager has come up, it refuses the request.
      for (let tries = 0; tries < 50; tries++) {
        if (spawnSync('xdotool', ['windowactivate', '--sync', id], { env, stdio: 'ignore' }).status === 0) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
      say('   (the xmessage window becomes the active one)');
      say(`<- ${(await tap.until((l) => l.event === 'app_activated')).raw}`);
    } else {
      say('   (activations are shown on a private display only: run without DISPLAY)');
    }
    tap.child.kill();
  } finally {
    for (const child of children) child.kill();
    bus.kill();
    fs.rmSync(path.dirname(config), { recursive: true, force: true });
  }
}

// The addon is loaded into this process, as the host loads it. On the private
// Xvfb a window manager and a window are started for it to look at.
async function demoPaneAddon(privateDisplay) {
  say('\n== pane-addon: the focused window, held and moved ==');
  const started = [];
  const lineFrom = (child, wanted) => new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (line.startsWith(wanted)) resolve(line);
    });
  });
  if (privateDisplay) {
    const wm = spawn('openbox', ['--replace', '--sm-disable', '--startup', 'echo ready'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    started.push(wm);
    await lineFrom(wm, 'ready');
    const window = spawn(path.join(build, 'pane-addon', 'tests', 'pane-test-window'),
      ['--title', 'Demo window', '--x', '200', '--y', '150'], { stdio: ['pipe', 'pipe', 'inherit'] });
    started.push(window);
    await lineFrom(window, 'active');
  }
  try {
    const pane = createRequire(import.meta.url)(path.join(build, 'pane-addon'));
    say(`getFocusedWindow() -> ${JSON.stringify(pane.getFocusedWindow())}`);
    say(`captureTargetWindow() -> ${pane.captureTargetWindow()}`);
    say(`moveTargetWindow(40, 60) -> ${pane.moveTargetWindow(40, 60)}`);
    for (let i = 0; i < 200 && pane.getFocusedWindow()?.x !== 40; ++i) await new Promise((r) => setTimeout(r, 5));
    say(`getFocusedWindow() -> ${JSON.stringify(pane.getFocusedWindow())}  (the window manager has moved it)`);
    say(`releaseTargetWindow() -> ${pane.releaseTargetWindow()}`);
    say(`requestScreenRecording() -> ${pane.requestScreenRecording()}`);
  } finally {
    for (const child of started.reverse()) child.kill();
  }
}

async function main() {
  fs.mkdirSync(out, { recursive: true });
  const xvfb = await ensureDisplay();
  try {
    say('\n== cursor-jump: move the pointer ==');
    for (const args of [['100', '200'], ['640.5', '399.4'], ['1e9', '-5'], ['12px', '3']]) {
      const r = run('cursor-jump', args);
      const outcome = r.status === 0 ? `pointer now at ${pointer()}` : `usage error: ${r.err.trim()}`;
      say(`$ cursor-jump ${args.join(' ')}  -> status ${r.status}, ${outcome}`);
    }

    say('\n== tile-counts: Dock badges ==');
    for (const args of [['Mail', 'Messages'], []]) {
      const r = run('tile-counts', args);
      say(`$ tile-counts ${args.join(' ')}  -> ${r.out.trim()}  (status ${r.status}; Linux has no Dock)`);
    }

    await demoRegionStream();
    await demoPixelProbe();
    await demoSettingsRelay();
    await demoBannerTap(xvfb !== null);
    await demoPaneAddon(xvfb !== null);
  } finally {
    xvfb?.kill();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
