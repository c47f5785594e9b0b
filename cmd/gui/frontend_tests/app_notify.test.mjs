// Desktop notices of a continuous run in the app on a test LAN (hosts 2 and 3): a
// private session bus whose notification service is our recorder, and the window
// focused or not by setting the X input focus. Only a later tick that finds devices
// while the window is in the background and notices are on sends one notice, naming
// the devices literally, and a name that came with bytes that are not UTF-8 and a
// reordering character costs the others nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launchApp, prefix, click, choose, testlan, netbiosResponder,
} from './e2e_support.mjs';
import { NoticeRecorder, focusApp } from './notice_support.mjs';

const notices = new NoticeRecorder();
const recorded = () => notices.recorded();
const responders = [];
let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  app = await launchApp({ DBUS_SESSION_BUS_ADDRESS: await notices.start() });
});

after(async () => {
  if (app) {
    await app.execute('return window.bvx.backend.App.StopContinuousScan()').catch(() => {});
    await app.close();
  }
  for (const r of responders) await r.stop();
  await notices.stop();
});

const host = (n) => `${prefix}.${n}`;
const focus = (on) => focusApp(app, on);

// Waits until the table shows these rows: address, then " new" or " gone" by its mark.
const rowsScript = `[...document.getElementById('devices-body').rows].map((r) => r.cells[0].textContent
  + (r.classList.contains('device-new') ? ' new' : '') + (r.classList.contains('device-gone') ? ' gone' : ''))`;
async function waitRows(want) {
  const expected = JSON.stringify(want);
  await app.waitFor(`return JSON.stringify(${rowsScript}) === ${JSON.stringify(expected)}`,
                    { timeoutMs: 60000 })
    .catch(async (e) => {
      throw new Error(`${e.message}\nrows: ${JSON.stringify(await app.execute(`return ${rowsScript}`))}`);
    });
}

test('a later tick with new devices in the background sends one notice, and only then', async () => {
  await focus(false);
  // A single scan first, so that the run's first tick finds host 4 new against it.
  await click(app, '#btn-scan');
  await waitRows([host(1), host(2), host(3)]);
  // Rows show while the scan runs: its end gives the continuous button back.
  await app.waitFor(`return document.getElementById('status').textContent === 'Scan complete'`,
                    { timeoutMs: 60000 });
  await app.waitFor(`return !document.getElementById('btn-continuous').disabled`);
  await testlan('add-host', '4');
  assert.equal(await choose(app, 'interval-select', '10'), '10');
  await click(app, '#btn-continuous');

  // Each change goes in right after a tick has shown, well inside the 10 s pause.
  // First tick: host 4 is new, but the run has only just begun.
  await waitRows([host(1), host(2), host(3), `${host(4)} new`]);
  await testlan('add-host', '5,dns=echo.lan');
  await testlan('add-host', '6');
  responders.push(await netbiosResponder(6, '<b>X</b>&'));
  // "caf", the Latin-1 byte e9, U+202E (right-to-left override), "x", U+009B (C1 CSI).
  await testlan('add-host', '9,netbios-raw=636166e9e280ae78c29b');

  // Second tick, window in the background: one notice for all three.
  await waitRows([host(1), host(2), host(3), host(4), `${host(5)} new`, `${host(6)} new`, `${host(9)} new`]);
  for (let i = 0; i < 50 && recorded().length === 0; i++) await sleep(100);
  assert.deepEqual(recorded(), [{
    app: 'BVX IP Scanner',
    icon: 'org.brenvale.BVXIPScanner',
    summary: '3 new devices on lan0',
    body: 'echo.lan, &lt;b&gt;X&lt;/b&gt;&amp;, caf\ufffd\u27e8U+202E\u27e9x',
    hints: { 'desktop-entry': 'org.brenvale.BVXIPScanner' },
  }]);

  // Third tick, window focused: nothing.
  await focus(true);
  await testlan('add-host', '7');
  await waitRows([host(1), host(2), host(3), host(4), host(5), host(6), `${host(7)} new`, host(9)]);

  // Fourth tick, in the background again, a device gone and none new: nothing.
  await focus(false);
  await testlan('del-host', '3');
  await waitRows([host(1), host(2), host(4), host(5), host(6), host(7), host(9), `${host(3)} gone`]);

  // Fifth tick with notices turned off in the window's menu: nothing.
  const on = () => app.execute('return window.bvx.backend.App.IsNotifyingNewDevices()');
  assert.equal(await on(), true);
  // The check item in the page's menu.
  await app.execute("document.getElementById('btn-menu').click()");
  await app.execute("document.getElementById('menu-notify').click()");
  await app.waitFor('return window.bvx.backend.App.IsNotifyingNewDevices().then((on) => !on)');
  // The page's own way to the same switch.
  await app.execute('return window.bvx.backend.App.SetNotifyNewDevices(true)');
  assert.equal(await on(), true);
  await app.execute('return window.bvx.backend.App.SetNotifyNewDevices(false)');
  assert.equal(await on(), false);
  await focus(false);
  await testlan('add-host', '8');
  await waitRows([host(1), host(2), host(4), host(5), host(6), host(7), `${host(8)} new`, host(9)]);

  await sleep(1000);  // a notice sent with the page's rows would have arrived by now
  assert.equal(recorded().length, 1, JSON.stringify(recorded()));
});
