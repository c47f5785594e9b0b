// End-to-end harness for the window: runs a WebDriver-controllable build of the app
// (an executable built with BVX_AUTOMATION=ON) on a private Xvfb display, driven by
// WebKitWebDriver. Node 20, no dependencies. Every request has a time limit and
// everything started here is ended by process id in close().
//
//   import { launch } from '<repo>/gui/shell/testing/webdriver.mjs';
//   const app = await launch({ binary: '/path/to/bvx-ipscanner-automation' });
//   try {
//     await app.waitFor('return document.readyState === "complete"');
//     const v = await app.execute('return window.bvx.backend.App.IsContinuous()');
//     const id = await app.find('#scanBtn');          // CSS selector -> element id
//     await app.click(id);
//     const text = await app.text(await app.find('#status'));
//     await app.screenshot('/tmp/shot.png');          // ImageMagick import of the display
//   } finally {
//     await app.close();
//   }
//
// launch(options) -> Promise<App>
//   binary       path of the automation build (required)
//   browserName  application name the build registers (default 'bvx-ipscanner')
//   args         extra arguments for the binary (default [])
//   env          extra environment for the driver and the app (default {})
//   timeoutMs    limit for each WebDriver request (default 60000: a loaded machine is slow)
//   screen       Xvfb screen geometry (default '1280x800x24')
//   home         a HOME to use and keep, so that its caches last from launch to launch
//                (default: a fresh one that close() removes)
// The app's HOME (app.home) has a Downloads folder (app.downloads), where the automation
// build saves exports.
//
// App:
//   display, home, downloads      the private display (":N") and folders
//   sockets                       the display's socket folder, for onDisplay(sockets, ...):
//                                 every program shown on the display is started through it
//   pid()                         process id of the app (found under the driver)
//   execute(script, ...args)      W3C "execute script": the body of a function; a
//                                 returned promise is awaited; resolves with the value,
//                                 rejects with an Error whose message holds the driver's
//   executeAsync(script, ...args) "execute async script": call arguments[arguments.length-1]
//   waitFor(script, {timeoutMs, intervalMs})  polls execute(script) until truthy; its value
//   find(css) / findAll(css)      element id(s) for a CSS selector (find rejects when none)
//   click(id), text(id), attribute(id, name), property(id, name)
//   windowRect()                  {x, y, width, height} from the driver
//   screenshot(path)              PNG of the whole display via `import -window root`
//   close()                       ends the session, then the app, driver and Xvfb by pid;
//                                 removes a HOME it made; safe to call twice
//
// onDisplay(sockets, command, args) -> {command, args}: how to spawn another program on the
// display so that it, and its sandboxed web process, reach it (see there).
// waitForDownload(folder, name, {timeoutMs}) -> Promise<string>: the text of the file `name`
// in `folder` once the web engine has finished writing it (see there).
// webProcesses(pid) -> [{pid, parent, nspid, mnt, net, self}]: the WebKit web processes under
// process `pid`, each with its parent's command name, its process ids in each PID namespace
// (NSpid) and its mount and network namespaces, and the same of `pid` itself (self).
// sandboxOf(process) -> text: how an entry of webProcesses is confined ("bwrap, own PID,
// mount and network namespaces" when bubblewrap's sandbox holds it).
import { spawn, execFile } from 'node:child_process';
import {
  chmodSync, existsSync, mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync,
  readlinkSync, rmSync, statSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The web engine creates a download's file under its final name before it writes to it,
// and writes through a partial file beside it. A download is complete when no partial file
// is left and the file, never empty for the exports tested here, has kept its size for one
// poll. Rejects when that does not happen within timeoutMs.
export async function waitForDownload(folder, name, { timeoutMs = 20000 } = {}) {
  const path = join(folder, name);
  let size = -1;
  for (let waited = 0; waited <= timeoutMs; waited += 100) {
    const partial = readdirSync(folder).some((f) => f.endsWith('.wkdownload') || f.endsWith('.download'));
    const now = existsSync(path) ? statSync(path).size : -1;
    if (!partial && now > 0 && now === size) return readFileSync(path, 'utf8');
    size = now;
    await sleep(100);
  }
  throw new Error(`no complete download ${name} within ${timeoutMs} ms; ${folder} holds ` +
                  `${readdirSync(folder).join(', ') || 'nothing'}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Each X server started here keeps its socket file in a folder of its own, mounted over
// /tmp/.X11-unix for the server and for each program started through onDisplay(). The
// window's web process runs in a network namespace of its own (its sandbox) and reaches
// the server only through that file; in a /tmp/.X11-unix shared by every namespace, an X
// server started in another network namespace (a test LAN's) does not see this server's
// abstract socket, takes the same display number and replaces the file. The folder needs
// a mount namespace, so root; without root the shared folder is used.
const privateSockets = process.getuid?.() === 0;

// The command line that runs `command` with the socket folder `sockets` (from startXvfb)
// as its /tmp/.X11-unix: {command, args} for spawn(). The program keeps the process id that
// spawn() reports. Without a folder, the command as it is.
export function onDisplay(sockets, command, args = []) {
  if (!sockets) return { command, args };
  return {
    command: 'unshare',
    args: ['--mount', '--propagation', 'private', '--', 'sh', '-c',
           'mount --bind "$0" /tmp/.X11-unix && exec "$@"', sockets, command, ...args],
  };
}

// Starts Xvfb on a display it picks itself (-displayfd), never listening on TCP; extraArgs
// go to Xvfb as they are. Resolves with {process, display, sockets}: sockets is the folder
// of its socket file (null when shared), for onDisplay(), to be removed once it has ended.
export function startXvfb(screen, timeoutMs, extraArgs = []) {
  let sockets = null;
  if (privateSockets) {
    if (!existsSync('/tmp/.X11-unix')) {
      mkdirSync('/tmp/.X11-unix', { recursive: true });
      chmodSync('/tmp/.X11-unix', 0o1777);
    }
    sockets = mkdtempSync(join(tmpdir(), 'bvx-x11-'));
  }
  return new Promise((resolve, reject) => {
    const { command, args } = onDisplay(sockets, 'Xvfb', ['-displayfd', '3', '-nolisten', 'tcp',
                                                          '-screen', '0', screen, ...extraArgs]);
    const xvfb = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let number = '';
    let stderr = '';
    const timer = setTimeout(() => {
      xvfb.kill('SIGKILL');
      reject(new Error(`Xvfb did not start: ${stderr}`));
    }, timeoutMs);
    xvfb.stderr.on('data', (d) => { stderr += d; });
    xvfb.stdio[3].on('data', (d) => {
      number += d;
      if (number.includes('\n')) {
        clearTimeout(timer);
        resolve({ process: xvfb, display: ':' + number.trim(), sockets });
      }
    });
    xvfb.on('exit', (code) => {
      clearTimeout(timer);
      if (sockets) rmSync(sockets, { recursive: true, force: true });
      reject(new Error(`Xvfb exited (${code}): ${stderr}`));
    });
  });
}

function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // Fields after the parenthesised command: state, ppid, ...
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(rest[1]) === pid && rest[0] !== 'Z') found.push(Number(entry));
    } catch {
      // The process went away while we looked.
    }
  }
  return found;
}

function descendantsOf(pid) {
  const found = [];
  for (let next = [pid]; next.length > 0;) {
    next = next.flatMap((p) => childrenOf(p));
    found.push(...next);
  }
  return found;
}

function namespaces(pid) {
  const link = (kind) => {
    try {
      return readlinkSync(`/proc/${pid}/ns/${kind}`);
    } catch {
      return null;
    }
  };
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const nspid = /^NSpid:\s*(.*)$/m.exec(status)[1].trim().split(/\s+/).map(Number);
  return { nspid, mnt: link('mnt'), net: link('net') };
}

export function webProcesses(pid) {
  const self = namespaces(pid);
  const found = [];
  for (const child of descendantsOf(pid)) {
    try {
      if (readFileSync(`/proc/${child}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const status = readFileSync(`/proc/${child}/status`, 'utf8');
      const parentPid = Number(/^PPid:\s*(\d+)$/m.exec(status)[1]);
      const parent = readFileSync(`/proc/${parentPid}/comm`, 'utf8').trim();
      found.push({ pid: child, parent, ...namespaces(child), self });
    } catch {
      // The process went away while we looked.
    }
  }
  return found;
}

