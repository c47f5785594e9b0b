// The window shell end to end, over the fixture test object (bvx-shell-fixture):
// page serving, bound calls, event order in the real web view, refused navigation,
// downloads in the automation build, and the window itself: the page's title strip,
// one instance per session bus, the window's class and icon. Needs Xvfb,
// WebKitWebDriver, xdotool, xprop and dbus-daemon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { launch, onDisplay, sandboxOf, waitForDownload, webProcesses } from './webdriver.mjs';

const binary = process.env.BVX_FIXTURE;
const fixtureID = 'org.brenvale.BVXIPScanner.ShellFixture';
let app;
// A private session bus for the windows started here: the normal build allows one
// instance per bus, and other runs of these tests must not meet ours. It has a runtime
// folder of its own (XDG_RUNTIME_DIR), where the accessibility bus it starts for the
// windows keeps its socket: without one, that socket is ~/.cache/at-spi/bus_N for
// display N, which a test on a display of the same number in another network namespace
// replaces.
let bus;

function startBus() {
  const runtime = mkdtempSync(join(tmpdir(), 'bvx-run-'));
  return new Promise((resolve, reject) => {
    const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'],
                         { env: { ...process.env, XDG_RUNTIME_DIR: runtime },
                           stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    daemon.on('error', reject);
    daemon.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ daemon, address: out.trim(), runtime });
    });
  });
}

before(async () => {
  assert.ok(binary, 'BVX_FIXTURE names the fixture executable');
  bus = await startBus();
  // The driven window on the same private bus as every other window here: a window
  // without a session bus starts one of its own for its display (dbus-launch), whose
  // accessibility bus then competes with the private bus's for the display.
  app = await launch({ binary,
                       env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime } });
  await app.waitFor('return window.fixtureLoaded === true');
});

after(async () => {
  if (app) await app.close();
  if (bus) {
    bus.daemon.kill('SIGTERM');
    rmSync(bus.runtime, { recursive: true, force: true });
  }
});

test('the window shows the start page at 960x640', async () => {
  const size = await app.execute('return [window.innerWidth, window.innerHeight, location.href]');
  assert.deepEqual(size, [960, 640, 'bvx://app/index.html']);
  assert.equal(await app.text(await app.find('#content')), 'fixture page');
});

test('the page\'s web process runs in bubblewrap\'s sandbox', () => {
  const processes = webProcesses(app.pid());
  assert.ok(processes.length > 0, 'a web process under the window');
  for (const process of processes) {
    assert.equal(sandboxOf(process), 'bwrap, own PID, mount and network namespaces');
  }
});

test('markup injected into the page runs no script of its own', async () => {
  // What a hostile name could bring if it ever reached innerHTML: an inline script, an
  // event handler attribute, a javascript: address, an inline script element.
  await app.execute(`
    window.injected = [];
    const box = document.createElement('div');
    box.id = 'injected';
    box.innerHTML = '<img src="data:," onload="window.injected.push(\\'handler\\')">' +
      '<img src="x-no-such" onerror="window.injected.push(\\'onerror\\')">' +
      '<iframe src="javascript:parent.injected.push(\\'iframe\\')"></iframe>' +
      '<a id="jslink" href="javascript:window.injected.push(\\'link\\')">x</a>';
    document.body.append(box);
    const script = document.createElement('script');
    script.textContent = "window.injected.push('script')";
    document.body.append(script);
    document.getElementById('jslink').click();`);
  // The two images have loaded or failed by the time a later image has.
  await app.execute(`
    const img = new Image();
    return new Promise((done) => { img.onload = img.onerror = () => done(); img.src = 'data:,'; });`);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await app.execute('return window.injected'), []);
  assert.equal(await app.execute('return document.getElementById("content").textContent'),
               'fixture page');
  await app.execute('document.getElementById("injected").remove()');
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
  assert.deepEqual(names, ['Chatter', 'Echo', 'Empty', 'Fail', 'Note', 'Nothing', 'PageLoaded']);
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
    window.bvx.on('tick', (call, i) => order.push(['tick', call, i]));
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
  // Each export is complete before the next one starts, so the second one finds the first
  // one's file and picks another name.
  await app.execute(exportScript, '[1]');
  assert.equal(await waitForDownload(app.downloads, 'bvx-scan.json'), '[1]');
  assert.deepEqual(readdirSync(app.downloads), ['bvx-scan.json']);
  await app.execute(exportScript, '[2]');
  assert.equal(await waitForDownload(app.downloads, 'bvx-scan (1).json'), '[2]');
  assert.deepEqual(readdirSync(app.downloads).sort(), ['bvx-scan (1).json', 'bvx-scan.json']);
  assert.equal(readFileSync(join(app.downloads, 'bvx-scan.json'), 'utf8'), '[1]');
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `condition` every 100 ms for at most `ms`; true once it held.
async function waitUntil(condition, ms = 30000) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (condition()) return true;
    await pause(100);
  }
  return condition();
}

