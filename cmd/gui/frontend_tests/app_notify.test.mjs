// Desktop notices of a continuous run in the app on a test LAN (hosts 2 and 3): a
// private session bus whose notification service is our recorder, and the window
// focused or not by setting the X input focus. Only a later tick that finds devices
// while the window is in the background and notices are on sends one notice, naming
// the devices literally, and a name that came with bytes that are not UTF-8 and a
// reordering character costs the others nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  launchApp, prefix, click, choose, run, testlan, netbiosResponder,
} from './e2e_support.mjs';

const folder = mkdtempSync(join(tmpdir(), 'bvx-notify-'));
const notices = join(folder, 'notices.jsonl');
const children = [];
const responders = [];
let app;

// Starts a program and resolves once its standard output has printed a line.
function startPrinting(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`${command} did not start: ${err}`)), 20000);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.split('\n')[0].trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited (${code}): ${err}`));
    });
  });
}

// A session bus of this test's own: no activation, anyone on it may own any name.
async function startBus() {
  const config = join(folder, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(folder, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  return startPrinting('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1']);
}

const recorded = () => (existsSync(notices) ? readFileSync(notices, 'utf8') : '')
  .split('\n').filter(Boolean).map((line) => JSON.parse(line));

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  assert.ok(process.env.BVX_NOTIFICATION_RECORDER, 'BVX_NOTIFICATION_RECORDER names the recorder');
  const address = await startBus();
  assert.equal(await startPrinting(process.env.BVX_NOTIFICATION_RECORDER,
                                   ['--address', address, '--output', notices]), 'ready');
  app = await launchApp({ DBUS_SESSION_BUS_ADDRESS: address });
});

after(async () => {
  if (app) {
    await app.execute('return window.bvx.backend.App.StopContinuousScan()').catch(() => {});
    await app.close();
  }
  for (const r of responders) await r.stop();
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  }
  rmSync(folder, { recursive: true, force: true });
});

const host = (n) => `${prefix}.${n}`;
const x = (command, args) => run('env', [`DISPLAY=${app.display}`, command, ...args], 30000);

// The app's top-level window, the largest visible one of its process, and where it is.
async function appWindow() {
  const ids = (await x('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid())]))
    .split('\n').filter(Boolean);
  let best = null;
  for (const id of ids) {
    const shell = await x('xdotool', ['getwindowgeometry', '--shell', id]);
    const field = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(shell)[1]);
    const g = { id, x: field('X'), y: field('Y'), width: field('WIDTH'), height: field('HEIGHT') };
    if (!best || g.width * g.height > best.width * best.height) best = g;
  }
  assert.ok(best, 'a visible window of the app');
  return best;
}

// Gives the X input focus to the app's window, or takes it away to the root window
// with the pointer off the window (keys would follow the pointer into it otherwise).
async function focus(on) {
  if (on) {
    await x('xdotool', ['windowfocus', (await appWindow()).id]);
  } else {
    await x('xdotool', ['mousemove', '0', '0']);
    await x('xdotool', ['windowfocus', /Window id: (0x[0-9a-f]+)/.exec(await x('xwininfo', ['-root']))[1]]);
  }
  await app.waitFor(`return document.hasFocus() === ${on}`);
}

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
