// The app end to end on a test LAN: start-up, a single scan as the user sees it,
// sorting, literal texts from the network, both exports, a removed host and a
// vanished interface. Runs inside the LAN's scanner namespace (run-in-lan.sh):
// hosts 2 (DNS name), 3 (NetBIOS name with markup), 4 (silent), 5 (NetBIOS name
// with a double quote, a locally administered MAC: "Randomized MAC" in its vendor
// cell, "-" in its record).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { hostname } from 'node:os';
import {
  launchApp, prefix, view, recordStatus, statusHistory, click, choose, download, screenshot,
  vendorOf, hostMAC, run, testlan, netbiosResponder, lanID,
} from './e2e_support.mjs';

let app;
const responders = [];

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  responders.push(await netbiosResponder(3, '<b>X</b>'));
  responders.push(await netbiosResponder(5, 'SAY"HI'));
  app = await launchApp();
});

after(async () => {
  if (app) await app.close();
  for (const r of responders) await r.stop();
  await run('ip', ['link', 'del', 'bvxgone0']).catch(() => {});
});

const waitStatus = (text, timeoutMs = 60000) =>
  app.waitFor(`return document.getElementById('status').textContent === ${JSON.stringify(text)}`,
              { timeoutMs, intervalMs: 100 });

// The page's order: gone rows last; addresses as numbers; other columns by their
// lower-case text in character-code order; ties keep the received order.
// The vendor a record holds for a row: the note for a randomized MAC is the page's.
const recordVendor = (r) => (r.vendorNote.length > 0 ? '-' : r.cells[3]);
const recordFields = (r) => [...r.cells.slice(0, 3), recordVendor(r)];

function pageOrder(rows, col, dir) {
  const index = { ip: 0, mac: 1, hostname: 2, vendor: 3 }[col];
  const key = (r) => {
    const v = recordFields(r)[index];
    if (col !== 'ip') return v.toLowerCase();
    return v.split('.').reduce((n, p) => n * 256 + Number(p), 0);
  };
  const sign = dir === 'asc' ? 1 : -1;
  return rows.map((r, i) => [r, i]).sort(([a, i], [b, j]) => {
    const goneA = a.cls === 'device-gone';
    const goneB = b.cls === 'device-gone';
    if (goneA !== goneB) return goneA ? 1 : -1;
    const ka = key(a);
    const kb = key(b);
    if (ka < kb) return -sign;
    if (ka > kb) return sign;
    return i - j;
  }).map(([r]) => r.cells[0]);
}

let scanned;  // rows after the first scan, in the service's order (by address)

test('start-up lists the LAN interface with its subnet, enabling both scans', async () => {
  const mac = JSON.parse(await run('ip', ['-j', 'link', 'show', 'lan0']))[0].address;
  const v = await view(app);
  assert.deepEqual(v.nicOptions, [['lan0', `lan0 (ETH) - ${prefix}.1`]]);
  assert.equal(v.nicInfo, `${prefix}.0/24 | 254 hosts | MAC: ${mac}`);
  assert.deepEqual([v.scanDisabled, v.continuousDisabled, v.continuousShown, v.stopShown],
                   [false, false, true, false]);
  assert.deepEqual([v.status, v.statusClass], ['Ready', 'status idle']);
  assert.deepEqual(v.rows.map((r) => [r.cls, ...r.cells]),
                   [['empty-row', 'No scan results yet. Select an interface and click "Scan Network".']]);
});

