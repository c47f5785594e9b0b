// Measures the window: time from process start to the page's first contentful
// paint (automation build, read from the page's paint timing), and the resident
// memory (PSS and RSS) of the normal build and its web and network processes once
// the page has loaded. Run inside a test LAN so the page lists only test interfaces:
//   testlan/run-in-lan.sh 61 2 -- node gui/shell/testing/measure_window.mjs \
//       <automation binary> <normal binary> [runs] [--warm]
// Each run starts with a fresh HOME, as on a first launch; --warm keeps one HOME for all
// runs and first makes one launch that is not counted, as on a user's later launches.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './webdriver.mjs';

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
const child = spawn(normal, [], { env: { ...process.env, DISPLAY: display, HOME: app.home },
                                  stdio: 'ignore' });
await pause(6000);
const processes = [child.pid, ...children(child.pid)].map(memory);
child.kill('SIGTERM');
await new Promise((r) => child.on('exit', r));
await app.close();
if (home) rmSync(home, { recursive: true, force: true });

console.log(JSON.stringify({
  home: warm ? 'kept from launch to launch' : 'fresh for each launch',
  runs: paints,
  medianFirstPaintMs: median(paints.map((p) => p.firstPaintMs)),
  medianLoadedMs: median(paints.map((p) => p.loadedMs)),
  memory: processes,
  totalPssMB: +processes.reduce((sum, p) => sum + p.pssMB, 0).toFixed(1),
}, null, 2));
