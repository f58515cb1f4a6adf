// The addon on a private desktop: Xvfb, openbox, and test windows whose
// titles, processes, positions and sizes the tests choose.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { addonPath, openWindow, require, startOpenbox, startXvfb, waitFor } from './desktop.mjs';

let xvfb, wm, addon;

before(async () => {
  xvfb = await startXvfb({ width: 1280, height: 800 });
  process.env.DISPLAY = xvfb.display;
  wm = await startOpenbox(xvfb);
  addon = require(addonPath);
});

after(async () => {
  await wm?.kill();
  await xvfb?.kill();
});

const sameFrame = (record, frame) =>
  record && record.x === frame.x && record.y === frame.y && record.width === frame.width && record.height === frame.height;

test('no window: getFocusedWindow gives null', () => {
  assert.equal(addon.getFocusedWindow(), null);
  assert.equal(addon.captureTargetWindow(), false);
  assert.equal(addon.requestScreenRecording(), true);
});

test('the active window as a record, with the title fallbacks', async (t) => {
  const cases = [
    { what: 'a UTF-8 title', args: ['--title', 'Grüße ✓ 窓'], title: 'Grüße ✓ 窓' },
    { what: 'an empty title stays empty', args: ['--title', ''], title: '' },
    { what: 'a Latin-1 WM_NAME', args: ['--latin1-title', 'Café crème'], title: 'Café crème' },
    { what: 'no title: the application name', args: ['--no-title', '--class', 'Sketchpad'], title: 'Sketchpad' },
    { what: 'no title and no name', args: ['--no-title', '--no-class'], title: 'Unknown' },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      const window = await openWindow(xvfb, { args: [...c.args, '--x', '200', '--y', '150', '--width', '320', '--height', '240'] });
      try {
        const record = addon.getFocusedWindow();
        assert.deepEqual(Object.keys(record), ['pid', 'title', 'x', 'y', 'width', 'height']);
        assert.equal(record.pid, window.pid);
        assert.equal(record.title, c.title);
        // The frame, decorations included, where the window manager put it.
        assert.deepEqual({ ...record, pid: 0, title: '' }, { pid: 0, title: '', ...(await window.frame()) });
        assert.ok(record.height > 240, 'the title bar counts');
        assert.deepEqual(addon.getFocusedWindow('ignored', 1), record);
      } finally {
        await window.close();
      }
    });
  }
});

test('moveWindow moves that process’s focused window, frontmost or not, and keeps its size', async () => {
  const back = await openWindow(xvfb, { args: ['--title', 'back', '--x', '50', '--y', '50'] });
  const front = await openWindow(xvfb, { args: ['--title', 'front', '--x', '600', '--y', '300'] });
  try {
    const before = addon.getFocusedWindow();
    assert.equal(before.pid, front.pid);
    assert.equal(addon.moveWindow(front.pid, 40, 60), true);
    const moved = await waitFor(() => {
      const record = addon.getFocusedWindow();
      return record?.x === 40 && record.y === 60 && record;
    }, 'the front window at 40, 60');
    assert.equal(moved.width, before.width);
    assert.equal(moved.height, before.height);

    const backBefore = await back.frame();
    assert.equal(addon.moveWindow(back.pid, 700, 420.4), true);
    await waitFor(async () => {
      const frame = await back.frame();
      return frame.x === 700 && frame.y === 420 && frame.width === backBefore.width && frame;
    }, 'the back window at 700, 420');
    assert.equal(addon.getFocusedWindow().pid, front.pid);  // still in front
  } finally {
    await back.close();
    await front.close();
  }
});

test('the captured window moves after another one has become active', async () => {
  const held = await openWindow(xvfb, { args: ['--title', 'held', '--x', '100', '--y', '100'] });
  assert.equal(addon.captureTargetWindow(), true);
  const other = await openWindow(xvfb, { args: ['--title', 'other', '--x', '500', '--y', '100'] });
  try {
    assert.equal(addon.getFocusedWindow().pid, other.pid);
    const otherBefore = await other.frame();
    assert.equal(addon.moveTargetWindow(300, 350), true);
    await waitFor(async () => {
      const frame = await held.frame();
      return frame.x === 300 && frame.y === 350;
    }, 'the held window at 300, 350');
    assert.deepEqual(await other.frame(), otherBefore);
    assert.equal(addon.moveTargetWindow(320, 370), true);  // still held: again
    await waitFor(async () => (await held.frame()).x === 320, 'the second move');
  } finally {
    addon.releaseTargetWindow();
    await held.close();
    await other.close();
  }
});

test('arguments: counts, types and extra ones', async () => {
  const window = await openWindow(xvfb, { args: ['--title', 'arguments'] });
  const pid = window.pid;
  try {
    assert.equal(addon.moveTargetWindow(100, 200), false, 'nothing held yet');
    assert.equal(addon.captureTargetWindow(), true);
    const cases = [
      ['moveTargetWindow', [], false],
      ['moveTargetWindow', [100], false],
      ['moveTargetWindow', ['100', 200], TypeError],
      ['moveTargetWindow', [undefined, 200], TypeError],
      ['moveTargetWindow', [100, null], TypeError],
      ['moveTargetWindow', [120, 130, 'extra'], true],
      ['moveWindow', [], false],
      ['moveWindow', [pid, 100], false],
      ['moveWindow', ['1', 1, 2], TypeError],
      ['moveWindow', [pid, 1, {}], TypeError],
      ['moveWindow', [pid + 2 ** 32, 140, 150], true], // the pid is read as a signed 32-bit integer
      ['moveWindow', [pid, 160, 170, 'extra'], true],
      ['moveWindow', [process.pid, 1, 2], false], // a process without windows
      ['moveWindow', [-1, 1, 2], false],
      ['requestScreenRecording', ['extra'], true],
      ['releaseTargetWindow', ['extra'], true],
      ['releaseTargetWindow', [], true],
      ['moveTargetWindow', [100, 200], false], // released
    ];
    for (const [name, args, expected] of cases) {
      const call = () => addon[name](...args);
      const what = `${name}(${args.map((a) => JSON.stringify(a)).join(', ')})`;
      if (expected === TypeError) {
        assert.throws(call, { name: 'TypeError', message: 'A number was expected' }, what);
      } else {
        assert.equal(call(), expected, what);
      }
    }
  } finally {
    await window.close();
  }
});

test('a held window that has closed gives false, and a new capture works', async () => {
  const window = await openWindow(xvfb, { args: ['--title', 'closing'] });
  assert.equal(addon.captureTargetWindow(), true);
  await window.close();
  assert.equal(addon.moveTargetWindow(10, 10), false);
  assert.equal(addon.moveTargetWindow(10, 10), false);
  const next = await openWindow(xvfb, { args: ['--title', 'next'] });
  try {
    assert.equal(addon.captureTargetWindow(), true);
    assert.equal(addon.moveTargetWindow(10, 20), true);
    await waitFor(async () => sameFrame({ ...(await next.frame()), x: 10, y: 20 }, await next.frame()), 'the move');
  } finally {
    addon.releaseTargetWindow();
    await next.close();
  }
});