test('the dark scheme: colours, pill states, drag handle, capitals', async () => {
  // [a selector, or "new:" and the classes of a fresh span, property, computed value]
  const checks = [
    ['body', 'background-color', 'rgb(15, 17, 23)'],
    ['body', 'color', 'rgb(228, 228, 231)'],
    ['body', 'overflow-x', 'hidden'],
    ['.header', '--bvx-drag', 'drag'],
    ['.header h1', '--bvx-drag', 'drag'],
    ['#status', '--bvx-drag', 'drag'],
    ['.header', 'background-color', 'rgb(26, 29, 39)'],
    ['.header', '-webkit-user-select', 'none'],
    ['.header h1', 'color', 'rgb(129, 140, 248)'],
    ['#nic-section h2', 'text-transform', 'uppercase'],
    ['#nic-section h2', 'color', 'rgb(134, 134, 143)'],
    ['th[data-col="ip"]', 'text-transform', 'uppercase'],
    ['#nic-select', 'background-color', 'rgb(26, 29, 39)'],
    ['#btn-scan', 'background-color', 'rgb(98, 101, 241)'],
    ['#btn-stop', 'display', 'none'],
    ['#btn-stop', 'background-color', 'rgb(239, 68, 68)'],
    ['#btn-continuous', 'color', 'rgb(129, 140, 248)'],
    ['.footer', 'border-top-color', 'rgb(42, 46, 61)'],
    // A narrow window wraps the controls and scrolls the table inside its frame.
    ['.controls', 'flex-wrap', 'wrap'],
    ['.table-wrapper', 'overflow-x', 'auto'],
    // The Linux shell's platform class names the system font first.
    ['.empty-row td', 'font-family', 'system-ui, sans-serif'],
    ['new:status idle', 'background-color', 'rgb(30, 41, 59)'],
    ['new:status idle', 'color', 'rgb(148, 163, 184)'],
    ['new:status scanning', 'background-color', 'rgb(30, 27, 75)'],
    ['new:status scanning', 'animation-name', 'pulse'],
    ['new:status scanning', 'animation-duration', '1.5s'],
    ['new:status done', 'background-color', 'rgb(5, 46, 22)'],
    ['new:status done', 'animation-name', 'none'],
    ['new:status continuous', 'color', 'rgb(251, 191, 36)'],
    ['new:status continuous', 'animation-iteration-count', 'infinite'],
    ['new:badge badge-gone', 'background-color', 'rgb(69, 10, 10)'],
    ['new:badge badge-new', 'color', 'rgb(74, 222, 128)'],
  ];
  const found = await app.execute(`
    return arguments[0].map(([what, property]) => {
      let element;
      let probe = null;
      if (what.startsWith('new:')) {
        probe = document.createElement('span');
        probe.className = what.slice(4);
        document.body.appendChild(probe);
        element = probe;
      } else {
        element = document.querySelector(what);
      }
      const value = getComputedStyle(element).getPropertyValue(property).trim();
      if (probe) probe.remove();
      return [what, property, value];
    });`, checks);
  assert.deepEqual(found, checks);
});

test('the header keeps its left inset only where window buttons sit on the left', async () => {
  // [classes of the root element, the header's padding, the window buttons' display]
  const cases = [
    ['', '14px 20px 14px 80px', 'none'],  // other platforms: the window draws its buttons
    ['platform-linux buttons-right', '8px 10px 8px 16px', 'flex'],
    ['platform-linux buttons-left', '8px 10px', 'flex'],
  ];
  const found = await app.execute(`
    const root = document.documentElement;
    const kept = root.className;
    const result = arguments[0].map(([classes]) => {
      root.className = classes;
      return [classes, getComputedStyle(document.querySelector('.header')).padding,
              getComputedStyle(document.querySelector('.window-buttons')).display];
    });
    root.className = kept;
    return result;`, cases);
  assert.deepEqual(found, cases);
});

test('the page script adds nothing to the global namespace but the shell bridge', async () => {
  const extra = await app.execute(`
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const blank = new Set(Object.getOwnPropertyNames(frame.contentWindow));
    frame.remove();
    return Object.getOwnPropertyNames(window).filter((n) => !blank.has(n)).sort();`);
  assert.deepEqual(extra, ['bvx']);
});

