// The window shell end to end, over the fixture test object (bvx-shell-fixture):
// page serving, bound calls, event order in the real web view, refused navigation,
// and downloads in the automation build. Needs Xvfb and WebKitWebDriver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch } from './webdriver.mjs';

const binary = process.env.BVX_FIXTURE;
let app;

before(async () => {
  assert.ok(binary, 'BVX_FIXTURE names the fixture executable');
  app = await launch({ binary });
  await app.waitFor('return window.fixtureLoaded === true');
});

after(async () => {
  if (app) await app.close();
});

test('the window shows the start page at 960x640', async () => {
  const size = await app.execute('return [window.innerWidth, window.innerHeight, location.href]');
  assert.deepEqual(size, [960, 640, 'bvx://app/index.html']);
  assert.equal(await app.text(await app.find('#content')), 'fixture page');
});

test('bound calls settle with JSON results, null, undefined and plain-string rejections', async () => {
  const results = await app.execute(`
    const App = window.bvx.backend.App;
    const settle = (p) => p.then((v) => ({ok: v === undefined ? 'undefined' : v}),
                                 (e) => ({error: e, type: typeof e}));
    return Promise.all([
      settle(App.Echo('eth0', 5, {b: 1, a: 2})),
      settle(App.Empty()),
      settle(App.Nothing()),
      settle(App.Fail('interface not found: en7')),
    ]);`);
  assert.deepEqual(results, [
    { ok: ['eth0', 5, { b: 1, a: 2 }] },
    { ok: null },
    { ok: 'undefined' },
    { error: 'interface not found: en7', type: 'string' },
  ]);
});

test('Startup is not callable and unknown operations reject with text', async () => {
  const names = await app.execute('return Object.keys(window.bvx.backend.App).sort()');
  assert.deepEqual(names, ['Chatter', 'Echo', 'Empty', 'Fail', 'Nothing']);
  const rejections = await app.execute(`
    const settle = (p) => p.then((v) => 'fulfilled ' + v, (e) => [typeof e, e]);
    return Promise.all([settle(window.bvx._call('backend.App.Startup', [])),
                        settle(window.bvx._call('backend.App.NoSuch', [1]))]);`);
  assert.deepEqual(rejections, [
    ['string', 'unknown method: backend.App.Startup'],
    ['string', 'unknown method: backend.App.NoSuch'],
  ]);
});

test('events from overlapping calls arrive in order and before each result', async () => {
  const report = await app.execute(`
    const App = window.bvx.backend.App;
    window.fixtureTicks.length = 0;
    const calls = 16, each = 200;
    const order = [];
    window.bvx.EventsOn('tick', (call, i) => order.push(['tick', call, i]));
    const done = [];
    for (let c = 0; c < calls; c++) {
      done.push(App.Chatter(c, each).then((v) => order.push(['result', v])));
    }
    return Promise.all(done).then(() => {
      const seen = new Map();
      let errors = 0;
      for (const [kind, call, i] of order) {
        if (kind === 'tick') {
          if ((seen.get(call) || 0) !== i) errors++;
          seen.set(call, i + 1);
        } else if (seen.get(call) !== each) {
          errors++;
        }
      }
      return {events: order.length - calls, errors};
    });`);
  assert.deepEqual(report, { events: 16 * 200, errors: 0 });
});

test('navigation away from the app and new windows are refused', async () => {
  const href = await app.execute(`
    window.open('https://example.invalid/', '_blank');
    location.href = 'https://example.invalid/';
    return new Promise((r) => setTimeout(() => r(location.href), 500));`);
  assert.equal(href, 'bvx://app/index.html');
  const missing = await app.execute(`
    return fetch('bvx://app/secret.txt').then((r) => 'served ' + r.status, (e) => 'refused');`);
  assert.equal(missing, 'refused');
});

test('an export is saved without replacing an earlier one', async () => {
  const exportScript = `
    const blob = new Blob([arguments[0]], {type: 'application/json'});
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = 'bvx-scan.json';
    link.click();
    URL.revokeObjectURL(url);`;
  await app.execute(exportScript, '[1]');
  const first = await waitForFiles(1);
  await app.execute(exportScript, '[2]');
  const both = await waitForFiles(2);
  assert.deepEqual(first, ['bvx-scan.json']);
  assert.deepEqual(both, ['bvx-scan (1).json', 'bvx-scan.json']);
  assert.equal(readFileSync(join(app.downloads, 'bvx-scan.json'), 'utf8'), '[1]');
  assert.equal(readFileSync(join(app.downloads, 'bvx-scan (1).json'), 'utf8'), '[2]');
});

async function waitForFiles(count) {
  for (let i = 0; i < 100; i++) {
    const files = readdirSync(app.downloads).filter((f) => !f.endsWith('.wkdownload')).sort();
    if (files.length >= count) return files;
    await new Promise((r) => setTimeout(r, 100));
  }
  return readdirSync(app.downloads).sort();
}
