// The page's behaviour in the real web view, over a scripted service: start-up,
// the controls through single and continuous scans, rendering, sorting, escaping
// and both exports. The page runs in a sandbox inside the shell's fixture window,
// so nothing here reaches a network.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from '../../../gui/shell/testing/webdriver.mjs';
import { createSandbox, styleCSS } from './sandbox.mjs';

const binary = process.env.BVX_FIXTURE;
let app;
let page;

const ETH0 = { name: 'eth0', ip: '192.168.1.23', cidr: '192.168.1.0/24', mac: '00:11:22:33:44:55',
               isWireless: false, hostCount: 254 };
const WLAN0 = { name: 'wlan0', ip: '10.0.0.7', cidr: '10.0.0.0/22', mac: 'aa:bb:cc:dd:ee:ff',
                isWireless: true, hostCount: 1022 };

function device(ip, { mac = '-', hostname = '-', vendor = '-', isNew = false, isGone = false } = {}) {
  if (isGone) {
    mac = mac === '-' ? '' : mac;
    hostname = hostname === '-' ? '' : hostname;
    vendor = vendor === '-' ? '' : vendor;
  }
  return { ip, mac, hostname, vendor, interface: 'eth0', isNew, isGone };
}

before(async () => {
  assert.ok(binary, 'BVX_FIXTURE names the shell fixture executable');
  app = await launch({ binary });
  await app.waitFor('return document.readyState === "complete" && !!window.bvx');
});

after(async () => {
  if (app) await app.close();
});

async function readyPage(answers = { GetInterfaces: { value: [ETH0, WLAN0] } }) {
  page = await createSandbox(app, answers);
  await page.start();
  return page;
}

test('start-up: handlers attach after the listing, in order', async () => {
  page = await createSandbox(app);
  await page.start();
  // Before the listing answers, the export buttons and column heads do nothing.
  await page.click('#btn-export-json');
  await page.click('th[data-col="mac"]');
  let view = await page.view();
  assert.equal(await page.downloads(), 0);
  assert.equal(view.rows[0].cells[0],
               'No scan results yet. Select an interface and click "Scan Network".');
  assert.deepEqual(view.nicOptions, [['', 'Loading interfaces...']]);
  assert.equal(view.scanDisabled, true);

  await page.answer('GetInterfaces', { value: [ETH0, WLAN0] });
  const listens = (await page.log()).filter((l) => /^(listen|subscribe)/.test(l));
  assert.deepEqual(listens, [
    'listen nic-select change', 'listen btn-scan click', 'listen btn-continuous click',
    'listen btn-stop click', 'listen btn-export-json click', 'listen btn-export-csv click',
    'listen th:ip click', 'listen th:mac click', 'listen th:hostname click', 'listen th:vendor click',
    'listen th:device click',
    'subscribe scan:started', 'subscribe scan:complete', 'subscribe scan:results',
    'subscribe scan:stopped', 'subscribe scan:progress', 'subscribe scan:error',
    // The devices of a running scan, and their rows' details.
    'subscribe scan:device', 'listen devices-body keydown', 'listen details-panel click',
    // Device memory's controls: rows, menu entries, the import file, the offline switch.
    'listen devices-body click', 'listen devices-body focusin', 'listen menu-remember click',
    'listen menu-forget click', 'listen menu-export-inventory click',
    'listen menu-import-inventory click', 'listen import-file change', 'listen show-offline change',
    'listen confirm-cancel click', 'listen confirm-ok click',
  ]);
});

test('start-up: the listing fills the selector and the info line, or says why not', async () => {
  const cases = [
    {
      what: 'two interfaces',
      listing: { value: [ETH0, WLAN0] },
      options: [['eth0', 'eth0 (ETH) - 192.168.1.23'], ['wlan0', 'wlan0 (WLAN) - 10.0.0.7']],
      info: '192.168.1.0/24 | 254 hosts | MAC: 00:11:22:33:44:55',
      status: ['Ready', 'status idle'], enabled: true,
    },
    {
      what: 'no interface (null)',
      listing: { value: null },
      options: [['', 'No interfaces found']], info: '', status: ['Ready', 'status idle'],
      enabled: false,
    },
    {
      what: 'no interface (empty list)',
      listing: { value: [] },
      options: [['', 'No interfaces found']], info: '', status: ['Ready', 'status idle'],
      enabled: false,
    },
    {
      what: 'a failed listing',
      listing: { error: 'listing interfaces: permission denied' },
      options: [['', 'Loading interfaces...']], info: '',
      status: ['Error: listing interfaces: permission denied', 'status idle'], enabled: false,
    },
  ];
  for (const c of cases) {
    await readyPage({ GetInterfaces: c.listing });
    const view = await page.view();
    assert.deepEqual(view.nicOptions, c.options, c.what);
    assert.equal(view.nicInfo, c.info, c.what);
    assert.deepEqual([view.status, view.statusClass], c.status, c.what);
    assert.equal(view.scanDisabled, !c.enabled, c.what);
    assert.equal(view.continuousDisabled, !c.enabled, c.what);
  }
});

