// The app on a test LAN as a keyboard and screen-reader user meets it: axe-core finds
// nothing serious in the filled page, the heads sort with Enter and Space and say so
// in aria-sort, focus shows, and the shortcuts act through real key presses. Hosts 2
// (DNS name), 3, 4 (silent) and 5 (a randomized MAC: the muted vendor note).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp, prefix, click, download, recordStatus, statusHistory } from './e2e_support.mjs';

const axePath = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'axe-core', 'axe.min.js');
const keyCodes = { Control: '\uE009', Shift: '\uE008', Enter: '\uE007', Space: '\uE00D', Tab: '\uE004' };
let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  app = await launchApp();
});

after(async () => {
  if (app) await app.close();
});

const status = () => app.execute("return document.getElementById('status').textContent");
const waitStatus = (text, timeoutMs = 60000) =>
  app.waitFor(`return document.getElementById('status').textContent === ${JSON.stringify(text)}`,
              { timeoutMs, intervalMs: 100 });

// Presses the keys together as the keyboard does: each down in order, then each up in reverse.
async function press(...names) {
  const values = names.map((n) => keyCodes[n] || n);
  await app.session('/actions', 'POST', { actions: [{
    type: 'key', id: 'keyboard',
    actions: [...values.map((value) => ({ type: 'keyDown', value })),
              ...values.reverse().map((value) => ({ type: 'keyUp', value }))],
  }] });
}

// axe-core over the page as it is now.
const axeRun = () => app.execute(`${readFileSync(axePath, 'utf8')}
    return axe.run(document, { resultTypes: ['violations'] }).then((r) => ({
      version: axe.version,
      violations: r.violations.map((v) => ({
        id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })),
    }));`);
const axeViolations = async () => (existsSync(axePath) ? (await axeRun()).violations : []);

const ariaSort = () => app.execute(`
  return [...document.querySelectorAll('th.sortable')].map((h) => h.dataset.col + ' ' + h.getAttribute('aria-sort'));`);
const ips = () => app.execute(`
  return [...document.getElementById('devices-body').rows].map((r) => r.cells[0].textContent);`);

test('a scan fills the table', async () => {
  await click(app, '#btn-scan');
  await waitStatus('Scan complete');
  assert.deepEqual(await ips(), [1, 2, 3, 4, 5].map((n) => `${prefix}.${n}`));
});

test('axe-core finds no violation in the filled page', async (t) => {
  if (!existsSync(axePath)) {
    const why = `axe-core is not installed: run npm ci in ${dirname(axePath)}`;
    if (process.env.CI === 'true') assert.fail(why);
    t.skip(why);
    return;
  }
  // The pointer leaves "Scan Network": a hovered button is a passing state, not the page's.
  const footer = await app.find('footer');
  await app.session('/actions', 'POST', { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, x: 0, y: 0,
                origin: { 'element-6066-11e4-a52e-4f735466cecf': footer } }],
  }] });
  await app.waitFor(`return !document.querySelector('#btn-scan:hover')`, { timeoutMs: 20000 });
  // Colours still on their way (the button's fade back from its hovered or disabled
  // look) are no state of the page either: axe reads whatever frame it lands on.
  await app.waitFor('return !document.getAnimations().some((a) => a instanceof CSSTransition)',
                    { timeoutMs: 20000 });
  const result = await axeRun();
  const folder = process.env.BVX_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await app.screenshot(join(folder, 'page-contrast.png'));
  }
  assert.equal(result.version, JSON.parse(readFileSync(join(dirname(axePath), 'package.json'), 'utf8')).version);
  const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(serious, [], JSON.stringify(result.violations, null, 1));
  // The moderate ones this page had (content outside landmarks) stay fixed too.
  assert.deepEqual(result.violations, []);
});

test('Enter and Space on a head sort by it; aria-sort follows; focus shows', async () => {
  await app.execute(`document.querySelector('th[data-col="hostname"] button').focus()`);
  await press('Enter');
  assert.deepEqual(await ariaSort(), ['ip null', 'mac null', 'hostname ascending', 'vendor null', 'device null']);
  await press('Space');
  assert.deepEqual(await ariaSort(), ['ip null', 'mac null', 'hostname descending', 'vendor null', 'device null']);
  // Host 2 and the scanner itself (by the machine's name) have names, which sort after
  // "-": one of them is first when descending.
  assert.ok([`${prefix}.1`, `${prefix}.2`].includes((await ips())[0]));
  await press('Tab');
  await press('Enter');
  assert.deepEqual(await ariaSort(), ['ip null', 'mac null', 'hostname null', 'vendor ascending', 'device null']);
  const focus = await app.execute(`
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return [el.closest('th') && el.closest('th').dataset.col, el.matches(':focus-visible'),
            style.outlineStyle, style.outlineColor, style.outlineWidth];`);
  assert.deepEqual(focus, ['vendor', true, 'solid', 'rgb(129, 140, 248)', '2px']);
  await app.execute(`document.querySelector('th[data-col="ip"] button').focus()`);
  await press('Space');
  assert.deepEqual(await ariaSort(), ['ip ascending', 'mac null', 'hostname null', 'vendor null', 'device null']);
  assert.deepEqual(await ips(), [1, 2, 3, 4, 5].map((n) => `${prefix}.${n}`));
});