test('a single scan: statuses, counter, rows with placeholders, count', async () => {
  await recordStatus(app);
  await click(app, '#btn-scan');
  await waitStatus('Scan complete');
  const v = await view(app);
  const live = v.rows.filter((r) => r.cls !== 'device-gone');
  assert.deepEqual(await statusHistory(app),
                   ['Scanning...', 'Scanning 254 hosts...', `${v.rows.length} devices found`, 'Scan complete']);
  assert.deepEqual([v.statusClass, v.scanCount, v.scanDisabled], ['status done', 'Scan #1', false]);
  assert.equal(v.deviceCount, `(${live.length})`);

  const byIP = Object.fromEntries(v.rows.map((r) => [r.cells[0], r]));
  assert.deepEqual(Object.keys(byIP), [1, 2, 3, 4, 5].map((n) => `${prefix}.${n}`));
  // The scanner's own address: the interface's MAC (randomized on the test LAN) and the
  // machine's own name.
  const ownMAC = `02:77:${Number(lanID).toString(16).padStart(2, '0')}:00:00:01`;
  assert.deepEqual(byIP[`${prefix}.1`].cells.slice(1),
                   [ownMAC, hostname(), 'Randomized MAC', '-', 'online']);
  const expect = [
    [2, hostMAC(2), 'alpha.lan', await vendorOf(app, hostMAC(2))],
    [3, hostMAC(3), '<b>X</b>', await vendorOf(app, hostMAC(3))],
    [4, hostMAC(4), '-', await vendorOf(app, hostMAC(4))],
    [5, '02:00:00:00:00:05', 'SAY"HI', 'Randomized MAC'],
  ];
  for (const [n, mac, hostname, vendor] of expect) {
    assert.notEqual(vendor, '', `host ${n} has a vendor or the placeholder`);
    assert.deepEqual(byIP[`${prefix}.${n}`].cells, [`${prefix}.${n}`, mac, hostname, vendor, '-', 'online']);
  }
  // Only the randomized MACs (host 5's, the scanner's own on the test LAN) have the note,
  // muted like the other secondary texts.
  const dim = await app.execute("return getComputedStyle(document.getElementById('nic-info')).color");
  assert.equal(dim, 'rgb(134, 134, 143)');
  assert.deepEqual(v.rows.map((r) => r.vendorNote),
                   v.rows.map((r) => ([`${prefix}.1`, `${prefix}.5`].includes(r.cells[0])
                                       ? [['Randomized MAC', dim]] : [])));
  assert.equal(byIP[`${prefix}.5`].elements, 1, 'the note is the only element in the text cells');
  // The first scan of the service marks nothing new.
  assert.ok(v.rows.every((r) => r.cls === '' && r.badge === 'badge badge-online'));
  scanned = v.rows;
  await screenshot(app, 'scan.png');
});

test('sorting by each column both ways', async () => {
  assert.ok(scanned, 'needs the scan above');
  const clicks = [['ip', 'desc'], ['ip', 'asc'], ['mac', 'asc'], ['mac', 'desc'], ['hostname', 'asc'],
                  ['hostname', 'desc'], ['vendor', 'asc'], ['vendor', 'desc'], ['ip', 'asc']];
  for (const [col, dir] of clicks) {
    await click(app, `th[data-col="${col}"]`);
    const v = await view(app);
    assert.deepEqual(v.sorted, [`${col} sortable sorted-${dir}`], `${col} ${dir}`);
    assert.deepEqual(v.rows.map((r) => r.cells[0]), pageOrder(scanned, col, dir), `${col} ${dir}`);
    assert.equal(v.rows.length, scanned.length);
  }
  // The indicator is drawn after the head's text.
  const after = await app.execute(
      `return getComputedStyle(document.querySelector('th[data-col="ip"]'), '::after').content`);
  assert.equal(after, '" \u25B2"');
});

test('a NetBIOS name holding markup shows literally and adds no element', async () => {
  const v = await view(app);
  const row = v.rows.find((r) => r.cells[0] === `${prefix}.3`);
  assert.equal(row.cells[2], '<b>X</b>');
  assert.equal(row.elements, 0);
  assert.equal(await app.execute("return document.querySelectorAll('#devices-body b').length"), 0);
});

test('both exports hold the live devices, well formed', async () => {
  await click(app, '#btn-export-json');
  const json = await download(app, 'bvx-scan.json');
  const records = JSON.parse(json);
  assert.equal(json, JSON.stringify(records, null, 2), 'two-space indentation, no final line feed');
  assert.deepEqual(records.map((r) => Object.keys(r)),
                   records.map(() => ['ip', 'mac', 'hostname', 'vendor', 'interface', 'isNew', 'isGone', 'ipv6',
                                      'kind', 'model', 'friendlyName', 'ports', 'services', 'identifiedBy',
                                      'names']));
  assert.deepEqual(records.map((r) => [r.ip, r.mac, r.hostname, r.vendor]), scanned.map(recordFields));
  assert.ok(records.every((r) => r.interface === 'lan0' && !r.isNew && !r.isGone));

  await click(app, '#btn-export-csv');
  const csv = await download(app, 'bvx-scan.csv');
  const lines = csv.split('\n');
  assert.equal(lines[0], 'IP,MAC,Hostname,Vendor');
  const quote = (s) => '"' + s.replaceAll('"', '""') + '"';
  assert.deepEqual(lines.slice(1), scanned.map((r) => recordFields(r).map(quote).join(',')));
  assert.ok(csv.includes(`"${prefix}.5","02:00:00:00:00:05","SAY""HI","-"`));
  assert.ok(!csv.endsWith('\n'));
});

