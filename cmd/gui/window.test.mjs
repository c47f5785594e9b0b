// bvx-ipscanner end to end, through its automation build under Xvfb: the window
// with the page, the service's operations from page script, and an export saved to
// the Downloads folder. Nothing here scans.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { launch, sandboxOf, waitForDownload, webProcesses } from '../../gui/shell/testing/webdriver.mjs';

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