test('rows take the focus by Tab and the arrow keys; Enter opens the details, Escape gives the row back', async () => {
  const focused = () => app.execute(`
    const el = document.activeElement;
    return [el.tagName, el.dataset.key || el.id || '', el.matches(':focus-visible')];`);
  await app.execute(`document.querySelector('th[data-col="device"] button').focus()`);
  await press('Tab');
  assert.deepEqual(await focused(), ['TR', `${prefix}.1`, true]);
  const ring = await app.execute(`const s = getComputedStyle(document.activeElement);
    return [s.outlineStyle, s.outlineColor, s.outlineWidth];`);
  assert.deepEqual(ring, ['solid', 'rgb(129, 140, 248)', '2px']);
  await press('\uE015');  // ArrowDown
  assert.deepEqual(await focused(), ['TR', `${prefix}.2`, true]);
  await press('Enter');
  const open = await app.execute(`
    const panel = document.getElementById('details-panel');
    const box = panel.getBoundingClientRect();
    return [panel.hidden, document.getElementById('details-title').textContent,
            document.activeElement.id, Math.round(box.right) === window.innerWidth, box.width > 0];`);
  assert.deepEqual(open, [false, 'alpha.lan', 'details-close', true, true]);
  assert.deepEqual(await axeViolations(), [], 'with the details open');
  await press('\uE00C');  // Escape
  assert.equal(await app.execute("return document.getElementById('details-panel').hidden"), true);
  assert.deepEqual(await focused(), ['TR', `${prefix}.2`, true]);
  // Shift+Tab from the row leaves the table: only one row is a tab stop.
  await app.session('/actions', 'POST', { actions: [{ type: 'key', id: 'keyboard', actions: [
    { type: 'keyDown', value: keyCodes.Shift }, { type: 'keyDown', value: keyCodes.Tab },
    { type: 'keyUp', value: keyCodes.Tab }, { type: 'keyUp', value: keyCodes.Shift }] }] });
  assert.deepEqual((await focused()).slice(0, 1), ['BUTTON']);
  await press('Tab');
  assert.deepEqual(await focused(), ['TR', `${prefix}.2`, true]);
});

test('Ctrl+R scans once however often it is pressed during the scan', async () => {
  await app.execute('document.activeElement.blur()');
  await recordStatus(app);
  await press('Control', 'r');
  await app.waitFor(`return document.getElementById('btn-scan').disabled`, { timeoutMs: 20000, intervalMs: 20 });
  await press('Control', 'r');
  await press('Control', 'r');
  await waitStatus('Scan complete');
  assert.deepEqual(await statusHistory(app),
                   ['Scanning...', 'Scanning 254 hosts...', '5 devices found', 'Scan complete']);
  assert.equal(await app.execute("return document.getElementById('scan-count').textContent"), 'Scan #2');
});

test('Ctrl+E saves the JSON export', async () => {
  await press('Control', 'e');
  const records = JSON.parse(await download(app, 'bvx-scan.json'));
  assert.ok(records.length > 0);
  const live = await app.execute(`return [...document.querySelectorAll('#devices-body tr:not(.device-gone)')]
    .map((r) => r.cells[0].textContent);`);
  assert.deepEqual(records.map((r) => r.ip), live);
});

test('Ctrl+Shift+R starts a continuous run and stops it', async () => {
  await app.execute(`document.getElementById('interval-select').focus()`);
  await recordStatus(app);
  await press('Control', 'Shift', 'R');
  // The run's first tick follows at once and takes the pill over.
  await app.waitFor(`return !document.getElementById('btn-stop').classList.contains('hidden')`, { timeoutMs: 20000 });
  assert.equal((await statusHistory(app))[0], 'Continuous scanning');
  assert.equal(await app.execute('return window.bvx.backend.App.IsContinuous()'), true);
  await press('Control', 'Shift', 'R');
  await waitStatus('Stopped', 20000);
  // A tick in progress runs to its end before the run stops: its sweep and the 3-second
  // name deadline, stretched on a loaded machine.
  await app.waitFor('return window.bvx.backend.App.IsContinuous().then((on) => !on)', { timeoutMs: 90000 });
  assert.equal(await status(), 'Stopped');
});
