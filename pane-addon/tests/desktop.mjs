// A private desktop for the addon's tests: Xvfb on a display number of its
// own, openbox as the window manager, and test windows in processes of their
// own (pane-test-window). Every wait is for a line or a state, with a time-out.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';

export const require = createRequire(import.meta.url);
export const addonPath = process.env.PANE_ADDON;
export const addonDir = process.env.PANE_ADDON_DIR;
const helperPath = process.env.PANE_TEST_WINDOW;
const scale = Number(process.env.TEST_TIMEOUT_SCALE || 1);

export function scaled(ms) {
  return ms * scale;
}

// The environment for the desktop's other programs: a sanitizer preloaded
// into Node for the module's sake is not theirs.
function desktopEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  delete env.LD_PRELOAD;
  return env;
}

// The lines that a child writes, awaited one by one.
class Lines {
  constructor(stream) {
    this.buffer = '';
    this.lines = [];
    this.waiters = [];
    this.ended = false;
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      this.buffer += chunk;
      let end;
      while ((end = this.buffer.indexOf('\n')) >= 0) {
        this.lines.push(this.buffer.slice(0, end));
        this.buffer = this.buffer.slice(end + 1);
      }
      this.wake();
    });
    stream.on('end', () => {
      this.ended = true;
      this.wake();
    });
  }
  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }
  // The first line not taken yet that satisfies `wanted`; other lines stay
  // for later calls.
  async next(wanted = () => true, ms = 10000) {
    const deadline = Date.now() + scaled(ms);
    for (;;) {
      const found = this.lines.findIndex(wanted);
      if (found >= 0) return this.lines.splice(found, 1)[0];
      if (this.ended) throw new Error('the output ended before the awaited line');
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`the awaited line did not come (had: ${JSON.stringify(this.lines)})`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));
}

// Waits until `check()` gives a truthy value and returns it; fails after the
// time-out. For states that no line announces (a window that the window
// manager has moved).
export async function waitFor(check, what, ms = 10000) {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Xvfb with -displayfd: it writes its display number once it accepts
// connections. `number` pins the display (to start a server again in a killed
// one's place).
export async function startXvfb({ width = 1280, height = 800, number } = {}) {
  const args = ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'];
  if (number !== undefined) args.unshift(`:${number}`);
  const child = spawn('Xvfb', args, { env: desktopEnv(), stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const lines = new Lines(child.stdio[3]);
  const line = await lines.next(() => true, 20000);
  const display = `:${line.trim()}`;
  return {
    display,
    number: Number(line.trim()),
    env: desktopEnv({ DISPLAY: display }),
    async kill() {
      child.kill('SIGTERM');
      await exited(child);
    },
  };
}

// For a test that kills its server and starts one again in its place: a
// display number far above the ones that -displayfd hands out, so that no
// other test's server takes it while ours is down (the next ones when it is
// taken already).
export async function startXvfbApart(options = {}) {
  const base = 3000 + (process.pid % 3000) * 3;
  for (let number = base; ; ++number) {
    try {
      return await startXvfb({ ...options, number });
    } catch (error) {
      if (number === base + 2) throw error;
    }
  }
}

// openbox runs its --startup command once it manages windows: a window mapped
// before then may be lost in its start-up.
export async function startOpenbox(xvfb) {
  const child = spawn('openbox', ['--sm-disable', '--startup', 'echo openbox-ready'], {
    env: xvfb.env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  await new Lines(child.stdout).next((l) => l === 'openbox-ready', 20000);
  return {
    child,
    async kill() {
      child.kill('SIGKILL');
      await exited(child);
    },
  };
}

// A test window in a process of its own. Resolves once the window is mapped
// and, unless `active: false`, once the window manager has made it active.
export async function openWindow(xvfb, { args = [], active = true } = {}) {
  const child = spawn(helperPath, args, { env: xvfb.env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = new Lines(child.stdout);
  const mapped = await lines.next((l) => l.startsWith('mapped '));
  const window = {
    pid: child.pid,
    id: Number(mapped.split(' ')[1]),
    async untilActive() {
      await lines.next((l) => l === 'active');
    },
    activate() {
      lines.lines = lines.lines.filter((l) => l !== 'active');
      child.stdin.write('activate\n');
      return window.untilActive();
    },
    // The frame in root coordinates, read by the helper with Xlib.
    async frame() {
      child.stdin.write('report\n');
      const [, x, y, width, height] = (await lines.next((l) => l.startsWith('frame '))).split(' ').map(Number);
      return { x, y, width, height };
    },
    async close() {
      child.stdin.end();
      await exited(child);
    },
  };
  if (active) await window.untilActive();
  return window;
}