test('a host that left shows last as gone, in either direction', async () => {
  await testlan('del-host', '5');
  await click(app, 'th[data-col="ip"]');  // descending
  await recordStatus(app);
  await click(app, '#btn-scan');
  await waitStatus('Scan complete');
  const v = await view(app);
  assert.deepEqual(await statusHistory(app),
                   ['Scanning...', 'Scanning 254 hosts...', '5 devices found', 'Scan complete']);
  assert.deepEqual(v.rows.map((r) => r.cells[0]),
                   [4, 3, 2, 1, 5].map((n) => `${prefix}.${n}`));
  const gone = v.rows[4];
  assert.deepEqual([gone.cls, gone.cells, gone.badge, gone.decoration, gone.opacity],
                   ['device-gone', [`${prefix}.5`, '-', '-', '-', '-', 'gone'], 'badge badge-gone', 'line-through', '0.6']);
  assert.deepEqual([v.deviceCount, v.scanCount, v.sorted], ['(4)', 'Scan #2', ['ip sortable sorted-desc']]);
});

test('Stop cancels a single scan, which leaves the table as it was', async () => {
  const before = await view(app);
  await recordStatus(app);
  await click(app, '#btn-scan');
  // The bar shows with the first progress report, a quarter second in: the sweep of a
  // /24 waits a whole second for its silent addresses, so the scan is still running.
  await app.waitFor(
      "return !document.getElementById('scan-progress').classList.contains('hidden')",
      { timeoutMs: 20000, intervalMs: 20 });
  assert.equal((await view(app)).stopShown, true, 'Stop is offered during a single scan');
  await click(app, '#btn-stop');
  await waitStatus('Scan cancelled', 30000);
  const v = await view(app);
  assert.deepEqual(await statusHistory(app), ['Scanning...', 'Scanning 254 hosts...', 'Scan cancelled']);
  assert.deepEqual(v.rows, before.rows);
  assert.deepEqual([v.scanCount, v.deviceCount, v.scanDisabled, v.continuousShown, v.stopShown],
                   [before.scanCount, before.deviceCount, false, true, false]);
  assert.equal(await app.execute(
      "return document.getElementById('scan-progress').classList.contains('hidden')"), true);
});

test('a scan of an interface that went away ends in an error', async () => {
  await app.close();
  await run('ip', ['link', 'add', 'bvxgone0', 'type', 'veth', 'peer', 'name', 'bvxgone1']);
  await run('ip', ['link', 'set', 'bvxgone1', 'up']);
  await run('ip', ['addr', 'add', `${prefix.replace(/\.\d+$/, '')}.79.1/24`, 'dev', 'bvxgone0']);
  await run('ip', ['link', 'set', 'bvxgone0', 'up']);
  app = await launchApp();
  let v = await view(app);
  assert.ok(v.nicOptions.some(([name]) => name === 'bvxgone0'), JSON.stringify(v.nicOptions));
  await choose(app, 'nic-select', 'bvxgone0');
  await app.waitFor(`return document.getElementById('nic-info').textContent.startsWith('10.77.79.0/24')`);

  await run('ip', ['link', 'del', 'bvxgone0']);
  // The user looks at the other interface and back: each change lists afresh.
  await choose(app, 'nic-select', 'lan0');
  await app.waitFor(`return document.getElementById('nic-info').textContent.startsWith(${JSON.stringify(prefix)})`);
  await choose(app, 'nic-select', 'bvxgone0');
  await click(app, '#btn-scan');
  await waitStatus('Error: interface not found: bvxgone0', 20000);
  v = await view(app);
  assert.deepEqual([v.statusClass, v.scanDisabled], ['status idle', false]);
  assert.equal(v.rows[0].cls, 'empty-row');
});