test('changing the interface refreshes the info line, and keeps it when the name is unknown', async () => {
  await readyPage();
  await page.choose('nic-select', 'wlan0');
  assert.equal((await page.view()).nicInfo, '10.0.0.0/22 | 1022 hosts | MAC: aa:bb:cc:dd:ee:ff');
  // A listing that no longer holds the chosen name changes nothing.
  page = await createSandbox(app, { GetInterfaces: { value: [ETH0] } });
  await page.start();
  const before = (await page.view()).nicInfo;
  await page.choose('nic-select', 'eth0');
  assert.equal((await page.view()).nicInfo, before);
});

test('a single scan: statuses, counter, rows and placeholders', async () => {
  await readyPage();
  await page.click('#btn-scan');
  let view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.scanDisabled],
                   ['Scanning...', 'status scanning', true]);
  assert.deepEqual((await page.calls()).filter((c) => c.name === 'ScanNetwork'),
                   [{ name: 'ScanNetwork', args: ['eth0'] }]);
  // A second click while the scan is pending asks for nothing.
  await page.click('#btn-scan');

  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  view = await page.view();
  assert.deepEqual([view.status, view.statusClass], ['Scanning 254 hosts...', 'status scanning']);
  await page.emit('scan:complete', { count: 3, scanCount: 1 });
  view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.scanCount, view.scanDisabled],
                   ['3 devices found', 'status done', 'Scan #1', false]);
  await page.answer('ScanNetwork', { value: [
    device('192.168.1.1', { mac: 'b8:27:eb:00:00:01', hostname: 'router.lan', vendor: 'Raspberry Pi Foundation' }),
    device('192.168.1.5', { isNew: true }),
    device('192.168.1.9', { isGone: true }),
  ] });
  view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.deviceCount], ['Scan complete', 'status done', '(2)']);
  assert.deepEqual(view.rows.map((r) => [r.cls, ...r.cells]), [
    ['', '192.168.1.1', 'b8:27:eb:00:00:01', 'router.lan', 'Raspberry Pi Foundation', '-', 'online'],
    ['device-new', '192.168.1.5', '-', '-', '-', '-', 'new'],
    ['device-gone', '192.168.1.9', '-', '-', '-', '-', 'gone'],
  ]);
  assert.deepEqual(view.sorted, ['ip sortable sorted-asc']);
  assert.equal((await page.calls()).filter((c) => c.name === 'ScanNetwork').length, 1);
});

test('the status word stays "devices" for one device', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.emit('scan:complete', { count: 1, scanCount: 4 });
  const view = await page.view();
  assert.deepEqual([view.status, view.scanCount], ['1 devices found', 'Scan #4']);
});

test('a failed scan shows the error and keeps the table', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { value: [device('192.168.1.1')] });
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { error: 'interface not found: eth0' });
  const view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.scanDisabled],
                   ['Error: interface not found: eth0', 'status idle', false]);
  assert.deepEqual(view.rows.map((r) => r.cells[0]), ['192.168.1.1']);
});

test('null results: a busy service changes nothing, an empty scan clears the table', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { value: [device('192.168.1.1'), device('192.168.1.2')] });

  // The service was busy: no events, a null answer.
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { value: null });
  let view = await page.view();
  assert.equal(view.deviceCount, '(2)');
  assert.equal(view.status, 'Scan complete');

  // The scan ran and found nothing.
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:complete', { count: 0, scanCount: 3 });
  await page.answer('ScanNetwork', { value: null });
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cls, ...r.cells]), [['empty-row', 'No devices found.']]);
  assert.equal(view.deviceCount, '');
  assert.equal(view.status, 'Scan complete');
  await page.click('#btn-export-json');
  assert.equal((await page.download(0)).text, '[]');
});

test('a continuous run: controls, events and stopping by the button or by the service', async () => {
  for (const how of ['button', 'event']) {
    await readyPage();
    await page.choose('interval-select', '5');
    await page.click('#btn-continuous');
    let view = await page.view();
    assert.deepEqual((await page.calls()).filter((c) => c.name === 'StartContinuousScan'),
                     [{ name: 'StartContinuousScan', args: ['eth0', 5] }]);
    assert.deepEqual([view.status, view.statusClass, view.continuousHidden, view.stopHidden,
                      view.nicDisabled, view.intervalDisabled],
                     ['Continuous scanning', 'status continuous', true, false, true, true]);

    await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
    await page.emit('scan:complete', { count: 2, scanCount: 1 });
    await page.emit('scan:results', [device('192.168.1.7', { isNew: true }), device('192.168.1.3')]);
    view = await page.view();
    assert.deepEqual([view.status, view.scanDisabled, view.scanCount],
                     ['Scanning 254 hosts...', true, 'Scan #1'], how);
    assert.deepEqual(view.rows.map((r) => r.cells[0]), ['192.168.1.3', '192.168.1.7'], how);
    await page.emit('scan:results', null);
    assert.equal((await page.view()).rows.length, 2, how);

    // Stopped while waiting between ticks: no further "scan:complete" comes.
    if (how === 'button') await page.click('#btn-stop');
    if (how === 'event') await page.emit('scan:stopped', null);
    view = await page.view();
    assert.deepEqual([view.status, view.statusClass, view.scanDisabled, view.continuousHidden,
                      view.stopHidden, view.nicDisabled, view.intervalDisabled],
                     ['Stopped', 'status done', false, false, true, false, false], how);
    const stops = (await page.calls()).filter((c) => c.name === 'StopContinuousScan').length;
    assert.equal(stops, how === 'button' ? 1 : 0, how);
  }
});

