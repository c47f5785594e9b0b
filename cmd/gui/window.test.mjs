// bvx-ipscanner end to end, through its automation build under Xvfb: the window
// with the page, the service's operations from page script, and an export saved to
// the Downloads folder. Nothing here scans.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from '../../gui/shell/testing/webdriver.mjs';

const binary = process.env.BVX_APP;
let app;

before(async () => {
  assert.ok(binary, 'BVX_APP names bvx-ipscanner-automation');
  app = await launch({ binary });
  await app.waitFor('return document.readyState === "complete" && !!window.bvx');
});

after(async () => {
  if (app) await app.close();
});

test('the window opens at 960x640 with the page from memory', async () => {
  const state = await app.execute(
      'return [window.innerWidth, window.innerHeight, location.href, !!document.getElementById("app")]');
  assert.deepEqual(state, [960, 640, 'bvx://app/index.html', true]);
});

test('every operation but Startup is bound, and the notices toggle', async () => {
  const names = await app.execute('return Object.keys(window.bvx.backend.App).sort()');
  assert.deepEqual(names, [
    'GetInterfaces', 'IsContinuous', 'IsNotifyingNewDevices', 'ResolveHostname', 'ResolveVendor',
    'ScanNetwork', 'SetNotifyNewDevices', 'StartContinuousScan', 'StopContinuousScan',
  ]);
});

test('page calls reach the service and settle with its results', async () => {
  const results = await app.execute(`
    const App = window.bvx.backend.App;
    const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: e, type: typeof e}));
    return Promise.all([
      settle(App.IsContinuous()),
      settle(App.ResolveVendor('00:03:93:00:00:01')),
      settle(App.ResolveVendor('not a mac')),
      settle(window.bvx._call('backend.App.NoSuchOperation', [])),
      settle(window.bvx._call('backend.App.Startup', [null])),
    ]);`);
  assert.deepEqual(results, [
    { ok: false },
    { ok: 'Apple, Inc.' },
    { ok: '' },
    { error: 'unknown method: backend.App.NoSuchOperation', type: 'string' },
    { error: 'unknown method: backend.App.Startup', type: 'string' },
  ]);
});

test('an export from the page is written to the Downloads folder', async () => {
  await app.execute(`
    const blob = new Blob([arguments[0]], {type: 'application/json'});
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = 'bvx-scan.json';
    link.click();
    URL.revokeObjectURL(url);`, '[]');
  let files = [];
  for (let i = 0; i < 100 && !files.includes('bvx-scan.json'); i++) {
    files = readdirSync(app.downloads);
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(files.includes('bvx-scan.json'), `downloads: ${files}`);
  assert.equal(readFileSync(join(app.downloads, 'bvx-scan.json'), 'utf8'), '[]');
});
