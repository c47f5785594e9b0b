// A continuous run in the app on a test LAN (hosts 2 and 3): the controls while it
// runs, a host added and another removed between ticks shown as new and gone, and
// "Stop" giving the controls back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchApp, prefix, view, recordStatus, statusHistory, click, choose, screenshot, testlan,
  hoverBackground,
} from './e2e_support.mjs';

let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  app = await launchApp();
});

after(async () => {
  if (app) {
    await app.execute('return window.bvx.backend.App.StopContinuousScan()').catch(() => {});
    await app.close();
  }
});

const ips = (v) => v.rows.map((r) => r.cells[0]);
const host = (n) => `${prefix}.${n}`;

test('a continuous run shows hosts coming and going, and stops', async () => {
  await recordStatus(app);
  assert.equal(await choose(app, 'interval-select', '10'), '10');
  await click(app, '#btn-continuous');
  let v = await view(app);
  assert.deepEqual([v.continuousShown, v.stopShown, v.nicDisabled, v.intervalDisabled],
                   [false, true, true, true]);

  // First tick (its rows show while it runs; its end sets the counter).
  await app.waitFor(`return document.getElementById('scan-count').textContent === 'Scan #1' &&
                            document.getElementById('device-count').textContent === '(3)'`,
                    { timeoutMs: 90000 });
  v = await view(app);
  assert.deepEqual(ips(v), [host(1), host(2), host(3)]);
  assert.deepEqual([v.status, v.statusClass, v.scanDisabled, v.scanCount],
                   ['Scanning 254 hosts...', 'status scanning', true, 'Scan #1']);
  assert.deepEqual((await statusHistory(app)).slice(0, 2), ['Continuous scanning', 'Scanning 254 hosts...']);

  // Between ticks: one host joins, another leaves.
  await testlan('add-host', '4');
  await testlan('del-host', '3');
  await app.waitFor(`return !!document.querySelector('#devices-body tr.device-gone')`, { timeoutMs: 90000 });
  v = await view(app);
  assert.deepEqual(v.rows.map((r) => [r.cells[0], r.cls, r.cells[5], r.badge]), [
    [host(1), '', 'online', 'badge badge-online'],
    [host(2), '', 'online', 'badge badge-online'],
    [host(4), 'device-new', 'new', 'badge badge-new'],
    [host(3), 'device-gone', 'gone', 'badge badge-gone'],
  ]);
  const [, , fresh, gone] = v.rows;
  assert.equal(fresh.background, 'rgba(34, 197, 94, 0.1)');
  assert.deepEqual([gone.background, gone.decoration, gone.opacity],
                   ['rgba(239, 68, 68, 0.1)', 'line-through', '0.6']);
  assert.deepEqual([v.deviceCount, v.scanCount, v.status], ['(3)', 'Scan #2', 'Scanning 254 hosts...']);
  await screenshot(app, 'continuous.png');

  // Under the pointer an ordinary row lights up; new and gone rows keep their tint.
  assert.deepEqual([
    await hoverBackground(app, '#devices-body tr:first-child'),
    await hoverBackground(app, '#devices-body tr.device-new'),
    await hoverBackground(app, '#devices-body tr.device-gone'),
  ], ['rgb(36, 40, 55)', 'rgba(34, 197, 94, 0.1)', 'rgba(239, 68, 68, 0.1)']);

  await click(app, '#btn-stop');
  v = await view(app);
  assert.deepEqual([v.status, v.statusClass], ['Stopped', 'status done']);
  // The service ends its run (a scan in flight finishes first); then the page rests.
  await app.waitFor('return window.bvx.backend.App.IsContinuous().then((on) => !on)', { timeoutMs: 90000 });
  await app.waitFor(`return document.getElementById('status').textContent === 'Stopped'`);
  v = await view(app);
  assert.deepEqual([v.scanDisabled, v.continuousShown, v.continuousDisabled, v.stopShown, v.nicDisabled,
                    v.intervalDisabled],
                   [false, true, false, false, false, false]);
});