export function sandboxOf({ parent, nspid, mnt, net, self }) {
  const own = [];
  if (nspid.length > self.nspid.length) own.push('PID');
  if (mnt !== self.mnt) own.push('mount');
  if (net !== self.net) own.push('network');
  const kinds = own.length > 1 ? `${own.slice(0, -1).join(', ')} and ${own.at(-1)}` : own[0];
  return `${parent}, ${own.length ? `own ${kinds} namespace${own.length > 1 ? 's' : ''}` : 'no namespace of its own'}`;
}

function kill(pid, signal) {
  try {
    process.kill(pid, signal);
    return true;
  } catch {
    return false;
  }
}

function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';  // zombies linger here
  } catch {
    return false;
  }
}

async function endProcess(pid, graceMs = 3000) {
  if (!pid || !alive(pid)) return;
  kill(pid, 'SIGTERM');
  for (let waited = 0; waited < graceMs && alive(pid); waited += 50) await sleep(50);
  if (alive(pid)) kill(pid, 'SIGKILL');
}

class App {
  constructor(fields) {
    Object.assign(this, fields);
    this.closed = false;
  }

  async request(method, path, body, timeoutMs = this.timeoutMs) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const reply = await response.json().catch(() => ({}));
    if (!response.ok || (reply.value && reply.value.error)) {
      const error = reply.value || {};
      throw new Error(`${method} ${path}: ${error.error || response.status}: ${error.message || ''}`);
    }
    return reply.value;
  }

  session(path, method = 'GET', body) {
    return this.request(method, `/session/${this.sessionId}${path}`, body);
  }

  pid() {
    return this.appPid;
  }

  execute(script, ...args) {
    return this.session('/execute/sync', 'POST', { script, args });
  }

  executeAsync(script, ...args) {
    return this.session('/execute/async', 'POST', { script, args });
  }

  async waitFor(script, { timeoutMs = 60000, intervalMs = 100 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await this.execute(script);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(intervalMs);
    }
    throw new Error(`waitFor timed out: ${script} (last: ${last})`);
  }

  async find(css) {
    const element = await this.session('/element', 'POST', { using: 'css selector', value: css });
    return element[ELEMENT];
  }

  async findAll(css) {
    const elements = await this.session('/elements', 'POST', { using: 'css selector', value: css });
    return elements.map((e) => e[ELEMENT]);
  }

  click(id) {
    return this.session(`/element/${id}/click`, 'POST', {});
  }

  text(id) {
    return this.session(`/element/${id}/text`);
  }

  attribute(id, name) {
    return this.session(`/element/${id}/attribute/${encodeURIComponent(name)}`);
  }

  property(id, name) {
    return this.session(`/element/${id}/property/${encodeURIComponent(name)}`);
  }

  windowRect() {
    return this.session('/window/rect');
  }

  screenshot(path) {
    return new Promise((resolve, reject) => {
      execFile('import', ['-display', this.display, '-window', 'root', path],
               { timeout: this.timeoutMs }, (error) => (error ? reject(error) : resolve(path)));
    });
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.sessionId) {
      await this.request('DELETE', `/session/${this.sessionId}`, undefined, 5000).catch(() => {});
    }
    await endProcess(this.appPid);
    await endProcess(this.driver.pid);
    await endProcess(this.xvfb.pid);
    if (this.sockets) rmSync(this.sockets, { recursive: true, force: true });
    if (!this.keepHome) rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launch({
  binary,
  browserName = 'bvx-ipscanner',
  args = [],
  env = {},
  timeoutMs = 60000,
  screen = '1280x800x24',
  home: givenHome,
} = {}) {
  if (!binary) throw new Error('launch: binary is required');
  const home = givenHome ?? mkdtempSync(join(tmpdir(), 'bvx-e2e-'));
  const downloads = join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

  let xvfb;
  let driver;
  const app = new App({ home, downloads, timeoutMs, keepHome: givenHome !== undefined });
  try {
    ({ process: xvfb } = await startXvfb(screen, timeoutMs).then((x) => {
      app.display = x.display;
      app.sockets = x.sockets;
      return x;
    }));
    app.xvfb = xvfb;
    const port = await freePort();
    app.base = `http://127.0.0.1:${port}`;
    // A runtime folder of the app's own: the session and accessibility buses it may start
    // keep their sockets there, where no test on another display can replace them.
    const runtime = join(home, '.run');
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const driverEnv = {
      ...process.env, DISPLAY: app.display, HOME: home, XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'), XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: '', ...env,
    };
    const { command, args: driverArgs } =
        onDisplay(app.sockets, 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1']);
    driver = spawn(command, driverArgs, { env: driverEnv, stdio: ['ignore', 'ignore', 'pipe'] });
    driver.stderr.on('data', () => {});
    app.driver = driver;

    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const status = await app.request('GET', '/status', undefined, 1000);
        if (status && status.ready !== false) break;
      } catch (e) {
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${e.message}`);
      }
      await sleep(100);
    }
    const created = await app.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName,
          'webkitgtk:browserOptions': { binary, args },
        },
      },
    }, timeoutMs);
    app.sessionId = created.sessionId;
    const binaryName = binary.split('/').pop().slice(0, 15);
    for (let tries = 0; tries < 100 && !app.appPid; ++tries) {
      app.appPid = childrenOf(driver.pid).find((pid) => {
        try {
          return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === binaryName;
        } catch {
          return false;
        }
      });
      if (!app.appPid) await sleep(50);
    }
    return app;
  } catch (e) {
    app.xvfb = app.xvfb || xvfb || { pid: 0 };
    app.driver = app.driver || driver || { pid: 0 };
    await app.close();
    throw e;
  }
}