test('a continuous tick that fails shows its error and keeps the list; the next tick goes on', async () => {
  await readyPage();
  await page.click('#btn-continuous');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:complete', { count: 2, scanCount: 1 });
  await page.emit('scan:results', [device('192.168.1.7'), device('192.168.1.3')]);
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:progress', { done: 100, total: 254, found: 1 });
  await page.emit('scan:error', { interface: 'eth0', error: 'scanning eth0: the interface is gone' });
  let view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.progressHidden],
                   ['Error: scanning eth0: the interface is gone', 'status idle', true]);
  assert.deepEqual(view.rows.map((r) => r.cells[0]), ['192.168.1.3', '192.168.1.7'],
                   'no device is shown gone');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  view = await page.view();
  assert.equal(view.status, 'Scanning 254 hosts...');
});

test('stopping during a single scan leaves "Scan Network" to that scan', async () => {
  await readyPage();
  await page.click('#btn-continuous');
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.click('#btn-stop');
  assert.equal((await page.view()).scanDisabled, true);
  await page.answer('ScanNetwork', { value: null });
  assert.equal((await page.view()).scanDisabled, false);
});

test('a single scan shows its progress as a bar under the header, statuses unchanged', async () => {
  await readyPage();
  let view = await page.view();
  assert.equal(view.progressHidden, true);
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  const widths = [];
  for (const done of [0, 64, 127, 254]) {
    await page.emit('scan:progress', { done, total: 254, found: 2 });
    view = await page.view();
    assert.equal(view.progressHidden, false, String(done));
    assert.deepEqual([view.status, view.statusClass], ['Scanning 254 hosts...', 'status scanning']);
    widths.push(view.progressWidth);
  }
  assert.deepEqual(widths, ['0%', '25%', '50%', '100%']);
  await page.emit('scan:complete', { count: 2, scanCount: 1 });
  assert.equal((await page.view()).progressHidden, true);
  await page.answer('ScanNetwork', { value: [device('192.168.1.1')] });
  view = await page.view();
  assert.deepEqual([view.status, view.progressHidden], ['Scan complete', true]);
});

test('Stop cancels a single scan: "Scan cancelled", list kept, controls back', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { value: [device('192.168.1.1'), device('192.168.1.2')] });
  await page.click('#btn-scan');
  let view = await page.view();
  assert.deepEqual([view.continuousHidden, view.stopHidden], [true, false]);
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:progress', { done: 100, total: 254, found: 1 });
  await page.click('#btn-stop');
  const calls = await page.calls();
  assert.equal(calls.filter((c) => c.name === 'CancelScan').length, 1);
  assert.equal(calls.filter((c) => c.name === 'StopContinuousScan').length, 0);
  await page.answer('ScanNetwork', { error: 'scan cancelled' });
  view = await page.view();
  assert.deepEqual([view.status, view.statusClass, view.scanDisabled, view.continuousHidden,
                    view.stopHidden, view.progressHidden],
                   ['Scan cancelled', 'status idle', false, false, true, true]);
  assert.deepEqual(view.rows.map((r) => r.cells[0]), ['192.168.1.1', '192.168.1.2']);
});

test('the interval is read as a whole number', async () => {
  for (const [value, sent] of [['10', 10], ['60', 60], ['30', 30]]) {
    await readyPage();
    await page.choose('interval-select', value);
    await page.click('#btn-continuous');
    const start = (await page.calls()).find((c) => c.name === 'StartContinuousScan');
    assert.deepEqual(start.args, ['eth0', sent]);
  }
});

// Sorting: numeric addresses, case-blind text in character-code order, stable,
// gone rows last in both directions.
const SORT_LIST = [
  device('192.168.1.5', { mac: '00:50:56:00:00:02', hostname: 'beta', vendor: 'VMware, Inc.' }),
  device('10.1.1.1', { mac: 'b8:27:eb:00:00:01', hostname: 'ALPHA', vendor: 'Raspberry Pi Foundation' }),
  device('10.0.0.10', { hostname: 'alpha' }),
  device('10.0.0.9', { isGone: true }),
  device('9.255.255.255', { mac: '00:03:93:00:00:03', hostname: '\u00e9cole', vendor: 'Apple, Inc.' }),
  device('10.0.0.2', { mac: '00:00:0c:00:00:04', hostname: '1host', vendor: 'Cisco' }),
  device('172.16.0.1', { isGone: true }),
];