// Starts another fixture window directly on the test display and waits until its
// page has run and its window is mapped.
async function startPlainWindow({ executable = binary, home = app.home } = {}) {
  const { command, args } = onDisplay(app.sockets, executable);
  const child = spawn(command, args, {
    env: { ...process.env, DISPLAY: app.display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
           WAYLAND_DISPLAY: '', GTK_USE_PORTAL: '0', DBUS_SESSION_BUS_ADDRESS: bus.address,
           XDG_RUNTIME_DIR: bus.runtime },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => { stdout += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  if (!await waitUntil(() => stdout.includes('page loaded') && windowsOf(child.pid).length > 0, 90000)) {
    child.kill('SIGKILL');
    await exited;
    throw new Error(`the window did not show within 30 s; stdout: ${stdout}; stderr: ${stderr}`);
  }
  await pause(200);  // let the first frame reach the screen
  // How many times the page has said `text` through the fixture's Note call.
  const notes = (text) => stdout.split('\n').filter((line) => line === `note: ${text}`).length;
  return { child, exited, notes, stderr: () => stderr, stdout: () => stdout };
}

// The display's window tree. A window that closes while it is listed makes xwininfo
// fail ("Bad Window"), so a failed listing is repeated a few times.
function windowTree() {
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync('xwininfo', ['-display', app.display, '-root', '-tree'],
                          { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

// Top-level windows of `pid` titled `name`.
function windowsOf(pid, name = 'Shell Fixture') {
  const ids = [...windowTree().matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)]
                  .filter((m) => m[2] === name).map((m) => m[1]);
  return ids.filter((id) => {
    try {
      const prop = execFileSync('xprop', ['-display', app.display, '-id', id, '_NET_WM_PID'],
                                { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
      return prop.trim().endsWith(`= ${pid}`);
    } catch {
      return false;  // a window that closed while we looked
    }
  });
}

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} closes the window and ends the run with status 0`, async () => {
    const window = await startPlainWindow();
    assert.ok(windowsOf(window.child.pid).length > 0, 'the window was shown');
    window.child.kill(signal);
    const timer = setTimeout(() => window.child.kill('SIGKILL'), 10000);
    const status = await window.exited;
    clearTimeout(timer);
    assert.deepEqual(status, { code: 0, signal: null });
    assert.equal(window.stderr(), '');
  });
}

function xdotool(...args) {
  return execFileSync('xdotool', args, {
    encoding: 'utf8', timeout: 10000, env: { ...process.env, DISPLAY: app.display },
  });
}

// The page's top-left corner on the screen: the page fills the window's bottom 640
// rows above a 5-pixel frame edge.
function pageOrigin(windowId) {
  const g = geometry(windowId);
  return { left: g.x + (g.width - 960) / 2, top: g.y + g.height - 640 - 5 };
}

function geometry(windowId) {
  const fields = Object.fromEntries(xdotool('getwindowgeometry', '--shell', windowId)
                                        .trim().split('\n').map((l) => l.split('=')));
  return { x: Number(fields.X), y: Number(fields.Y), width: Number(fields.WIDTH),
           height: Number(fields.HEIGHT) };
}

// Presses at (dx, dy) inside the page area (its top-left at 0,0), moves by 60,40, releases.
function dragPage(windowId, dx, dy) {
  const g = geometry(windowId);
  const { left, top } = pageOrigin(windowId);
  xdotool('mousemove', String(left + dx), String(top + dy), 'mousedown', '1', 'sleep', '0.2',
          'mousemove', String(left + dx + 20), String(top + dy + 10), 'sleep', '0.1',
          'mousemove', String(left + dx + 60), String(top + dy + 40), 'sleep', '0.2',
          'mouseup', '1');
  const after = settledGeometry(windowId);
  return [after.x - g.x, after.y - g.y];
}

// The window's geometry once a move in progress has ended: the same in three reads in a
// row, 100 ms apart (at most 3 s).
function settledGeometry(windowId) {
  let last = geometry(windowId);
  for (let same = 0, reads = 0; same < 2 && reads < 30; reads++) {
    execFileSync('sleep', ['0.1']);
    const next = geometry(windowId);
    same = JSON.stringify(next) === JSON.stringify(last) ? same + 1 : 0;
    last = next;
  }
  return last;
}

test('the page region marked for dragging moves the window; the rest does not', async () => {
  const window = await startPlainWindow();
  try {
    const [id] = windowsOf(window.child.pid);
    assert.deepEqual(dragPage(id, 200, 24), [60, 40], 'header (marked)');
    assert.deepEqual(dragPage(id, 200, 300), [0, 0], 'content (unmarked)');
  } finally {
    window.child.kill('SIGKILL');
    await window.exited;
  }
});

for (const keys of ['ctrl+q', 'ctrl+w']) {
  test(`${keys} ends the run with status 0`, async () => {
    const window = await startPlainWindow();
    const [id] = windowsOf(window.child.pid);
    await focus(id);
    xdotool('key', keys);
    const timer = setTimeout(() => window.child.kill('SIGKILL'), 10000);
    const status = await window.exited;
    clearTimeout(timer);
    assert.deepEqual(status, { code: 0, signal: null });
  });
}

test('the window opens centred and cannot be made smaller than 700x480', async () => {
  const window = await startPlainWindow();
  try {
    const [id] = windowsOf(window.child.pid);
    const start = geometry(id);
    // The test display is 1280x800.
    assert.deepEqual([start.x + start.width / 2, start.y + start.height / 2], [640, 400]);
    xdotool('windowsize', '--sync', id, '300', '200');
    await new Promise((r) => setTimeout(r, 300));
    const g = geometry(id);
    // Frame and header bar around the page stay as they were at 960x640.
    assert.ok(g.width - (start.width - 960) >= 700, `width ${g.width}`);
    assert.ok(g.height - (start.height - 640) >= 480, `height ${g.height}`);
  } finally {
    window.child.kill('SIGKILL');
    await window.exited;
  }
});

// Waits until `pid` has (or, with present=false, no longer has) a window titled `name`.
function waitForWindow(pid, name, present = true) {
  return waitUntil(() => (windowsOf(pid, name).length > 0) === present);
}

// Windows, titled or not, of the program `executable` (its WM_CLASS instance name).
function windowsOfProgram(executable) {
  const instance = basename(executable);
  return [...windowTree().matchAll(/^\s+(0x[0-9a-f]+) (?:"[^"]*"|\(has no name\)): \("([^"]*)"/gm)]
      .filter((m) => m[2] === instance).map((m) => m[1]);
}

// Whether window `id` is on the screen. A window is listed with its title before it is
// mapped, and X refuses to focus a window that is not viewable yet (BadMatch).
function isViewable(id) {
  try {
    const info = execFileSync('xwininfo', ['-display', app.display, '-id', id],
                              { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
    return /Map State: IsViewable/.test(info);
  } catch {
    return false;  // a window that closed while we looked
  }
}

// Gives `id` the keyboard focus once it is on the screen: keys typed next go to it.
async function focus(id) {
  assert.ok(await waitUntil(() => isViewable(id), 10000), `window ${id} is shown`);
  xdotool('windowfocus', '--sync', String(id));
}

test('the normal window asks where to save, writes nothing when cancelled and never overwrites unasked', async () => {
  const plain = process.env.BVX_FIXTURE_PLAIN;
  assert.ok(plain, 'BVX_FIXTURE_PLAIN names the fixture on the normal window');
  const home = mkdtempSync(join(tmpdir(), 'bvx-plain-'));
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads);
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const window = await startPlainWindow({ executable: plain, home });
  const pid = window.child.pid;
  const [main] = windowsOf(pid);
  // Clicks the page's Export button until the page says it was clicked (a loaded machine
  // may draw the button after the page has loaded), then waits for the save dialog and
  // gives it the keyboard focus. Returns the dialog's window.
  const exportAndAsk = async () => {
    const clicks = window.notes('export clicked');
    for (let attempt = 0; attempt < 4 && window.notes('export clicked') === clicks; attempt++) {
      const { left, top } = pageOrigin(main);
      xdotool('mousemove', String(left + 160), String(top + 220), 'click', '1');
      await waitUntil(() => window.notes('export clicked') > clicks, 20000);
    }
    assert.equal(window.notes('export clicked'), clicks + 1, 'one click on Export');
    assert.ok(await waitForWindow(pid, 'Save File'), 'a save dialog opens');
    const [dialog] = windowsOf(pid, 'Save File');
    await focus(dialog);
    return dialog;
  };
  try {
    // Cancelled: nothing is written.
    await exportAndAsk();
    xdotool('key', 'Escape');
    assert.ok(await waitForWindow(pid, 'Save File', false));
    await pause(500);
    assert.deepEqual(readdirSync(downloads), []);

    // Accepted: the proposed name in the Downloads folder.
    await exportAndAsk();
    xdotool('key', 'Return');
    assert.ok(await waitForWindow(pid, 'Save File', false));
    assert.equal(await waitForDownload(downloads, 'bvx-scan.json'), '[2]');
    assert.deepEqual(readdirSync(downloads), ['bvx-scan.json']);

    // The same name again: a question comes first (a new window, which gets the keys while
    // it is up); declining keeps the file and returns to the save dialog.
    const dialog = await exportAndAsk();
    const before = windowsOfProgram(plain);
    xdotool('key', 'Return');
    let question;
    assert.ok(await waitUntil(() => {
      [question] = windowsOfProgram(plain).filter((id) => !before.includes(id));
      return question !== undefined;
    }), 'a question before replacing');
    assert.equal(windowsOf(pid, 'Save File').length, 1, 'still asking before replacing');
    assert.equal(readFileSync(join(downloads, 'bvx-scan.json'), 'utf8'), '[2]');
    xdotool('key', 'Escape');  // the question
    assert.ok(await waitUntil(() => !windowsOfProgram(plain).includes(question)), 'the question closes');
    await focus(dialog);
    xdotool('key', 'Escape');  // the save dialog
    assert.ok(await waitForWindow(pid, 'Save File', false));
    await pause(500);
    assert.deepEqual(readdirSync(downloads), ['bvx-scan.json']);
    assert.equal(readFileSync(join(downloads, 'bvx-scan.json'), 'utf8'), '[2]');
  } finally {
    window.child.kill('SIGKILL');
    await window.exited;
    rmSync(home, { recursive: true, force: true });
  }
});

test('the menu shows the About panel and quits', async () => {
  const window = await startPlainWindow();
  const pid = window.child.pid;
  const [id] = windowsOf(pid);
  // Opens the page's menu (the button left of the close button at the title strip's right
  // end) with the window focused, and waits until the page says it is open.
  const openMenu = async () => {
    const opened = window.notes('menu open');
    await focus(id);
    const { left, top } = pageOrigin(id);
    xdotool('mousemove', String(left + 960 - 60), String(top + 24), 'click', '1');
    assert.ok(await waitUntil(() => window.notes('menu open') > opened), 'the menu opens');
  };
  try {
    await openMenu();
    xdotool('key', 'Down', 'Return');
    assert.ok(await waitForWindow(pid, 'About Shell Fixture'), 'the About panel opens');
    await focus(windowsOf(pid, 'About Shell Fixture')[0]);
    xdotool('key', 'Return');
    assert.ok(await waitForWindow(pid, 'About Shell Fixture', false), 'OK closes it');

    await openMenu();
    xdotool('key', 'Down', 'Down', 'Return');
    const timer = setTimeout(() => window.child.kill('SIGKILL'), 10000);
    const status = await window.exited;
    clearTimeout(timer);
    assert.deepEqual(status, { code: 0, signal: null });
  } finally {
    window.child.kill('SIGKILL');
  }
});

test('ending the WebDriver session closes the window', async () => {
  const second = await launch({ binary });
  try {
    await second.waitFor('return window.fixtureLoaded === true');
    const pid = second.pid();
    await second.request('DELETE', `/session/${second.sessionId}`);
    second.sessionId = null;
    let running = true;
    for (let i = 0; i < 100 && running; i++) {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        running = stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';  // zombies linger here
      } catch {
        running = false;
      }
      if (running) await pause(100);
    }
    assert.equal(running, false);
  } finally {
    await second.close();
  }
});

test('the window has no title bar of its own: the page starts at its top', async () => {
  const window = await startPlainWindow();
  try {
    const [id] = windowsOf(window.child.pid);
    const g = geometry(id);
    // The page's 960x640 and the frame edge all round, nothing above the page.
    assert.equal(g.height - 640, g.width - 960, `window ${g.width}x${g.height}`);
  } finally {
    window.child.kill('SIGKILL');
    await window.exited;
  }
});

test('the page\'s close button ends the run with status 0', async () => {
  const window = await startPlainWindow();
  const [id] = windowsOf(window.child.pid);
  const { left, top } = pageOrigin(id);
  xdotool('mousemove', String(left + 960 - 20), String(top + 24), 'click', '1');
  const timer = setTimeout(() => window.child.kill('SIGKILL'), 10000);
  const status = await window.exited;
  clearTimeout(timer);
  assert.deepEqual(status, { code: 0, signal: null });
});

test('the window carries the application id as its class, and its icon', async () => {
  const window = await startPlainWindow();
  try {
    const [id] = windowsOf(window.child.pid);
    const props = execFileSync('xprop', ['-display', app.display, '-id', id, 'WM_CLASS',
                                         '_GTK_APPLICATION_ID', '_NET_WM_ICON'],
                               { encoding: 'utf8', timeout: 5000, maxBuffer: 64 << 20 });
    assert.match(props, new RegExp(`^WM_CLASS\\(STRING\\) = "[^"]*", "${fixtureID.replaceAll('.', '\\.')}"$`, 'm'));
    assert.match(props, new RegExp(`^_GTK_APPLICATION_ID\\(UTF8_STRING\\) = "${fixtureID.replaceAll('.', '\\.')}"$`, 'm'));
    assert.match(props, /^_NET_WM_ICON\(CARDINAL\) =\s*Icon \(\d+ x \d+\)/m);
  } finally {
    window.child.kill('SIGKILL');
    await window.exited;
  }
});

test('the page learns the platform and the side of the window buttons', async () => {
  for (const [layout, side] of [[null, 'buttons-right'], ['close,minimize,maximize:menu', 'buttons-left'],
                                ['menu:minimize,maximize,close', 'buttons-right']]) {
    const home = mkdtempSync(join(tmpdir(), 'bvx-layout-'));
    mkdirSync(join(home, '.config', 'gtk-3.0'), { recursive: true });
    if (layout) {
      writeFileSync(join(home, '.config', 'gtk-3.0', 'settings.ini'),
                    `[Settings]\ngtk-decoration-layout=${layout}\n`);
    }
    const window = await startPlainWindow({ home });
    try {
      assert.match(window.stdout(), new RegExp(`page loaded: platform-linux ${side}\n`), String(layout));
    } finally {
      window.child.kill('SIGKILL');
      await window.exited;
      rmSync(home, { recursive: true, force: true });
    }
  }
});

test('a second launch raises the first window and exits', async () => {
  // The normal build: the automation build never looks for another instance.
  const plain = process.env.BVX_FIXTURE_PLAIN;
  const first = await startPlainWindow({ executable: plain });
  try {
    const shown = windowsOf(first.child.pid);
    const [id] = shown;
    const root = /Window id: (0x[0-9a-f]+)/.exec(
        execFileSync('xwininfo', ['-display', app.display, '-root'], { encoding: 'utf8' }))[1];
    xdotool('windowfocus', '--sync', root);
    const launch2 = onDisplay(app.sockets, plain);
    const second = spawn(launch2.command, launch2.args, {
      env: { ...process.env, DISPLAY: app.display, HOME: app.home, WAYLAND_DISPLAY: '',
             DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_RUNTIME_DIR: bus.runtime },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    second.stdout.on('data', (d) => { output += d; });
    second.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => second.kill('SIGKILL'), 10000);
    const status = await new Promise((r) => second.on('exit', (code, signal) => r({ code, signal })));
    clearTimeout(timer);
    assert.deepEqual(status, { code: 0, signal: null }, output);
    assert.equal(output, '', 'the second launch showed no page of its own');
    let focused = '';
    for (let i = 0; i < 50; i++) {
      focused = xdotool('getwindowfocus').trim();
      if (Number(focused) === Number(id)) break;
      await pause(100);
    }
    assert.equal(Number(focused), Number(id), 'the first window has the focus');
    assert.deepEqual(windowsOf(first.child.pid), shown, 'no window more');
  } finally {
    first.child.kill('SIGKILL');
    await first.exited;
  }
});

test('the automation build runs beside another instance on the same bus', async () => {
  const first = await startPlainWindow();
  const second = await startPlainWindow();
  try {
    assert.ok(windowsOf(first.child.pid).length > 0, 'the first window');
    assert.ok(windowsOf(second.child.pid).length > 0, 'the second window');
  } finally {
    for (const window of [first, second]) {
      window.child.kill('SIGKILL');
      await window.exited;
    }
  }
});
