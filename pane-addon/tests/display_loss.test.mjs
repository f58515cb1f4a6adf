// The window manager and the X server going away under the host: Node stays
// up, the functions answer null or false while there is no display, and work
// again once a server is back on the same display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  addonPath,
  openWindow,
  require,
  startOpenbox,
  startXvfb,
  startXvfbApart,
  waitFor,
} from './desktop.mjs';

test('killing the window manager, then the X server, and starting a server again', async () => {
  let xvfb = await startXvfbApart();
  const number = xvfb.number;
  process.env.DISPLAY = xvfb.display;
  const wm = await startOpenbox(xvfb);
  const addon = require(addonPath);
  const window = await openWindow(xvfb, { args: ['--title', 'survivor', '--x', '100', '--y', '100'] });
  assert.equal(addon.getFocusedWindow().pid, window.pid);
  assert.equal(addon.captureTargetWindow(), true);

  // Without a window manager a move configures the window itself.
  await wm.kill();
  assert.equal(addon.getFocusedWindow()?.pid, window.pid); // its last word stays on the root
  assert.equal(addon.moveTargetWindow(250, 260), true);
  await waitFor(async () => {
    const frame = await window.frame();
    return frame.x === 250 && frame.y === 260;
  }, 'the window at 250, 260');

  await xvfb.kill();
  assert.equal(addon.getFocusedWindow(), null);
  assert.equal(addon.moveTargetWindow(1, 2), false);
  assert.equal(addon.moveWindow(window.pid, 1, 2), false);
  assert.equal(addon.captureTargetWindow(), false);
  assert.equal(addon.requestScreenRecording(), false);

  xvfb = await startXvfb({ number });
  try {
    assert.equal(addon.requestScreenRecording(), true);
    assert.equal(addon.getFocusedWindow(), null); // a new server: no window manager, no window
    const wm2 = await startOpenbox(xvfb);
    const again = await openWindow(xvfb, { args: ['--title', 'again'] });
    assert.deepEqual(
      [addon.getFocusedWindow()?.pid, addon.getFocusedWindow()?.title],
      [again.pid, 'again'],
    );
    // The window held on the old server is gone with it, whatever the new
    // server's windows are called.
    assert.equal(addon.moveTargetWindow(5, 5), false);
    assert.equal(addon.releaseTargetWindow(), true);
    assert.equal(addon.captureTargetWindow(), true);
    assert.equal(addon.moveTargetWindow(5, 5), true);
    addon.releaseTargetWindow();
    await again.close();
    await wm2.kill();
  } finally {
    await xvfb.kill();
  }
});
