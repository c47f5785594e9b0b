// Watched devices of device memory in the app on a test LAN (hosts 2 and 3), with a
// session bus of the test's own whose notification service is our recorder: while the
// window is in the background, a watched device that leaves gets one notice naming it
// by its label, and one when it comes back; a device that is not watched gets none.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, prefix, click, testlan, hostMAC } from './e2e_support.mjs';
import { NoticeRecorder, focusApp } from './notice_support.mjs';

const notices = new NoticeRecorder();
const data = mkdtempSync(join(tmpdir(), 'bvx-memory-notify-'));
const host = (n) => `${prefix}.${n}`;
let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  app = await launchApp({ DBUS_SESSION_BUS_ADDRESS: await notices.start(), XDG_DATA_HOME: data });
});

after(async () => {
  if (app) {
    await app.execute('return window.bvx.backend.App.StopContinuousScan()').catch(() => {});
    await app.close();
  }
  await notices.stop();
  rmSync(data, { recursive: true, force: true });
});

const service = (call, ...args) => app.execute(`return window.bvx.backend.App.${call}(...arguments)`, ...args);
const rowIPs = () => app.execute(`return [...document.querySelectorAll('#devices-body tr:not(.device-gone)')]
  .map((r) => r.cells[0].textContent)`);
const waitIPs = (want) => app.waitFor(`return JSON.stringify([...document.querySelectorAll('#devices-body tr:not(.device-gone)')]
  .map((r) => r.cells[0].textContent)) === ${JSON.stringify(JSON.stringify(want))}`, { timeoutMs: 60000 })
  .catch(async (e) => { throw new Error(`${e.message}\nrows: ${JSON.stringify(await rowIPs())}`); });

test('a watched device that leaves and comes back gets a notice each time', async () => {
  await service('SetRemembering', true);
  await click(app, '#btn-scan');
  await waitIPs([host(1), host(2), host(3)]);
  await app.waitFor(`return document.getElementById('status').textContent === 'Scan complete'`);
  await service('SetWatch', hostMAC(3), true);
  await service('SetLabel', hostMAC(3), 'Printer <3>');
  await focusApp(app, false);
  await service('StartContinuousScan', await app.execute("return document.getElementById('nic-select').value"), 5);
  // The first tick finds everything as the single scan did: nothing to say.
  await waitIPs([host(1), host(2), host(3)]);
  await testlan('del-host', '3');
  await testlan('del-host', '2');  // not watched: no notice
  const offline = await notices.waitFor(1);
  assert.deepEqual(offline, [{
    app: 'BVX IP Scanner',
    icon: 'org.brenvale.BVXIPScanner',
    summary: 'Printer <3> is offline',
    body: `${hostMAC(3)}, last at ${host(3)}`,
    hints: { 'desktop-entry': 'org.brenvale.BVXIPScanner' },
  }]);
  await testlan('add-host', '3');
  const back = await notices.waitFor(2);
  assert.equal(back.length, 2, JSON.stringify(back));
  assert.equal(back[1].summary, 'Printer <3> is back online');
  assert.equal(back[1].body, `${hostMAC(3)}, at ${host(3)}`);
  await waitIPs([host(1), host(3)]);
  assert.equal(notices.recorded().length, 2, JSON.stringify(notices.recorded()));
});
