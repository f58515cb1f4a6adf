// The host calls the module for as long as it runs: a million calls of each
// function must leave the process's resident memory where it was.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { addonPath, openWindow, require, startOpenbox, startXvfb } from './desktop.mjs';

const CALLS = 1_000_000;
const WARM_UP = 20_000;
// The smallest block that malloc hands out takes 32 bytes: one left behind a
// call would show as 32 MB. What moves below this bound is the JavaScript
// heap's and the allocator's own slack.
const ALLOWED_GROWTH_KB = 8192;

let xvfb, wm, window, addon;

before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 800 });
  process.env.DISPLAY = xvfb.display;
  wm = await startOpenbox(xvfb);
  window = await openWindow(xvfb, { args: ['--title', 'leak check'] });
  addon = require(addonPath);
});

after(async () => {
  await window?.close();
  await wm?.kill();
  await xvfb?.kill();
});

function residentKb() {
  globalThis.gc();
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]);
}

const calls = {
  getFocusedWindow: () => addon.getFocusedWindow(),
  captureTargetWindow: () => addon.captureTargetWindow(),
  moveTargetWindow: (i) => addon.moveTargetWindow(200 + (i & 1), 150),
  releaseTargetWindow: () => addon.releaseTargetWindow(),
  moveWindow: (i) => addon.moveWindow(window.pid, 200 + (i & 1), 150),
  requestScreenRecording: () => addon.requestScreenRecording(),
};

for (const [name, call] of Object.entries(calls)) {
  test(`${name}: a million calls, memory flat`, () => {
    if (name === 'moveTargetWindow') assert.equal(addon.captureTargetWindow(), true);
    assert.ok(call(0) !== null, 'the call works');
    for (let i = 0; i < WARM_UP; ++i) call(i);
    const before = residentKb();
    for (let i = 0; i < CALLS; ++i) call(i);
    const growth = residentKb() - before;
    console.log(`${name}: resident memory grew by ${growth} kB over ${CALLS} calls`);
    assert.ok(growth < ALLOWED_GROWTH_KB, `grew by ${growth} kB`);
  });
}
