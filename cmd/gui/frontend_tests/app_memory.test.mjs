// Device memory in the app on a test LAN (hosts 2 with a DNS name, 3 and 4), its data
// folder one of the test's own shared with bvx-scan: turning it on from the menu, labels
// edited in place by keyboard and set by bvx-scan, the watch toggle, offline rows with
// Wake, axe-core with all of it shown, and turning it off only after the confirmation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  launchApp, prefix, click, download, testlan, hostMAC, recordStatus, statusHistory,
} from './e2e_support.mjs';

const axePath = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'axe-core', 'axe.min.js');
const keyCodes = { Enter: '\uE007', Escape: '\uE00C', Tab: '\uE004' };
const data = mkdtempSync(join(tmpdir(), 'bvx-memory-data-'));
const file = join(data, 'bvx-ipscanner', 'devices.sqlite3');
const host = (n) => `${prefix}.${n}`;
let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  assert.ok(process.env.BVX_SCAN, 'BVX_SCAN names bvx-scan');
  app = await launchApp({ XDG_DATA_HOME: data });
});

after(async () => {
  if (app) await app.close();
  rmSync(data, { recursive: true, force: true });
});

// bvx-scan with the app's data folder; its output, or a rejection when it fails or warns.
function scanTool(...args) {
  return new Promise((resolve, reject) => {
    execFile(process.env.BVX_SCAN, args, { timeout: 60000, env: { ...process.env, XDG_DATA_HOME: data } },
             (error, stdout, stderr) => {
               if (error) reject(new Error(`${args}: ${stderr}`));
               // A store it could not use as it should is a failure here.
               else if (stderr.includes('Warning')) reject(new Error(`${args}: ${stderr}`));
               else resolve(stdout);
             });
  });
}

async function press(...names) {
  const values = names.map((n) => keyCodes[n] || n);
  await app.session('/actions', 'POST', { actions: [{
    type: 'key', id: 'keyboard',
    actions: [...values.map((value) => ({ type: 'keyDown', value })),
              ...values.reverse().map((value) => ({ type: 'keyUp', value }))],
  }] });
}

const status = () => app.execute("return document.getElementById('status').textContent");
async function scan() {
  await app.waitFor(`return !document.getElementById('btn-scan').disabled`);
  await click(app, '#btn-scan');
  await app.waitFor(`return ['Scan complete'].includes(document.getElementById('status').textContent)
                      || document.getElementById('status').textContent.startsWith('Warning')`,
                    { timeoutMs: 60000 });
  // The remembered devices are read again after each list.
  await app.waitFor('return window.bvx.backend.App.GetRememberedDevices().then(() => true, () => true)');
}

// Each row: address, classes, the label button's text, the watch toggle's state, a Wake button.
const rows = () => app.execute(`
  return [...document.getElementById('devices-body').rows].map((r) => {
    const label = r.querySelector('button.label-edit');
    const watch = r.querySelector('button.watch-toggle');
    return { ip: r.cells[0].textContent, cls: r.className,
             label: label ? label.textContent : null,
             watch: watch ? watch.getAttribute('aria-pressed') : null,
             wake: !!r.querySelector('button.wake'),
             status: r.cells[5] ? r.cells[5].textContent : '' };
  });`);
const rowOf = async (ip) => (await rows()).find((r) => r.ip === ip);
const menuChecked = () => app.execute("return document.getElementById('menu-remember').getAttribute('aria-checked')");

async function openMenuAndPick(id) {
  await app.execute("document.getElementById('btn-menu').click()");
  await app.waitFor("return !document.getElementById('app-menu').hidden");
  await click(app, `#${id}`);
}

const dialogOpen = () => app.execute("return document.getElementById('confirm-dialog').open");

test('off by default: no memory controls, records without memory keys, no file', async () => {
  assert.equal(await menuChecked(), 'false');
  await scan();
  const shown = await rows();
  assert.ok(shown.length >= 3, JSON.stringify(shown));
  for (const r of shown) {
    assert.equal(r.label, null);
    assert.equal(r.watch, null);
  }
  const records = await app.execute(`return window.bvx.backend.App.ScanNetwork(arguments[0])`,
                                     (await app.execute("return document.getElementById('nic-select').value")));
  assert.ok(records.every((d) => !('label' in d) && !('firstSeen' in d)));
  assert.equal(existsSync(file), false);
});

