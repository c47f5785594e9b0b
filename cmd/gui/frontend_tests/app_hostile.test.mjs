// Hostile names end to end on a test LAN: hosts that name themselves with reordering
// characters, C1 controls and bytes that are not UTF-8 (NetBIOS and multicast DNS), and
// with a 253-character DNS name. bvx-scan's table, CSV and JSON and the window's table,
// details and export all show the same clean text. Runs inside the LAN's scanner namespace
// (run-in-lan.sh) with hosts
//   2,dns=<LONG_NAME> 3,netbios-raw=696e76e280ae67706ac29bff
//   4,mdns-raw=unicast:6be281a678c285fe
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { launchApp, prefix, click, download, screenshot } from './e2e_support.mjs';

const LONG_NAME = ['a'.repeat(63), 'b'.repeat(63), 'c'.repeat(63), 'd'.repeat(61)].join('.');
// What each host sends, and what the scanner shows: controls dropped, reordering
// characters as visible escapes, bad bytes as U+FFFD.
const NAMES = {
  // "inv", U+202E (right-to-left override), "gpj", U+009B (the C1 CSI), the byte ff
  3: 'inv\u27e8U+202E\u27e9gpj\ufffd',
  // "k", U+2066 (left-to-right isolate), "x", U+0085 (the C1 NEL), the byte fe; ".local"
  4: 'k\u27e8U+2066\u27e9x\ufffd.local',
  2: LONG_NAME,
};

let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  assert.ok(process.env.BVX_SCAN, 'BVX_SCAN names bvx-scan');
});

after(async () => {
  if (app) await app.close();
});

// bvx-scan's standard output as bytes.
function scan(...args) {
  return new Promise((resolve, reject) => {
    execFile(process.env.BVX_SCAN, ['-i', 'lan0', ...args], { encoding: 'buffer', timeout: 120000 },
             (error, stdout, stderr) => {
               if (error) reject(new Error(`bvx-scan ${args.join(' ')}: ${error.message}\n${stderr}`));
               else resolve(stdout);
             });
  });
}

// The output as text, after checking that it is valid UTF-8 and carries no control
// but the line feed and no reordering character.
function cleanText(bytes, what) {
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  const bad = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff]/u;
  assert.ok(!bad.test(text), `${what} holds a control or reordering character:\n${text}`);
  return text;
}

const lineOf = (text, start) => text.split('\n').find((l) => l.startsWith(start));

test('bvx-scan shows the clean names in its table, CSV and JSON', async () => {
  const table = cleanText(await scan(), 'the table');
  const csv = cleanText(await scan('--csv'), 'the CSV');
  const json = cleanText(await scan('--json'), 'the JSON');
  const records = JSON.parse(json);
  for (const [n, name] of Object.entries(NAMES)) {
    const ip = `${prefix}.${n}`;
    assert.ok((lineOf(table, ip + ' ') || '').includes(` ${name} `), `table, host ${n}:\n${table}`);
    assert.ok((lineOf(csv, `"${ip}",`) || '').includes(`,"${name}",`), `CSV, host ${n}:\n${csv}`);
    assert.equal(records.find((r) => r.ip === ip)?.hostname, name, `JSON, host ${n}`);
  }
});

test('the window shows the same names, cut where too long, whole on hover', async () => {
  app = await launchApp();
  await click(app, '#btn-scan');
  await app.waitFor(`return document.getElementById('status').textContent === 'Scan complete'`,
                    { timeoutMs: 60000, intervalMs: 100 });
  const page = await app.execute(`
    const right = document.documentElement.clientWidth;
    const edge = (el) => Math.round(el.getBoundingClientRect().right);
    return {
      right,
      heads: [...document.querySelectorAll('#devices-table th')].map((th) => [th.textContent, edge(th)]),
      rows: [...document.getElementById('devices-body').rows].map((tr) => ({
        ip: tr.cells[0].textContent,
        hostname: tr.cells[2].textContent,
        title: tr.cells[2].getAttribute('title'),
        cut: tr.cells[2].scrollWidth > tr.cells[2].clientWidth,
        ends: [...tr.cells].map(edge),
        bidi: [...tr.cells].map((td) => getComputedStyle(td).unicodeBidi),
      })),
    };`);
  for (const [name, end] of page.heads) assert.ok(end <= page.right, `${name} ends at ${end} of ${page.right}`);
  for (const [n, name] of Object.entries(NAMES)) {
    const row = page.rows.find((r) => r.ip === `${prefix}.${n}`);
    assert.ok(row, `host ${n} is listed`);
    assert.equal(row.hostname, name, `host ${n}`);
    assert.equal(row.title, name, `host ${n}`);
    assert.equal(row.cut, name === LONG_NAME, `host ${n}`);
    assert.ok(row.ends.every((end) => end <= page.right), `host ${n}: ${row.ends} of ${page.right}`);
    assert.ok(row.bidi.every((b) => b === 'isolate'), `host ${n}: ${row.bidi}`);
  }
  await screenshot(app, 'hostile-names.png');

  // Each row's details: the same clean name as its title and in its names, with where it
  // came from, and no element but the panel's own.
  const SOURCES = { 2: 'DNS', 3: 'NetBIOS', 4: 'mDNS' };
  for (const [n, name] of Object.entries(NAMES)) {
    await click(app, `#devices-body tr[data-key="${prefix}.${n}"] td:nth-child(3)`);
    await app.waitFor(`return !document.getElementById('details-panel').hidden &&
      document.querySelector('#details-panel .details-row dd').textContent === ${JSON.stringify(`${prefix}.${n}`)}`,
    { timeoutMs: 20000 });
    const details = await app.execute(`
      const panel = document.getElementById('details-panel');
      const term = (t) => [...panel.querySelectorAll('.details-row')].find((r) => r.querySelector('dt').textContent === t);
      return {
        title: document.getElementById('details-title').textContent,
        hostname: term('Hostname').querySelector('dd').textContent,
        names: [...term('Names').querySelectorAll('li')].map((li) => li.textContent),
        tags: [...new Set([...panel.querySelectorAll('.details-row dd *')].map((e) => e.tagName))].sort(),
        bidi: [...panel.querySelectorAll('.details-row dd, .details-items li, #details-title')]
          .every((e) => getComputedStyle(e).unicodeBidi === 'isolate'),
      };`);
    assert.deepEqual(details, {
      title: name, hostname: name, names: [`${name} ${SOURCES[n]}`],
      tags: ['LI', 'SPAN', 'UL'], bidi: true,
    }, `host ${n}`);
    await app.execute("document.getElementById('details-close').click()");
  }

  await click(app, '#btn-export-json');
  const records = JSON.parse(await download(app, 'bvx-scan.json'));
  for (const [n, name] of Object.entries(NAMES)) {
    assert.equal(records.find((r) => r.ip === `${prefix}.${n}`)?.hostname, name, `export, host ${n}`);
  }
});
