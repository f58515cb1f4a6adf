// The module as the host loads it: what it exports, to JavaScript and to the
// dynamic linker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { addonPath, addonDir, require } from './desktop.mjs';

const names = [
  'getFocusedWindow',
  'captureTargetWindow',
  'moveTargetWindow',
  'releaseTargetWindow',
  'moveWindow',
  'requestScreenRecording',
];

test('six functions, under exactly these names, in this order, without names of their own', () => {
  const addon = require(addonPath);
  assert.deepEqual(Object.keys(addon), names);
  for (const name of names) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, '', name);
  }
});

test('a second require, and a require of the folder, give the same module', () => {
  const addon = require(addonPath);
  assert.equal(require(addonPath), addon);
  assert.equal(require(addonDir), addon);
});

test('the module exports its two entry points and nothing else', () => {
  const symbols = execFileSync('nm', ['-D', '--defined-only', addonPath], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .map((line) => line.split(' ').pop())
    .sort();
  assert.deepEqual(symbols, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});