test('turned on from the menu, a scan shows every device new with a label button', async () => {
  await openMenuAndPick('menu-remember');
  await app.waitFor("return document.getElementById('menu-remember').getAttribute('aria-checked') === 'true'");
  assert.equal(existsSync(file), true);
  await scan();
  const two = await rowOf(host(2));
  assert.equal(two.cls, 'device-new');
  assert.equal(two.label, 'Add label');
  assert.equal(two.watch, 'false');
});

test('a label is edited in place by keyboard and kept in the store', async () => {
  await app.execute(`document.querySelector('#devices-body tr[data-mac="${hostMAC(2)}"] button.label-edit').focus()`);
  await press('Enter');
  await app.waitFor("return document.activeElement && document.activeElement.classList.contains('label-input')");
  const input = await app.find('input.label-input');
  await app.session(`/element/${input}/value`, 'POST', { text: 'Kitchen <Pi> & "co"' });
  await press('Enter');
  await app.waitFor(`return document.querySelector('#devices-body tr[data-mac="${hostMAC(2)}"] button.label-edit')
                       .textContent === 'Kitchen <Pi> & "co"'`);
  // Shown literally: no element came in with the text.
  assert.equal(await app.execute(`return document.querySelector('#devices-body tr[data-mac="${hostMAC(2)}"] button.label-edit').children.length`), 0);
  const stored = JSON.parse(await scanTool('--devices', '--json'));
  assert.equal(stored.find((d) => d.mac === hostMAC(2)).label, 'Kitchen <Pi> & "co"');

  // Escape leaves the label as it was.
  await app.execute(`document.querySelector('#devices-body tr[data-mac="${hostMAC(2)}"] button.label-edit').focus()`);
  await press('Enter');
  const again = await app.find('input.label-input');
  await app.session(`/element/${again}/value`, 'POST', { text: ' never' });
  await press('Escape');
  await app.waitFor('return !document.querySelector("input.label-input")');
  assert.equal((await rowOf(host(2))).label, 'Kitchen <Pi> & "co"');
});

test('a label set by bvx-scan shows at the next scan, where nothing is new any more', async () => {
  await scanTool('--label', hostMAC(3), 'Printer');
  await scan();
  const three = await rowOf(host(3));
  assert.equal(three.label, 'Printer');
  assert.ok((await rows()).every((r) => r.cls !== 'device-new'), JSON.stringify(await rows()));
});

test('the window and bvx-scan scanning at once, ten times each, both keep every scan', async () => {
  await recordStatus(app);
  const iface = await app.execute("return document.getElementById('nic-select').value");
  const inWindow = async () => {
    for (let i = 0; i < 10; i++) {
      const records = await app.execute('return window.bvx.backend.App.ScanNetwork(arguments[0])', iface);
      assert.ok(records.length >= 3 && records.every((r) => 'firstSeen' in r), JSON.stringify(records));
    }
  };
  const inTool = async () => {
    for (let i = 0; i < 10; i++) {
      const records = JSON.parse(await scanTool('-i', iface, '--json'));
      assert.ok(records.every((r) => 'firstSeen' in r && !r.isNew), JSON.stringify(records));
    }
  };
  await Promise.all([inWindow(), inTool()]);
  const statuses = await statusHistory(app);
  assert.ok(statuses.length >= 10 && statuses.every((s) => !s.startsWith('Warning')), JSON.stringify(statuses));
});

test('the watch toggle, and a device that left shows offline with last seen and Wake', async () => {
  await click(app, `#devices-body tr[data-mac="${hostMAC(3)}"] button.watch-toggle`);
  await app.waitFor(`return document.querySelector('#devices-body tr[data-mac="${hostMAC(3)}"] button.watch-toggle')
                       .getAttribute('aria-pressed') === 'true'`);
  assert.equal(JSON.parse(await scanTool('--devices', '--json')).find((d) => d.mac === hostMAC(3)).watch, true);

  await testlan('del-host', '3');
  await scan();  // gone once, still known by its address
  const gone = await rowOf(host(3));
  assert.equal(gone.cls, 'device-gone');
  assert.equal(gone.wake, true);
  await scan();  // no longer gone: offline, shown with the switch on
  assert.equal(await rowOf(host(3)), undefined);
  await app.waitFor("return !document.getElementById('show-offline-label').classList.contains('hidden')");
  await click(app, '#show-offline');
  await app.waitFor(`return !!document.querySelector('#devices-body tr.device-offline')`);
  const offline = await rowOf(host(3));
  assert.equal(offline.cls, 'device-offline');
  const lastSeen = JSON.parse(await scanTool('--devices', '--json')).find((d) => d.mac === hostMAC(3)).lastSeen;
  assert.equal(offline.status, `offline last seen ${lastSeen} Watch Wake`);
  assert.equal(offline.label, 'Printer');
  await click(app, `#devices-body tr[data-mac="${hostMAC(3)}"] button.wake`);
  await app.waitFor(`return document.getElementById('status').textContent === 'Wake-on-LAN packet sent to Printer'`);
});

