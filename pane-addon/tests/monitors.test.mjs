// Two monitors, the primary one on the right: the addon's positions are
// global coordinates, with the origin at the primary monitor's corner, as
// cursor-jump and pixel-probe use them.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { addonPath, openWindow, require, startOpenbox, startXvfb, waitFor } from './desktop.mjs';

let xvfb, wm, addon;

before(async () => {
  xvfb = await startXvfb({ width: 1920, height: 768 });
  process.env.DISPLAY = xvfb.display;
  execFileSync('xrandr', ['--setmonitor', 'LEFT', '960/254x768/203+0+0', 'screen'], { env: xvfb.env });
  execFileSync('xrandr', ['--setmonitor', '*MAIN', '960/254x768/203+960+0', 'none'], { env: xvfb.env });
  wm = await startOpenbox(xvfb);
  addon = require(addonPath);
});

after(async () => {
  await wm?.kill();
  await xvfb?.kill();
});

test('positions are relative to the primary monitor, both ways', async () => {
  const window = await openWindow(xvfb, { args: ['--title', 'left', '--x', '100', '--y', '120'] });
  try {
    const root = await window.frame();
    const record = addon.getFocusedWindow();
    assert.deepEqual([record.x, record.y], [root.x - 960, root.y]);
    assert.ok(record.x < 0, 'on the left monitor');

    assert.equal(addon.moveWindow(window.pid, 10, 20), true);
    await waitFor(async () => {
      const frame = await window.frame();
      return frame.x === 970 && frame.y === 20;
    }, 'the window on the primary monitor');
    await waitFor(() => addon.getFocusedWindow()?.x === 10, 'the record at 10');

    assert.equal(addon.captureTargetWindow(), true);
    assert.equal(addon.moveTargetWindow(-900, 30), true);
    await waitFor(async () => {
      const frame = await window.frame();
      return frame.x === 60 && frame.y === 30;
    }, 'the window back on the left monitor');
    addon.releaseTargetWindow();
  } finally {
    await window.close();
  }
});
