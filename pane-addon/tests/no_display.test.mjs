// Without a display nothing throws: every function answers as for any other
// platform failure. (A process of its own: the module opens its connection on
// first use and keeps it.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addonPath, require } from './desktop.mjs';

test('without a display: null and false, never an exception', () => {
  delete process.env.DISPLAY;
  const addon = require(addonPath);
  assert.equal(addon.getFocusedWindow(), null);
  assert.equal(addon.captureTargetWindow(), false);
  assert.equal(addon.moveTargetWindow(1, 2), false);
  assert.equal(addon.moveWindow(process.pid, 1, 2), false);
  assert.equal(addon.releaseTargetWindow(), true);
  assert.equal(addon.requestScreenRecording(), false);
});
