// Shared steps of the page's end-to-end tests: the app's automation build under
// Xvfb (through the window harness), what the user sees, the status history,
// downloads, screenshots and the test LAN's tools.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, waitForDownload } from '../../../gui/shell/testing/webdriver.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const lanID = process.env.BVX_LAN_ID;
export const prefix = process.env.BVX_LAN_PREFIX;

// Launches the app (with `env` added to its environment) and waits until the
// start-up listing has answered.
export async function launchApp(env = {}) {
  const binary = process.env.BVX_APP;
  if (!binary) throw new Error('BVX_APP names bvx-ipscanner-automation');
  const app = await launch({ binary, env });
  await app.waitFor(`return document.readyState === 'complete' && !!window.bvx &&
                     document.getElementById('nic-select').options[0].text !== 'Loading interfaces...'`);
  return app;
}

// Runs a command and resolves with its standard output; rejects on failure.
export function run(command, args, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { timeout: timeoutMs }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// testlan.sh on the LAN this test runs in (add-host, del-host).
export function testlan(...args) {
  return run('bash', [join(root, 'testlan', 'testlan.sh'), args[0], lanID, ...args.slice(1)], 120000);
}

export const view = (app) => app.execute(`
  const $ = (id) => document.getElementById(id);
  return {
    status: $('status').textContent,
    statusClass: $('status').className,
    nicOptions: [...$('nic-select').options].map((o) => [o.value, o.text]),
    nicInfo: $('nic-info').textContent,
    scanDisabled: $('btn-scan').disabled,
    continuousDisabled: $('btn-continuous').disabled,
    continuousShown: getComputedStyle($('btn-continuous')).display !== 'none',
    stopShown: getComputedStyle($('btn-stop')).display !== 'none',
    nicDisabled: $('nic-select').disabled,
    intervalDisabled: $('interval-select').disabled,
    scanCount: $('scan-count').textContent,
    deviceCount: $('device-count').textContent,
    sorted: [...document.querySelectorAll('th.sortable')]
      .filter((h) => h.classList.length > 1).map((h) => h.dataset.col + ' ' + h.className),
    rows: [...$('devices-body').rows].map((r) => ({
      cls: r.className,
      cells: [...r.cells].map((c) => c.textContent),
      // Elements inside the four text cells: markup that a value brought in.
      elements: [...r.cells].slice(0, 4).reduce((n, c) => n + c.querySelectorAll('*').length, 0),
      badge: (r.querySelector('.badge') || {}).className,
      // The muted note a vendor cell shows for a randomized MAC: its text and colour.
      vendorNote: [...r.querySelectorAll('.vendor-randomized')].map((n) => [n.textContent, getComputedStyle(n).color]),
      decoration: getComputedStyle(r).textDecorationLine,
      opacity: getComputedStyle(r).opacity,
      background: getComputedStyle(r).backgroundColor,
    })),
  };`);

// Keeps every text the status pill takes from now on, in order.
export function recordStatus(app) {
  return app.execute(`
    const status = document.getElementById('status');
    window.statusHistory = [];
    if (window.statusObserver) window.statusObserver.disconnect();
    window.statusObserver = new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) window.statusHistory.push(node.textContent);
      }
    });
    window.statusObserver.observe(status, { childList: true, characterData: true, subtree: true });
    return true;`);
}
export const statusHistory = (app) => app.execute('return window.statusHistory');

export async function click(app, css) {
  await app.click(await app.find(css));
}

// Moves the real pointer onto the first cell of the row matching `css` and returns
// the row's computed background colour.
export async function hoverBackground(app, css) {
  const id = await app.find(`${css} td`);
  await app.session('/actions', 'POST', { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, x: 0, y: 0,
                origin: { 'element-6066-11e4-a52e-4f735466cecf': id } }],
  }] });
  return app.execute(`return getComputedStyle(document.querySelector(arguments[0])).backgroundColor`, css);
}

// Chooses an option of a drop-down list as the user does: the change event follows.
export function choose(app, id, value) {
  return app.execute(`
    const select = document.getElementById(arguments[0]);
    select.value = arguments[1];
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return select.value;`, id, value);
}

// Waits until the web engine has written the file `name` in the app's Downloads folder,
// and returns its text.
export function download(app, name) {
  return waitForDownload(app.downloads, name);
}

// Saves the app's window (its top-level X window, header bar included) as a PNG
// into the build folder's screenshot folder.
export async function screenshot(app, name) {
  const folder = process.env.BVX_SCREENSHOTS;
  if (!folder) return null;
  mkdirSync(folder, { recursive: true });
  const path = join(folder, name);
  const env = { ...process.env, DISPLAY: app.display };
  const ids = (await runEnv('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid())], env))
    .split('\n').filter(Boolean);
  let best = null;
  for (const id of ids) {
    const geometry = await runEnv('xdotool', ['getwindowgeometry', '--shell', id], env);
    const width = Number(/WIDTH=(\d+)/.exec(geometry)[1]);
    const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
    if (!best || width * height > best.area) best = { id, area: width * height };
  }
  if (!best) throw new Error('no visible window of the app');
  await runEnv('import', ['-window', best.id, path], env);
  return path;
}

function runEnv(command, args, env) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { timeout: 30000, env }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

// What the service says about a MAC's vendor (the page shows it; the tests ask).
export const vendorOf = (app, mac) => app.execute('return window.bvx.backend.App.ResolveVendor(arguments[0])', mac);

// The default MAC of test host N: the OUI by N mod 4, then 77:ID:N in hex.
export function hostMAC(n) {
  const ouis = ['00:03:93', 'b8:27:eb', '00:50:56', '00:00:0c'];
  const hex = (v) => Number(v).toString(16).padStart(2, '0');
  return `${ouis[n % 4]}:77:${hex(lanID)}:${hex(n)}`;
}

// Runs a NetBIOS node-status responder answering `name` on test host N, for names
// the LAN's host options do not take (markup, quotes). Resolves once it listens;
// stop() ends it by its process id.
export async function netbiosResponder(n, name) {
  const binary = process.env.BVX_NBSTAT_RESPONDER;
  if (!binary) throw new Error('BVX_NBSTAT_RESPONDER names bvx-nbstat-responder');
  const { spawn } = await import('node:child_process');
  const { mkdtempSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const folder = mkdtempSync(join(tmpdir(), 'bvx-nbstat-'));
  const pidFile = join(folder, 'pid');
  const child = spawn('ip', ['netns', 'exec', `bvx${lanID}-h${n}`, binary, '--name', name,
                             '--mac', hostMAC(n), '--pid-file', pidFile], { stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await Promise.race([exited, sleep(3000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    rmSync(folder, { recursive: true, force: true });
  };
  for (let i = 0; i < 50 && !existsSync(pidFile); i++) await sleep(100);
  if (!existsSync(pidFile)) {
    await stop();
    throw new Error(`the responder on host ${n} did not start`);
  }
  return { stop };
}
