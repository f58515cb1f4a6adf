// The benchmark behind pane_addon.sh. Three alternating turns of each way;
// the median ratio and every turn are reported.
import { spawnSync, execFileSync } from 'node:child_process';
import { readFileSync, writeSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  addonPath,
  openWindow,
  require,
  startOpenbox,
  startXvfb,
  waitFor,
} from '../pane-addon/tests/desktop.mjs';

const TURNS = 3;
// The least work a focused-window query needs: two round trips, nothing else.
const floorPath = process.env.WINDOW_QUERY_FLOOR;
const SECONDS = 1;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Calls a second of `call`, run for about SECONDS.
function rate(call) {
  let calls = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(SECONDS * 1e9);
  let now = start;
  while (now < end) {
    for (let i = 0; i < 100; ++i) call(calls++);
    now = process.hrtime.bigint();
  }
  return calls / (Number(now - start) / 1e9);
}

function xdotoolRate() {
  let calls = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(SECONDS * 1e9);
  let now = start;
  while (now < end) {
    const run = spawnSync('xdotool', ['getactivewindow', 'getwindowgeometry', 'getwindowname'], {
      encoding: 'utf8',
    });
    if (run.status !== 0) throw new Error(`xdotool failed: ${run.stderr}`);
    ++calls;
    now = process.hrtime.bigint();
  }
  return calls / (Number(now - start) / 1e9);
}

// Round trips a call: XCB writes a call's requests, then waits for the replies
// in a poll() for input alone on its connection (a poll for output comes
// before each write; Node's own loop waits in epoll). strace counts the
// waits for input in a child that makes only these calls between two marks.
function roundTrips(fn, env) {
  const dir = mkdtempSync(join(tmpdir(), 'pane-addon-bench-'));
  const log = join(dir, 'strace');
  const calls = 1000;
  const script = `
    const fs = require('node:fs');
    const addon = require(${JSON.stringify(addonPath)});
    addon.getFocusedWindow();
    if (${JSON.stringify(fn)} === 'moveTargetWindow' && !addon.captureTargetWindow()) process.exit(3);
    for (let i = 0; i < 10; ++i) addon.${fn}(${fn === 'moveTargetWindow' ? '300 + (i % 2) * 10, 200' : ''});
    fs.writeSync(1, 'BEGIN\\n');
    for (let i = 0; i < ${calls}; ++i) addon.${fn}(${fn === 'moveTargetWindow' ? '300 + (i % 2) * 10, 200' : ''});
    fs.writeSync(1, 'END\\n');`;
  execFileSync('strace', ['-f', '-qq', '-e', 'trace=poll,write', '-o', log, process.execPath, '-e', script], {
    env,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const lines = readFileSync(log, 'utf8').split('\n');
  rmSync(dir, { recursive: true });
  const begin = lines.findIndex((l) => l.includes('write(1, "BEGIN'));
  const end = lines.findIndex((l) => l.includes('write(1, "END'));
  const waits = lines.slice(begin, end).filter((l) => l.includes(' poll(') && l.includes('events=POLLIN}')).length;
  return waits / calls;
}

const xvfb = await startXvfb({ width: 1280, height: 800 });
process.env.DISPLAY = xvfb.display;
const wm = await startOpenbox(xvfb);
const window = await openWindow(xvfb, { args: ['--title', 'benchmark window', '--x', '300', '--y', '200'] });
try {
  const addon = require(addonPath);
  if (!addon.getFocusedWindow()) throw new Error('no focused window to measure');
  // The first few thousand calls after the window appeared run several times
  // slower (the server and the window manager settling): left out.
  rate(() => addon.getFocusedWindow());
  const turns = [];
  for (let turn = 0; turn < TURNS; ++turn) {
    const focused = rate(() => addon.getFocusedWindow());
    addon.captureTargetWindow();
    const moves = rate((i) => addon.moveTargetWindow(300 + (i % 2) * 10, 200));
    // The window manager carries the moves out after the calls have returned:
    // a last move to a place of its own tells when it has caught up, so that
    // its backlog does not slow the next measurement.
    addon.moveTargetWindow(400, 300);
    await waitFor(async () => {
      const frame = await window.frame();
      return frame.x === 400 && frame.y === 300;
    }, 'the window manager to catch up', 120000);
    addon.releaseTargetWindow();
    const xdotool = xdotoolRate();
    const floor = Number(execFileSync(floorPath, { encoding: 'utf8' }));
    const single = Number(execFileSync(floorPath, ['--one'], { encoding: 'utf8' }));
    turns.push({ focused, moves, xdotool, floor, single });
  }
  const f = (n) => n.toFixed(0).padStart(7);
  console.log('turn  getFocusedWindow/s  moveTargetWindow/s  xdotool/s  floor: two round trips/s  one/s');
  turns.forEach((t, i) =>
    console.log(`${i + 1}    ${f(t.focused)}             ${f(t.moves)}             ${f(t.xdotool)}    ${f(t.floor)}               ${f(t.single)}`));
  const focusedRatio = median(turns.map((t) => t.focused / t.xdotool));
  const moveRatio = median(turns.map((t) => t.moves / t.xdotool));
  const floorShare = median(turns.map((t) => t.focused / t.floor));
  const singleShare = median(turns.map((t) => t.focused / t.single));
  console.log(`getFocusedWindow() is ${focusedRatio.toFixed(0)} times xdotool's calls a second (goal: at least 100)`);
  console.log(`moveTargetWindow() is ${moveRatio.toFixed(0)} times xdotool's calls a second (goal: at least 100)`);
  console.log(`getFocusedWindow() runs at ${(floorShare * 100).toFixed(0)} % of the bare two round trips' rate, ` +
    `${(singleShare * 100).toFixed(0)} % of a single round trip's`);
  const env = { ...process.env };
  console.log(`X round trips a call: getFocusedWindow ${roundTrips('getFocusedWindow', env).toFixed(2)}, ` +
    `moveTargetWindow ${roundTrips('moveTargetWindow', env).toFixed(2)} (goal: at most 3 each)`);
} finally {
  await window.close();
  await wm.kill();
  await xvfb.kill();
}