test('sorting by each column, both ways, gone rows last', async () => {
  await readyPage();
  await page.emit('scan:results', SORT_LIST);
  const ips = async () => (await page.view()).rows.map((r) => r.cells[0]);
  assert.deepEqual(await ips(), ['9.255.255.255', '10.0.0.2', '10.0.0.10', '10.1.1.1', '192.168.1.5',
                                 '10.0.0.9', '172.16.0.1']);
  // Each click: the head clicked, then the indicator and the order shown. Sorting
  // re-renders the live devices only.
  const clicks = [
    ['ip', 'desc', ['192.168.1.5', '10.1.1.1', '10.0.0.10', '10.0.0.2', '9.255.255.255']],
    ['mac', 'asc', ['10.0.0.10', '10.0.0.2', '9.255.255.255', '192.168.1.5', '10.1.1.1']],
    ['mac', 'desc', ['10.1.1.1', '192.168.1.5', '9.255.255.255', '10.0.0.2', '10.0.0.10']],
    // "-" before digits before letters; ALPHA and alpha equal, kept in list order;
    // e-acute (U+00E9) after every ASCII letter.
    ['hostname', 'asc', ['10.0.0.2', '10.1.1.1', '10.0.0.10', '192.168.1.5', '9.255.255.255']],
    ['hostname', 'desc', ['9.255.255.255', '192.168.1.5', '10.1.1.1', '10.0.0.10', '10.0.0.2']],
    ['vendor', 'asc', ['10.0.0.10', '9.255.255.255', '10.0.0.2', '10.1.1.1', '192.168.1.5']],
    ['vendor', 'desc', ['192.168.1.5', '10.1.1.1', '10.0.0.2', '9.255.255.255', '10.0.0.10']],
    ['ip', 'asc', ['9.255.255.255', '10.0.0.2', '10.0.0.10', '10.1.1.1', '192.168.1.5']],
  ];
  for (const [key, dir, order] of clicks) {
    await page.click(`th[data-col="${key}"]`);
    const view = await page.view();
    assert.deepEqual(view.sorted, [`${key} sortable sorted-${dir}`], `${key} ${dir}`);
    assert.deepEqual(view.rows.map((r) => r.cells[0]), order, `${key} ${dir}`);
  }

  // Gone rows stay last whatever the direction, within a fresh list.
  await page.click('th[data-col="ip"]');
  assert.deepEqual((await page.view()).sorted, ['ip sortable sorted-desc']);
  await page.emit('scan:results', SORT_LIST);
  assert.deepEqual(await ips(), ['192.168.1.5', '10.1.1.1', '10.0.0.10', '10.0.0.2', '9.255.255.255',
                                 '172.16.0.1', '10.0.0.9']);
});

test('a head clicked with no live devices shows "No devices found."', async () => {
  await readyPage();
  await page.click('th[data-col="vendor"]');
  let view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cls, ...r.cells]), [['empty-row', 'No devices found.']]);
  await page.emit('scan:results', [device('10.0.0.9', { isGone: true })]);
  view = await page.view();
  assert.deepEqual([view.deviceCount, view.rows.length], ['(0)', 1]);
  await page.click('th[data-col="vendor"]');
  assert.deepEqual((await page.view()).rows.map((r) => r.cells[0]), ['No devices found.']);
});

// A locally administered MAC (second hex digit 2, 6, A or E) names no vendor: the cell
// says so in a muted note, while sorting and both exports keep the record's own text.
test('a randomized MAC shows a muted note in place of the vendor, records stay as sent', async () => {
  await readyPage();
  const list = [
    device('10.0.0.1', { mac: 'da:a1:19:00:00:01' }),
    device('10.0.0.2', { mac: '00:03:93:00:00:02', vendor: 'Apple, Inc.' }),
    device('10.0.0.3', { mac: '00:00:5e:00:53:03' }),
    device('10.0.0.4', { mac: '0E-00-00-00-00-04', vendor: '' }),
    device('10.0.0.5', { mac: '02:60:8c:00:00:05', vendor: 'Acme' }),
    device('10.0.0.6', { mac: 'a2x' }),
    device('10.0.0.7', { mac: '12:34:56' }),
    device('10.0.0.8', { isGone: true }),
  ];
  await page.emit('scan:results', list);
  let view = await page.view();
  assert.deepEqual(view.rows.map((r) => [...r.cells.slice(1, 4), r.notes]), [
    ['da:a1:19:00:00:01', '-', 'Randomized MAC', ['SPAN Randomized MAC']],
    ['00:03:93:00:00:02', '-', 'Apple, Inc.', []],
    ['00:00:5e:00:53:03', '-', '-', []],
    ['0E-00-00-00-00-04', '-', 'Randomized MAC', ['SPAN Randomized MAC']],
    ['02:60:8c:00:00:05', '-', 'Acme', []],
    ['a2x', '-', '-', []],
    ['12:34:56', '-', '-', []],
    ['-', '-', '-', []],
  ]);
  // Muted in the real engine: the page's own style sheet gives the note the dim text colour.
  const colours = await app.execute(`
    const style = document.createElement('style');
    style.textContent = arguments[0];
    const note = document.createElement('span');
    note.className = 'vendor-randomized';
    const plain = document.createElement('span');
    document.body.append(style, note, plain);
    const out = [getComputedStyle(note).color, getComputedStyle(plain).color];
    style.remove(); note.remove(); plain.remove();
    return out;`, styleCSS);
  assert.deepEqual(colours, ['rgb(134, 134, 143)', 'rgb(228, 228, 231)']);

  // Sorted by the records' vendors ("" and "-" before letters), not by the note.
  await page.click('th[data-col="vendor"]');
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => r.cells[0]),
                   ['10.0.0.4', '10.0.0.1', '10.0.0.3', '10.0.0.6', '10.0.0.7', '10.0.0.5', '10.0.0.2']);
  await page.click('#btn-export-json');
  await page.click('#btn-export-csv');
  const live = list.slice(0, 7);
  assert.equal((await page.download(0)).text, JSON.stringify(live, null, 2));
  assert.equal((await page.download(1)).text, ['IP,MAC,Hostname,Vendor',
    ...live.map((d) => [d.ip, d.mac, d.hostname, d.vendor].map((v) => `"${v}"`).join(','))].join('\n'));
  assert.ok(!(await page.download(1)).text.includes('Randomized'));
});

