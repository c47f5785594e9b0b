// Measures the window: time from process start to the page's first contentful
// paint (automation build, read from the page's paint timing), and the resident
// memory (PSS and RSS) of the normal build and its web and network processes once
// the page has loaded. Run inside a test LAN so the page lists only test interfaces:
//   testlan/run-in-lan.sh 61 2 -- node gui/shell/testing/measure_window.mjs \
//       <automation binary> <normal binary> [runs] [--warm]
// Each run starts with a fresh HOME, as on a first launch; --warm keeps one HOME for all
// runs and first makes one launch that is not counted, as on a user's later launches.
// It then starts the normal build the same number of times without WebDriver, on a
// display whose screen it reads as the user would see it (Xvfb -fbdir), and prints for
// each run when the window's first frame reached the screen and when the page did: the
// first frame that already matches, in 95% of the pixels the window covers, the frame the
// screen settles on 4 s after launch.
import { spawn } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, readFileSync, readSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, onDisplay, startXvfb } from './webdriver.mjs';

const warm = process.argv.includes('--warm');
const [automation, normal, runsText = '5'] = process.argv.slice(2).filter((a) => a !== '--warm');
const runs = Number(runsText);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const bootTime = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);
const ticksPerSecond = 100;  // USER_HZ on Linux

function startedAtMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime + Number(fields[19]) / ticksPerSecond) * 1000;  // field 22: starttime
}

function children(pid) {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e)).map(Number).filter((p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid;
    } catch {
      return false;
    }
  });
}

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(rollup)[1]);
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { name, pssMB: +(kb('Pss') / 1024).toFixed(1), rssMB: +(kb('Rss') / 1024).toFixed(1) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Starts Xvfb with its screen kept in a file (an XWD image) that can be read while it runs.
async function startScreen() {
  const folder = mkdtempSync(join(tmpdir(), 'bvx-screen-'));
  const { process: xvfb, display, sockets } =
      await startXvfb('1280x800x24', 10000, ['-br', '-fbdir', folder]);
  return { xvfb, folder, display, sockets };
}

// The screen's pixels, read from the XWD file: the header gives its size and where the
// pixels start (after the header and its colour map of 12-byte entries).
function openScreen(folder) {
  const fd = openSync(join(folder, 'Xvfb_screen0'), 'r');
  const header = Buffer.alloc(100);
  readSync(fd, header, 0, header.length, 0);
  const field = (i) => header.readUInt32BE(i * 4);
  const start = field(0) + field(19) * 12;
  const pixels = new Uint32Array(field(12) * field(5) / 4);
  const bytes = new Uint8Array(pixels.buffer);
  return { read: () => (readSync(fd, bytes, 0, bytes.length, start), pixels), close: () => closeSync(fd) };
}

// One launch of the normal build: the times (ms after spawn) of its first frame on the
// screen and of the first frame that shows the page as it settles.
async function screenRun(binary, home) {
  const { xvfb, folder, display, sockets } = await startScreen();
  const screen = openScreen(folder);
  const empty = screen.read().slice();
  const frames = [];
  let last = empty;
  const started = performance.now();
  const { command, args } = onDisplay(sockets, binary);
  const child = spawn(command, args, { env: { ...process.env, DISPLAY: display, HOME: home },
                                       stdio: 'ignore' });
  while (performance.now() - started < 4000) {
    const now = screen.read();
    const at = performance.now() - started;
    for (let i = 0; i < now.length; i += 61) {
      if (now[i] !== last[i]) {
        last = now.slice();
        frames.push({ at, pixels: last });
        break;
      }
    }
    await pause(4);
  }
  child.kill('SIGTERM');
  await new Promise((r) => child.on('exit', r));
  screen.close();
  xvfb.kill('SIGTERM');
  await new Promise((r) => xvfb.on('exit', r));
  rmSync(folder, { recursive: true, force: true });
  const settled = last;
  const shows = ({ pixels }) => {
    let covered = 0;
    let same = 0;
    for (let i = 0; i < settled.length; i++) {
      if (settled[i] === empty[i]) continue;
      covered++;
      if (pixels[i] === settled[i]) same++;
    }
    return covered > 0 && same >= 0.95 * covered;
  };
  return { windowMs: Math.round(frames[0]?.at ?? NaN),
           pageMs: Math.round(frames.find(shows)?.at ?? NaN) };
}

const paints = [];
let display;
let app;
const home = warm ? mkdtempSync(join(tmpdir(), 'bvx-measure-')) : undefined;
if (warm) {
  const first = await launch({ binary: automation, home });
  await first.waitFor(`return performance.getEntriesByName('first-contentful-paint').length > 0;`);
  await first.close();
}
for (let i = 0; i < runs; i++) {
  app = await launch({ binary: automation, home });
  try {
    const paint = await app.waitFor(`
      const fcp = performance.getEntriesByName('first-contentful-paint')[0];
      return fcp && {fcp: performance.timeOrigin + fcp.startTime,
                     load: performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd};`);
    const start = startedAtMs(app.pid());
    paints.push({ firstPaintMs: Math.round(paint.fcp - start), loadedMs: Math.round(paint.load - start) });
  } finally {
    if (i < runs - 1) await app.close();
  }
}
display = app.display;

// The normal build, on the same display.
const normalRun = onDisplay(app.sockets, normal);
const child = spawn(normalRun.command, normalRun.args,
                    { env: { ...process.env, DISPLAY: display, HOME: app.home }, stdio: 'ignore' });
await pause(6000);
const processes = [child.pid, ...children(child.pid)].map(memory);
child.kill('SIGTERM');
await new Promise((r) => child.on('exit', r));
await app.close();

// The normal build again, without WebDriver, read from its screen.
const onScreen = [];
for (let i = 0; i < runs; i++) {
  const screenHome = home ?? mkdtempSync(join(tmpdir(), 'bvx-measure-'));
  onScreen.push(await screenRun(normal, screenHome));
  if (!home) rmSync(screenHome, { recursive: true, force: true });
}
if (home) rmSync(home, { recursive: true, force: true });

console.log(JSON.stringify({
  home: warm ? 'kept from launch to launch' : 'fresh for each launch',
  runs: paints,
  medianFirstPaintMs: median(paints.map((p) => p.firstPaintMs)),
  medianLoadedMs: median(paints.map((p) => p.loadedMs)),
  onScreen,
  medianWindowOnScreenMs: median(onScreen.map((r) => r.windowMs)),
  medianPageOnScreenMs: median(onScreen.map((r) => r.pageMs)),
  memory: processes,
  totalPssMB: +processes.reduce((sum, p) => sum + p.pssMB, 0).toFixed(1),
}, null, 2));