test('axe-core finds no violation with memory rows and the dialog shown', async (t) => {
  if (!existsSync(axePath)) {
    const why = `axe-core is not installed: run npm ci in ${dirname(axePath)}`;
    if (process.env.CI === 'true') assert.fail(why);
    t.skip(why);
    return;
  }
  const footer = await app.find('footer');
  await app.session('/actions', 'POST', { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, x: 0, y: 0,
                origin: { 'element-6066-11e4-a52e-4f735466cecf': footer } }],
  }] });
  await app.waitFor('return !document.getAnimations().some((a) => a instanceof CSSTransition)',
                    { timeoutMs: 20000 });
  const source = readFileSync(axePath, 'utf8');
  const check = async () => app.execute(`${source}
    return axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })));`);
  assert.deepEqual(await check(), []);
  await openMenuAndPick('menu-remember');
  await app.waitFor("return document.getElementById('confirm-dialog').open");
  assert.deepEqual(await check(), []);
  await press('Escape');
  await app.waitFor("return !document.getElementById('confirm-dialog').open");
});

test('"Forget this device" asks first, and turning memory off asks and deletes the file', async () => {
  assert.equal(await menuChecked(), 'true', 'Escape kept memory on');
  assert.equal(existsSync(file), true);

  // The row last worked in is the one forgotten.
  await app.execute(`document.querySelector('#devices-body tr[data-mac="${hostMAC(4)}"] button.watch-toggle').focus()`);
  await openMenuAndPick('menu-forget');
  await app.waitFor('return document.getElementById("confirm-dialog").open');
  assert.match(await app.execute("return document.getElementById('confirm-text').textContent"), new RegExp(hostMAC(4)));
  await click(app, '#confirm-ok');
  await app.waitFor(`return document.getElementById('status').textContent === 'Forgot ${hostMAC(4)}'`);
  assert.equal(JSON.parse(await scanTool('--devices', '--json')).some((d) => d.mac === hostMAC(4)), false);

  // The export holds what is remembered.
  await openMenuAndPick('menu-export-inventory');
  const exported = JSON.parse(await download(app, 'bvx-inventory.json'));
  assert.deepEqual(exported.map((d) => d.mac).sort(), [hostMAC(2), hostMAC(3)].sort());

  // A damaged file: the scan goes on, the status says where the old file went.
  writeFileSync(file, 'x'.repeat(4096));
  await scan();
  assert.match(await status(), new RegExp(`^Warning: device memory: ${file.replace(/[.]/g, '[.]')} was unreadable .*; moved it to .*[.]corrupt-\\d{8}T\\d{6}Z and started a new one$`));
  assert.ok(readdirSync(dirname(file)).some((f) => /^devices[.]sqlite3[.]corrupt-/.test(f)));

  await openMenuAndPick('menu-remember');
  await app.waitFor('return document.getElementById("confirm-dialog").open');
  await click(app, '#confirm-cancel');
  assert.equal(await dialogOpen(), false);
  assert.equal(await menuChecked(), 'true');
  assert.equal(existsSync(file), true);

  await openMenuAndPick('menu-remember');
  await app.waitFor('return document.getElementById("confirm-dialog").open');
  await click(app, '#confirm-ok');
  await app.waitFor("return document.getElementById('menu-remember').getAttribute('aria-checked') === 'false'");
  assert.equal(existsSync(file), false);
  assert.equal(await status(), 'Devices are no longer remembered');
  await scan();
  for (const r of await rows()) assert.equal(r.label, null);
  assert.equal(existsSync(file), false);
});
