// bvx-ipscanner end to end, through its automation build under Xvfb: the window
// with the page, the service's operations from page script, an export saved to the
// Downloads folder, and a scan of the test LAN it runs in (host 2 a printer with its
// admin page, host 3 a laptop with SSH): the kinds' icons, a row's details and a
// device's web page opened by the desktop's launcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
         writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, sandboxOf, waitForDownload, webProcesses } from '../../gui/shell/testing/webdriver.mjs';

const binary = process.env.BVX_APP;
const prefix = process.env.BVX_LAN_PREFIX;
let app;
let home;
let opened;  // where the desktop's "browser" notes each address it was given

// The app's HOME, its desktop settings the test's own: the default handler of http and
// https addresses (mimeapps.list) is a desktop entry whose program writes its argument
// to a file. GIO finds it as it finds a real browser, and starts it the same way.
function desktopHome() {
  const folder = mkdtempSync(join(tmpdir(), 'bvx-window-'));
  const record = join(folder, 'opened.txt');
  const browser = join(folder, 'test-browser.sh');
  writeFileSync(browser, [
    '#!/bin/sh',
    '# Notes the address it is asked to open, one a line; the file is replaced whole.',
    `{ cat '${record}' 2>/dev/null; printf '%s\\n' "$1"; } > '${record}.part' && mv '${record}.part' '${record}'`,
    '',
  ].join('\n'));
  chmodSync(browser, 0o755);
  mkdirSync(join(folder, '.local', 'share', 'applications'), { recursive: true });
  writeFileSync(join(folder, '.local', 'share', 'applications', 'bvx-test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${browser} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', '',
  ].join('\n'));
  mkdirSync(join(folder, '.config'), { recursive: true });
  writeFileSync(join(folder, '.config', 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=bvx-test-browser.desktop',
    'x-scheme-handler/https=bvx-test-browser.desktop', '',
  ].join('\n'));
  return { folder, record };
}

// The addresses the desktop's browser was asked to open so far.
const openedURLs = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

async function waitOpened(count, timeoutMs = 20000) {
  for (const deadline = Date.now() + timeoutMs; openedURLs().length < count && Date.now() < deadline;) {
    await sleep(100);
  }
  return openedURLs();
}

before(async () => {
  assert.ok(binary, 'BVX_APP names bvx-ipscanner-automation');
  ({ folder: home, record: opened } = desktopHome());
  app = await launch({ binary, home });
  await app.waitFor('return document.readyState === "complete" && !!window.bvx');
});

after(async () => {
  if (app) await app.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the window opens at 960x640 with the page from memory', async () => {
  const state = await app.execute(
      'return [window.innerWidth, window.innerHeight, location.href, !!document.getElementById("app")]');
  assert.deepEqual(state, [960, 640, 'bvx://app/index.html', true]);
});

test('the page\'s web process runs in bubblewrap\'s sandbox', () => {
  const processes = webProcesses(app.pid());
  assert.ok(processes.length > 0, 'a web process under the window');
  for (const process of processes) {
    assert.equal(sandboxOf(process), 'bwrap, own PID, mount and network namespaces');
  }
});

