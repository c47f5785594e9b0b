// Desktop notices in the page's end-to-end tests: a session bus of the test's own whose
// notification service is our recorder, what it recorded, and the app's window focused
// or not by setting the X input focus.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { run } from './e2e_support.mjs';

export class NoticeRecorder {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), 'bvx-notify-'));
    this.notices = join(this.folder, 'notices.jsonl');
    this.children = [];
  }

  // Starts the bus and the recorder (BVX_NOTIFICATION_RECORDER); resolves with the
  // bus's address, for the app's DBUS_SESSION_BUS_ADDRESS.
  async start() {
    const recorder = process.env.BVX_NOTIFICATION_RECORDER;
    if (!recorder) throw new Error('BVX_NOTIFICATION_RECORDER names the recorder');
    const address = await this.startBus();
    const ready = await this.startPrinting(recorder, ['--address', address, '--output', this.notices]);
    if (ready !== 'ready') throw new Error(`the recorder said ${ready}`);
    return address;
  }

  // Every notice received so far, oldest first.
  recorded() {
    return (existsSync(this.notices) ? readFileSync(this.notices, 'utf8') : '')
      .split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  // Waits (bounded) until at least `count` notices have arrived, and returns them all.
  async waitFor(count, timeoutMs = 60000) {
    for (let waited = 0; waited < timeoutMs && this.recorded().length < count; waited += 100) {
      await sleep(100);
    }
    return this.recorded();
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.on('exit', resolve));
        child.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    }
    rmSync(this.folder, { recursive: true, force: true });
  }

  // Starts a program and resolves once its standard output has printed a line.
  startPrinting(command, args) {
    return new Promise((resolve, reject) => {
      const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
      this.children.push(child);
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
  startBus() {
    const config = join(this.folder, 'bus.conf');
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(this.folder, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
    return this.startPrinting('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1']);
  }
}

const x = (app, command, args) => run('env', [`DISPLAY=${app.display}`, command, ...args], 30000);

// The app's top-level window: the largest visible one of its process.
async function appWindow(app) {
  const ids = (await x(app, 'xdotool', ['search', '--onlyvisible', '--pid', String(app.pid())]))
    .split('\n').filter(Boolean);
  let best = null;
  for (const id of ids) {
    const shell = await x(app, 'xdotool', ['getwindowgeometry', '--shell', id]);
    const field = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(shell)[1]);
    const g = { id, width: field('WIDTH'), height: field('HEIGHT') };
    if (!best || g.width * g.height > best.width * best.height) best = g;
  }
  if (!best) throw new Error('no visible window of the app');
  return best;
}

// Gives the X input focus to the app's window, or takes it away to the root window
// with the pointer off the window (keys would follow the pointer into it otherwise).
export async function focusApp(app, on) {
  if (on) {
    await x(app, 'xdotool', ['windowfocus', (await appWindow(app)).id]);
  } else {
    await x(app, 'xdotool', ['mousemove', '0', '0']);
    await x(app, 'xdotool', ['windowfocus', /Window id: (0x[0-9a-f]+)/.exec(await x(app, 'xwininfo', ['-root']))[1]]);
  }
  await app.waitFor(`return document.hasFocus() === ${on}`);
}