const HOSTILE = [
  '<b>X</b>', '<img src=x onerror="window.pwned=1">', 'a & b', '"quoted"', "it's", '</td></tr><tr><td>',
  '&lt;already&gt;',
];

test('texts from the network show literally and add no markup', async () => {
  await readyPage();
  const list = HOSTILE.map((text, i) => device(`10.0.0.${i + 1}`, { hostname: text, vendor: text, mac: text }));
  await page.emit('scan:results', list);
  const view = await page.view();
  assert.equal(view.rows.length, HOSTILE.length);
  view.rows.forEach((row, i) => {
    assert.deepEqual(row.cells, [`10.0.0.${i + 1}`, HOSTILE[i], HOSTILE[i], HOSTILE[i], '-', 'online']);
    assert.deepEqual(row.markup, [0, 0, 0, 0, 1, 1]);
  });
  assert.equal(await app.execute('return window.pwned'), null);
});

// A DNS name of the greatest length (253 characters), and names as the service shows
// reordering characters: as visible escapes.
const LONG_NAME = ['a'.repeat(63), 'b'.repeat(63), 'c'.repeat(63), 'd'.repeat(61)].join('.');
const BIDI_NAME = 'invoice\u27e8U+202E\u27e9gpj.exe';

// The sandbox's table, laid out in the real engine with the page's style sheet at the
// window's narrowest (700 px): where its cells sit, and where each character of a cell
// is drawn.
const layoutScript = `
  const [css, width, cellText] = arguments;
  const style = document.createElement('style');
  style.textContent = css;
  const box = document.createElement('div');
  box.style.width = width + 'px';
  box.append(document.importNode(window.pageSandbox.doc.querySelector('.table-wrapper'), true));
  // A label's button, as device memory puts it after the hostname.
  const button = document.createElement('button');
  button.className = 'label-edit label-empty';
  button.textContent = 'Add label';
  box.querySelector('td.text-cell').append(' ', button);
  document.body.append(style, box);
  const edges = (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.right)];
  };
  const rows = [...box.querySelectorAll('tbody tr')].map((tr) => [...tr.cells].map((td) => ({
    edges: edges(td),
    title: td.getAttribute('title'),
    cut: td.scrollWidth > td.clientWidth,
    overflow: getComputedStyle(td).textOverflow,
    bidi: getComputedStyle(td).unicodeBidi,
  })));
  const heads = [...box.querySelectorAll('th')].map((th) => [th.textContent, edges(th)]);
  const labelButton = { edges: edges(button), cell: edges(button.parentElement),
                        top: Math.round(button.getBoundingClientRect().top - button.parentElement.getBoundingClientRect().top) };
  // The left edge of each character of the cell that holds cellText, in text order.
  const cell = [...box.querySelectorAll('td')].find((td) => td.textContent === cellText);
  const text = cell.firstChild;
  const lefts = [];
  for (let i = 0; i < text.length; i++) {
    const range = document.createRange();
    range.setStart(text, i);
    range.setEnd(text, i + 1);
    lefts.push(range.getBoundingClientRect().left);
  }
  const out = { box: edges(box), heads, rows, lefts, labelButton };
  style.remove();
  box.remove();
  return out;`;

test('a 253-character name is cut with an ellipsis and keeps every column on screen', async () => {
  await readyPage();
  const list = [
    device('10.0.0.1', { mac: '00:03:93:00:00:01', hostname: LONG_NAME, vendor: 'Apple, Inc.' }),
    device('10.0.0.2', { mac: '00:03:93:00:00:02', hostname: BIDI_NAME, vendor: LONG_NAME, isNew: true }),
    device('10.0.0.3', { hostname: 'short' }),
  ];
  await page.emit('scan:results', list);
  const view = await page.view();
  // The cells hold the whole texts; the table only shows less of them.
  assert.deepEqual(view.rows.map((r) => r.cells), [
    ['10.0.0.1', '00:03:93:00:00:01', LONG_NAME, 'Apple, Inc.', '-', 'online'],
    ['10.0.0.2', '00:03:93:00:00:02', BIDI_NAME, LONG_NAME, '-', 'new'],
    ['10.0.0.3', '-', 'short', '-', '-', 'online'],
  ]);

  const layout = await app.execute(layoutScript, styleCSS, 700, BIDI_NAME);
  const [, right] = layout.box;
  assert.deepEqual(layout.heads.map(([name]) => name),
                   ['IP Address', 'MAC Address', 'Hostname', 'Vendor', 'Device', 'Status']);
  for (const [name, [left, end]] of layout.heads) {
    assert.ok(left < end && end <= right, `${name} head at ${left}..${end}, the window ends at ${right}`);
  }
  for (const row of layout.rows) {
    for (const cell of row) assert.ok(cell.edges[1] <= right, JSON.stringify(cell));
    assert.ok(row.every((cell) => cell.bidi === 'isolate'), JSON.stringify(row));
  }
  const [first, second, third] = layout.rows;
  // The long texts are cut, with an ellipsis, and whole on hover.
  assert.deepEqual([first[2].cut, first[2].overflow, first[2].title], [true, 'ellipsis', LONG_NAME]);
  assert.deepEqual([second[3].cut, second[3].overflow, second[3].title], [true, 'ellipsis', LONG_NAME]);
  assert.deepEqual([third[2].cut, third[2].title, third[3].title], [false, 'short', '-']);
  // A label's button after the cut name stays inside its cell, on the name's line.
  const { labelButton } = layout;
  assert.ok(labelButton.edges[0] >= labelButton.cell[0] && labelButton.edges[1] <= labelButton.cell[1] &&
            labelButton.top < 20, JSON.stringify(labelButton));
  // The address, MAC and status columns are never cut.
  for (const row of layout.rows) assert.ok(!row[0].cut && !row[1].cut && !row[5].cut, JSON.stringify(row));
  // The escaped name is drawn literally, where it has room: every character right of
  // the one before it.
  const wide = await app.execute(layoutScript, styleCSS, 1200, BIDI_NAME);
  assert.equal(wide.rows[1][2].cut, false);
  const out = wide.lefts.findIndex((left, i) => i > 0 && left <= wide.lefts[i - 1]);
  assert.equal(out, -1, `character ${out} of ${BIDI_NAME} is drawn out of order: ${wide.lefts}`);
});