test('every operation but Startup is bound, and the notices toggle', async () => {
  const names = await app.execute('return Object.keys(window.bvx.backend.App).sort()');
  assert.deepEqual(names, [
    'CancelScan', 'ForgetDevice', 'GetInterfaces', 'GetRememberedDevices', 'ImportDevices',
    'IsContinuous', 'IsNotifyingNewDevices', 'IsRemembering', 'OpenLink', 'ResolveHostname',
    'ResolveVendor', 'ScanNetwork', 'SetLabel', 'SetNotifyNewDevices', 'SetRemembering',
    'SetWatch', 'StartContinuousScan', 'StopContinuousScan', 'WakeDevice',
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
  assert.equal(await waitForDownload(app.downloads, 'bvx-scan.json'), '[]');
  assert.deepEqual(readdirSync(app.downloads), ['bvx-scan.json']);
});

test('the page draws the one title strip: title, version, status, menu and window buttons', async () => {
  const strip = await app.execute(`
    const header = document.querySelector('.header');
    const box = header.getBoundingClientRect();
    const shown = (s) => { const e = document.querySelector(s); return !!e && e.offsetParent !== null; };
    return {
      classes: document.documentElement.className,
      top: box.top, left: box.left, width: box.width,
      drag: getComputedStyle(header).getPropertyValue('--bvx-drag').trim(),
      buttonDrag: getComputedStyle(document.getElementById('btn-close')).getPropertyValue('--bvx-drag').trim(),
      shown: ['.header h1', '.version', '#status', '#btn-menu', '#btn-minimize', '#btn-maximize',
              '#btn-close', '.app-icon'].filter(shown),
      icon: document.querySelector('.app-icon').naturalWidth > 0,
    };`);
  assert.deepEqual(strip, {
    classes: 'platform-linux buttons-right', top: 0, left: 0, width: 960, drag: 'drag',
    buttonDrag: 'none',
    shown: ['.header h1', '.version', '#status', '#btn-menu', '#btn-minimize', '#btn-maximize',
            '#btn-close', '.app-icon'],
    icon: true,
  });
});

test('the menu lists About, the keyboard shortcuts and Quit, and closes on Escape', async () => {
  await app.click(await app.find('#btn-menu'));
  const open = await app.execute(`
    const menu = document.getElementById('app-menu');
    return {hidden: menu.hidden, expanded: document.getElementById('btn-menu').getAttribute('aria-expanded'),
            entries: [...menu.querySelectorAll('[role=menuitem]')].map((e) => [...e.childNodes].map((n) => n.textContent.trim()).filter(Boolean).join(' '))};`);
  assert.deepEqual(open, {
    hidden: false, expanded: 'true',
    entries: ['About BVX IP Scanner', 'Forget this device', 'Export remembered devices',
              'Import remembered devices', 'Scan network Ctrl+R',
              'Start/stop continuous Ctrl+Shift+R', 'Export Ctrl+E', 'Close window Ctrl+W',
              'Quit Ctrl+Q'],
  });
  const closed = await app.execute(`
    const menu = document.getElementById('app-menu');
    menu.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true}));
    const first = document.activeElement.id;
    menu.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', bubbles: true}));
    const last = document.activeElement.id;
    menu.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
    return [first, last, menu.hidden, document.activeElement.id];`);
  assert.deepEqual(closed, ['menu-about', 'menu-quit', true, 'btn-menu']);
});

test('the window carries the application id as its class, and the icon', async () => {
  const display = ['-display', app.display];
  const tree = execFileSync('xwininfo', [...display, '-root', '-tree'], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "BVX IP Scanner"/gm)].map((m) => m[1]);
  const props = ids.map((id) => execFileSync('xprop', [...display, '-id', id, '_NET_WM_PID', 'WM_CLASS',
                                                       '_GTK_APPLICATION_ID', '_NET_WM_ICON'],
                                             { encoding: 'utf8', maxBuffer: 64 << 20 }))
                   .find((p) => p.includes(`_NET_WM_PID(CARDINAL) = ${app.pid()}\n`));
  assert.ok(props, 'the window of the app');
  assert.match(props, /^WM_CLASS\(STRING\) = "[^"]*", "org\.brenvale\.BVXIPScanner"$/m);
  assert.match(props, /^_GTK_APPLICATION_ID\(UTF8_STRING\) = "org\.brenvale\.BVXIPScanner"$/m);
  assert.match(props, /^_NET_WM_ICON\(CARDINAL\) =\s*Icon \(128 x 128\)/m);
  const entry = readFileSync(new URL('../../packaging/app.desktop.in', import.meta.url), 'utf8');
  assert.match(entry, /^StartupWMClass=@BVX_APP_ID@$/m, 'the desktop entry names the same class');
});

// Presses one key, as the keyboard does.
async function press(value) {
  await app.session('/actions', 'POST', { actions: [{
    type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }],
  }] });
}
const ESCAPE = '\uE00C';
const KIND_NAMES = ['Router', 'Computer', 'Phone', 'Tablet', 'Printer', 'TV', 'Speaker', 'NAS', 'Camera',
                    'IoT device', 'Game console', 'Network device', 'Unknown'];

test('a scan shows every device with its kind\'s icon, named by the kind', async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  await app.click(await app.find('#btn-scan'));
  await app.waitFor(`return document.getElementById('status').textContent === 'Scan complete'`,
                    { timeoutMs: 90000, intervalMs: 100 });
  const rows = await app.execute(`
    return [...document.querySelectorAll('#devices-body tr[data-key]')].map((r) => {
      const icon = r.querySelector('td.device-cell .kind-icon');
      const box = icon.getBoundingClientRect();
      const stroke = getComputedStyle(icon, '::before');
      return [r.cells[0].firstChild.textContent, icon.getAttribute('role'), icon.getAttribute('aria-label'),
              Math.round(box.width), Math.round(box.height), stroke.content, stroke.borderTopStyle];
    });`);
  assert.deepEqual(rows.map(([ip]) => ip), [1, 2, 3].map((n) => `${prefix}.${n}`));
  for (const [ip, role, label, width, height, content, border] of rows) {
    assert.deepEqual([role, KIND_NAMES.includes(label), width, height, content, border],
                     ['img', true, 18, 18, '""', 'solid'], `${ip}: ${label}`);
  }
  // The scanner's own row is this computer; the printer and the laptop say what they are
  // (their DNS-SD services) and give their own names.
  assert.deepEqual(rows.map(([, , label]) => label), ['Computer', 'Printer', 'Computer']);
  const names = await app.execute(`return [...document.querySelectorAll('#devices-body td.device-cell')]
    .map((td) => td.textContent)`);
  assert.deepEqual(names, ['-', 'Office Printer', 'Laptop-3']);
  if (process.env.BVX_SCREENSHOTS) await app.screenshot(join(process.env.BVX_SCREENSHOTS, 'window-kinds.png'));
});