test('JSON export: live devices, two-space indentation, in the order received', async () => {
  await readyPage();
  await page.click('#btn-export-json');
  const list = [device('10.0.0.2', { hostname: 'b"q', vendor: '<v>' }), device('10.0.0.1', { isNew: true }),
                device('10.0.0.3', { isGone: true })];
  await page.emit('scan:results', list);
  await page.click('th[data-col="ip"]');
  await page.click('#btn-export-json');
  const empty = await page.download(0);
  const full = await page.download(1);
  assert.deepEqual(empty, { name: 'bvx-scan.json', url: 'blob:sandbox/1', attached: false,
                            type: 'application/json', text: '[]', size: 2 });
  assert.equal(full.text, JSON.stringify(list.slice(0, 2), null, 2));
  assert.ok(full.text.includes('\n  {\n    "ip": "10.0.0.2",\n    "mac": "-",'));
  assert.ok(!full.text.endsWith('\n'));
  // The link is activated, then its object address released.
  const log = (await page.log()).filter((l) => /^(create|click|revoke)/.test(l));
  assert.deepEqual(log, ['create blob:sandbox/1', 'click blob:sandbox/1', 'revoke blob:sandbox/1',
                         'create blob:sandbox/2', 'click blob:sandbox/2', 'revoke blob:sandbox/2']);
});

test('CSV export: header, one quoted line per live device, quotes doubled', async () => {
  await readyPage();
  await page.click('#btn-export-csv');
  const list = [
    device('10.0.0.9', { mac: '00:03:93:00:00:09', hostname: 'say "hi"', vendor: 'Acme, "Best" Ltd' }),
    device('10.0.0.1', { hostname: 'line\nbreak', vendor: '<b>X</b>' }),
    device('10.0.0.5', { isGone: true }),
    device('\u00e9\u00e9', { hostname: '\u2603' }),
  ];
  await page.emit('scan:results', list);
  await page.click('#btn-export-csv');
  const empty = await page.download(0);
  const full = await page.download(1);
  assert.deepEqual([empty.name, empty.type, empty.text], ['bvx-scan.csv', 'text/csv', 'IP,MAC,Hostname,Vendor\n']);
  assert.equal(full.text, [
    'IP,MAC,Hostname,Vendor',
    '"10.0.0.9","00:03:93:00:00:09","say ""hi""","Acme, ""Best"" Ltd"',
    '"10.0.0.1","-","line\nbreak","<b>X</b>"',
    '"\u00e9\u00e9","-","\u2603","-"',
  ].join('\n'));
  // Encoded as UTF-8: the two e-acutes and the snowman take 2 + 2 + 3 bytes.
  assert.equal(full.size, new TextEncoder().encode(full.text).length);
});

test('exports: formulas get a quote in CSV, C1 and bidi controls are escaped in JSON', async () => {
  await readyPage();
  const list = [
    device('10.0.0.1', { hostname: "=cmd|'/C calc'!A1", vendor: '@SUM(A1)' }),
    device('10.0.0.2', { hostname: '+1', vendor: '-2' }),
    device('10.0.0.3', { hostname: '\t=1', vendor: '\r=1' }),
    device('10.0.0.4', { hostname: 'a=b' }),
    device('10.0.0.5', { hostname: 'x\u009b31m\u202e\u2066y', vendor: '\u0085\u2069' }),
  ];
  await page.emit('scan:results', list);
  await page.click('#btn-export-csv');
  await page.click('#btn-export-json');
  assert.equal((await page.download(0)).text, [
    'IP,MAC,Hostname,Vendor',
    '"10.0.0.1","-","\'=cmd|\'/C calc\'!A1","\'@SUM(A1)"',
    '"10.0.0.2","-","\'+1","\'-2"',
    '"10.0.0.3","-","\'\t=1","\'\r=1"',
    '"10.0.0.4","-","a=b","-"',
    '"10.0.0.5","-","x\u009b31m\u202e\u2066y","\u0085\u2069"',
  ].join('\n'));
  const json = (await page.download(1)).text;
  assert.ok(json.includes('"hostname": "x\\u009b31m\\u202e\\u2066y"'), json);
  assert.ok(json.includes('"vendor": "\\u0085\\u2069"'), json);
  assert.ok(!/[\u0080-\u009f\u202a-\u202e\u2066-\u2069]/.test(json));
  assert.deepEqual(JSON.parse(json), list);
});

test('events: on returns an unsubscribe function, once fires once, off drops a handler', async () => {
  // The window's own bridge and runtime, fed by the fixture's Chatter(call, n), which
  // emits "tick" (call, i) n times before its result.
  const report = await app.execute(`
    const bvx = window.bvx;
    const App = bvx.backend.App;
    const seen = [];
    const a = (call, i) => seen.push('a' + call + '.' + i);
    const b = (call, i) => seen.push('b' + call + '.' + i);
    const twice = (call, i) => seen.push('t' + call + '.' + i);
    const offA = bvx.on('tick', a);
    const offOnce = bvx.once('tick', (call, i) => seen.push('once' + call + '.' + i));
    bvx.on('tick', b);
    bvx.on('tick', twice);
    bvx.on('tick', twice);
    const dropped = () => seen.push('never');
    bvx.once('tick', dropped);
    bvx.off('tick', dropped);  // a once subscription goes before it fires
    const types = [typeof offA, typeof offOnce];
    const errors = [];
    for (const bad of [() => bvx.on('tick', 'x'), () => bvx.once('tick'), () => bvx.off('tick', 1)]) {
      try { bad(); errors.push('accepted'); } catch (e) { errors.push(e.constructor.name); }
    }
    return App.Chatter(1, 2).then(() => {
      seen.push('|');
      offA();
      offA();  // a second call changes nothing
      offOnce();  // already spent: changes nothing
      bvx.off('tick', twice);  // one of its two subscriptions
      bvx.off('tick', a);  // no longer subscribed: changes nothing
      return App.Chatter(2, 1);
    }).then(() => {
      seen.push('|');
      bvx.off('tick', b);
      bvx.off('tick', twice);
      return App.Chatter(3, 1);
    }).then(() => ({seen, types, errors}));`);
  assert.deepEqual(report.types, ['function', 'function']);
  assert.deepEqual(report.errors, ['TypeError', 'TypeError', 'TypeError']);
  assert.deepEqual(report.seen, [
    'a1.0', 'once1.0', 'b1.0', 't1.0', 't1.0',
    'a1.1', 'b1.1', 't1.1', 't1.1',
    '|',
    'b2.0', 't2.0',
    '|',
  ]);
});

// Keyboard and assistive technology: heads that are buttons and say how the table is
// sorted, the status pill read out as it changes, and the shortcuts.
test('sort heads are buttons; only the sorted head carries aria-sort, in its direction', async () => {
  await readyPage();
  const heads = await app.execute(`
    return [...window.pageSandbox.doc.querySelectorAll('th.sortable')].map((th) =>
      [th.dataset.col, th.children.length, th.firstElementChild.tagName, th.firstElementChild.type,
       th.firstElementChild.textContent === th.textContent]);`);
  assert.deepEqual(heads, ['ip', 'mac', 'hostname', 'vendor', 'device'].map((c) => [c, 1, 'BUTTON', 'button', true]));
  await page.emit('scan:results', SORT_LIST);
  assert.deepEqual((await page.view()).ariaSort,
                   ['ip ascending', 'mac null', 'hostname null', 'vendor null', 'device null']);
  // The button's activation (what Enter and Space make of it) reaches the head.
  const steps = [
    ['mac', ['ip null', 'mac ascending', 'hostname null', 'vendor null', 'device null']],
    ['mac', ['ip null', 'mac descending', 'hostname null', 'vendor null', 'device null']],
    ['vendor', ['ip null', 'mac null', 'hostname null', 'vendor ascending', 'device null']],
    ['device', ['ip null', 'mac null', 'hostname null', 'vendor null', 'device ascending']],
    ['ip', ['ip ascending', 'mac null', 'hostname null', 'vendor null', 'device null']],
    ['ip', ['ip descending', 'mac null', 'hostname null', 'vendor null', 'device null']],
  ];
  for (const [col, ariaSort] of steps) {
    await page.click(`th[data-col="${col}"] button`);
    const view = await page.view();
    assert.deepEqual(view.ariaSort, ariaSort, col);
    const dir = ariaSort.find((a) => !a.endsWith('null')).endsWith('ascending') ? 'asc' : 'desc';
    assert.deepEqual(view.sorted, [`${col} sortable sorted-${dir}`], col);
  }
});

test('the status pill is a polite live region through every state', async () => {
  await readyPage();
  const region = () => app.execute(`
    const s = window.pageSandbox.doc.getElementById('status');
    return [s.getAttribute('role'), s.getAttribute('aria-live'), s.className, s.textContent];`);
  assert.deepEqual(await region(), ['status', 'polite', 'status idle', 'Ready']);
  await page.click('#btn-scan');
  assert.deepEqual(await region(), ['status', 'polite', 'status scanning', 'Scanning...']);
  await page.answer('ScanNetwork', { value: [device('192.168.1.1')] });
  assert.deepEqual(await region(), ['status', 'polite', 'status done', 'Scan complete']);
  await page.click('#btn-continuous');
  assert.deepEqual(await region(), ['status', 'polite', 'status continuous', 'Continuous scanning']);
  await page.click('#btn-stop');
  assert.deepEqual(await region(), ['status', 'polite', 'status done', 'Stopped']);
  await page.click('#btn-scan');
  await page.answer('ScanNetwork', { error: 'interface not found: eth0' });
  assert.deepEqual(await region(),
                   ['status', 'polite', 'status idle', 'Error: interface not found: eth0']);
});