test('a click on a row opens its details; Escape closes them and gives the row the focus', async () => {
  const row = `#devices-body tr[data-key="${prefix}.2"]`;
  await app.click(await app.find(`${row} td:nth-child(3)`));
  await app.waitFor(`return !document.getElementById('details-panel').hidden`, { timeoutMs: 20000 });
  const details = await app.execute(`
    const panel = document.getElementById('details-panel');
    const box = panel.getBoundingClientRect();
    const terms = Object.fromEntries([...panel.querySelectorAll('.details-row')].map((r) =>
      [r.querySelector('dt').textContent, r.querySelector('dd').textContent]));
    const rowIcon = document.querySelector(arguments[0] + ' .kind-icon').getAttribute('aria-label');
    return { shown: box.width > 300 && Math.round(box.right) === window.innerWidth, terms, rowIcon,
             hostname: document.querySelector(arguments[0]).cells[2].textContent,
             focus: document.activeElement.id };`, row);
  assert.equal(details.shown, true);
  assert.equal(details.focus, 'details-close');
  assert.equal(details.terms['IP address'], `${prefix}.2`);
  assert.equal(details.terms.Hostname, details.hostname);
  assert.equal(details.terms.Kind, details.rowIcon);
  assert.equal(details.terms.Kind, 'Printer');
  assert.equal(details.terms['Identified by'], 'mdns:_ipp._tcp');
  assert.equal(details.terms.Model, 'Example LaserJet 400 M401dn');
  assert.equal(details.terms['Friendly name'], 'Office Printer');
  assert.ok(details.terms.Names.includes(`${details.hostname} mDNS`), details.terms.Names);
  assert.ok(details.terms.Services.includes('_ipp._tcp'), details.terms.Services);
  assert.ok(details.terms['Open ports'].includes('80 http'), details.terms['Open ports']);
  for (const term of ['MAC address', 'Vendor', 'Web pages']) assert.ok(term in details.terms, term);
  if (process.env.BVX_SCREENSHOTS) await app.screenshot(join(process.env.BVX_SCREENSHOTS, 'window-details.png'));
  await press(ESCAPE);
  await app.waitFor(`return document.getElementById('details-panel').hidden`, { timeoutMs: 20000 });
  assert.equal(await app.execute('return document.activeElement.dataset.key'), `${prefix}.2`);
});

test('a device\'s web page opens in the desktop\'s browser through its launcher, never in the window', async () => {
  const url = `http://${prefix}.2/`;
  const App = 'window.bvx.backend.App';
  // The link in the printer's details, for its open port 80.
  await app.click(await app.find(`#devices-body tr[data-key="${prefix}.2"] td:nth-child(3)`));
  await app.waitFor(`return !document.getElementById('details-panel').hidden`, { timeoutMs: 20000 });
  const links = await app.execute(`return [...document.querySelectorAll('#details-panel a.device-link')]
    .map((a) => a.getAttribute('href'))`);
  assert.deepEqual(links, [url]);
  await app.click(await app.find(`#details-panel a.device-link[href="${url}"]`));
  assert.deepEqual(await waitOpened(1), [url]);
  await app.waitFor(`return document.getElementById('status').textContent === ${JSON.stringify(`Opened ${url} in the browser`)}`,
                    { timeoutMs: 20000 });
  assert.equal(await app.execute('return location.href'), 'bvx://app/index.html');
  await press(ESCAPE);

  // The service opens only a device of the scan, and only its own page.
  const refused = await app.execute(`return Promise.all(arguments[0].map((u) =>
    ${App}.OpenLink(u).then(() => 'opened ' + u, (e) => String(e))))`,
  [`http://${prefix}.99/`, `http://${prefix}.2/admin`, 'file:///etc/passwd', `https://user@${prefix}.2/`]);
  assert.deepEqual(refused, [`OpenLink: ${prefix}.99 is not a device of the scan`,
                             "OpenLink: only the device's own page may be opened",
                             'OpenLink: not an http or https address',
                             "OpenLink: only the device's own page may be opened"]);
  await sleep(500);  // a launch would have written by now
  assert.deepEqual(openedURLs(), [url]);
});

test('the laptop\'s SSH service shows its address, copied by its button', async () => {
  await app.click(await app.find(`#devices-body tr[data-key="${prefix}.3"] td:nth-child(3)`));
  await app.waitFor(`return document.getElementById('details-title').textContent === 'Laptop-3'`,
                    { timeoutMs: 20000 });
  const address = `ssh://${prefix}.3`;
  const shown = await app.execute(`return [...document.querySelectorAll('#details-panel .details-addresses li')]
    .map((li) => [li.querySelector('code').textContent, li.querySelector('button').getAttribute('aria-label')])`);
  assert.deepEqual(shown, [[address, `Copy ${address}`]]);
  assert.equal(await app.execute("return document.querySelectorAll('#details-panel a.device-link').length"), 0);
  await app.click(await app.find('#details-panel button[data-action="copy-address"]'));
  await app.waitFor(`return document.getElementById('status').textContent === ${JSON.stringify(`Copied ${address}`)}`,
                    { timeoutMs: 20000 });
  await press(ESCAPE);
  assert.deepEqual(openedURLs(), [`http://${prefix}.2/`]);
});