const CTRL_R = { key: 'r', ctrlKey: true };
const CTRL_SHIFT_R = { key: 'R', ctrlKey: true, shiftKey: true };
const CTRL_E = { key: 'e', ctrlKey: true };
const callsOf = async (name) => (await page.calls()).filter((c) => c.name === name).length;

test('Ctrl+R scans when "Scan Network" could be pressed, and only then', async () => {
  // Before the listing answers the button is disabled and nothing listens.
  page = await createSandbox(app);
  await page.start();
  await page.key(CTRL_R);
  assert.equal(await callsOf('ScanNetwork'), 0);

  await readyPage({ GetInterfaces: { value: [] } });
  await page.key(CTRL_R);
  assert.equal(await callsOf('ScanNetwork'), 0, 'no interface: the button is disabled');

  await readyPage();
  assert.equal(await page.key(CTRL_R), true, 'the page claims the key');
  assert.deepEqual((await page.calls()).filter((c) => c.name === 'ScanNetwork'),
                   [{ name: 'ScanNetwork', args: ['eth0'] }]);
  assert.equal((await page.view()).status, 'Scanning...');
  await page.key(CTRL_R);
  await page.key(CTRL_R, '#nic-select');
  assert.equal(await callsOf('ScanNetwork'), 1, 'a running scan is not asked again');
  await page.answer('ScanNetwork', { value: [device('192.168.1.1')] });
  await page.key(CTRL_R, 'th[data-col="ip"] button');
  assert.equal(await callsOf('ScanNetwork'), 2, 'pressed anywhere in the page');

  // A tick of a continuous run disables the button; so is the key.
  await readyPage();
  await page.click('#btn-continuous');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.key(CTRL_R);
  assert.equal(await callsOf('ScanNetwork'), 0, 'during a tick');
  await page.emit('scan:complete', { count: 0, scanCount: 1 });
  await page.click('#btn-stop');
  await page.key(CTRL_R);
  assert.equal(await callsOf('ScanNetwork'), 1, 'after the run stopped');
});

test('Ctrl+Shift+R starts a continuous run and stops it', async () => {
  await readyPage();
  await page.choose('interval-select', '10');
  assert.equal(await page.key(CTRL_SHIFT_R), true);
  let view = await page.view();
  assert.deepEqual((await page.calls()).filter((c) => c.name === 'StartContinuousScan'),
                   [{ name: 'StartContinuousScan', args: ['eth0', 10] }]);
  assert.deepEqual([view.status, view.continuousHidden, view.stopHidden, view.intervalDisabled],
                   ['Continuous scanning', true, false, true]);
  // Within a tick too: Stop is never disabled.
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  assert.equal(await page.key(CTRL_SHIFT_R), true);
  view = await page.view();
  assert.equal(await callsOf('StopContinuousScan'), 1);
  assert.deepEqual([view.status, view.continuousHidden, view.stopHidden, view.intervalDisabled],
                   ['Stopped', false, true, false]);
  await page.key(CTRL_SHIFT_R);
  assert.equal(await callsOf('StartContinuousScan'), 2, 'and again');

  await readyPage({ GetInterfaces: { value: null } });
  await page.key(CTRL_SHIFT_R);
  assert.equal(await callsOf('StartContinuousScan'), 0, 'no interface: the button is disabled');
});

test('Ctrl+E exports JSON, as the button does', async () => {
  await readyPage();
  await page.emit('scan:results', [device('192.168.1.1'), device('192.168.1.9', { isGone: true })]);
  assert.equal(await page.key(CTRL_E), true);
  await page.click('#btn-export-json');
  assert.equal(await page.downloads(), 2);
  const [byKey, byButton] = [await page.download(0), await page.download(1)];
  assert.equal(byKey.name, 'bvx-scan.json');
  assert.deepEqual({ ...byKey, url: '' }, { ...byButton, url: '' });
});

test('other keys and held keys do nothing', async () => {
  await readyPage();
  const others = [
    { key: 'r' }, { key: 'R', shiftKey: true }, { key: 'r', ctrlKey: true, altKey: true },
    { key: 'r', ctrlKey: true, metaKey: true }, { key: 'E', ctrlKey: true, shiftKey: true },
    { key: 'e', altKey: true }, { key: 'Enter', ctrlKey: true }, { key: 's', ctrlKey: true },
  ];
  for (const init of others) {
    assert.equal(await page.key(init), false, JSON.stringify(init));
  }
  // A held Ctrl+Shift+R repeats: it must not start and stop by turns.
  assert.equal(await page.key({ ...CTRL_SHIFT_R, repeat: true }), true);
  assert.equal(await page.key({ ...CTRL_R, repeat: true }), true);
  assert.equal(await page.key({ ...CTRL_E, repeat: true }), true);
  const asked = (await page.calls()).map((c) => c.name).filter((n) => n !== 'GetInterfaces');
  assert.deepEqual([asked, await page.downloads()], [[], 0]);
});
