// What the page makes of each device's identity, over a scripted service in the real web
// view: the device column (the kind's icon and the device's own name or model), rows that
// appear while a scan runs and fill in, and the details panel with its links and the
// addresses to copy. Nothing here reaches a network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from '../../../gui/shell/testing/webdriver.mjs';
import { createSandbox, styleCSS } from './sandbox.mjs';

const binary = process.env.BVX_FIXTURE;
let app;
let page;

const ETH0 = { name: 'eth0', ip: '192.168.1.23', cidr: '192.168.1.0/24', mac: '00:11:22:33:44:55',
               isWireless: false, hostCount: 254 };

// A record as the service sends it.
function record(ip, fields = {}) {
  return {
    ip, mac: '-', hostname: '-', vendor: '-', interface: 'eth0', isNew: false, isGone: false, ipv6: [],
    kind: 'unknown', model: '-', friendlyName: '-', ports: [], services: [], identifiedBy: [], names: [],
    ...fields,
  };
}

const PRINTER = record('192.168.1.7', {
  mac: '00:1e:c2:9e:28:6b', hostname: 'office.lan', vendor: 'Hewlett Packard', kind: 'printer',
  model: 'LaserJet Pro M404', friendlyName: 'Office', ports: [22, 80, 443, 631, 8443, 9100],
  services: ['_ipp._tcp', '_printer._tcp'], identifiedBy: ['mdns:_ipp._tcp'],
  names: [{ source: 'dns', name: 'office.lan' }, { source: 'dns-sd', name: 'Office' },
          { source: 'netbios', name: 'OFFICE' }],
});
const NAS = record('192.168.1.20', { kind: 'nas', model: 'DS220+', ports: [80, 22, 445, 5000, 5001] });
const TV = record('192.168.1.30', { kind: 'tv', friendlyName: 'Living Room TV', model: 'Chromecast' });
const PC = record('192.168.1.40', { kind: 'computer', ports: [3389, 5900] });
const BARE = record('192.168.1.50');

before(async () => {
  assert.ok(binary, 'BVX_FIXTURE names the shell fixture executable');
  app = await launch({ binary });
  await app.waitFor('return document.readyState === "complete" && !!window.bvx');
});

after(async () => {
  if (app) await app.close();
});

async function readyPage(answers = { GetInterfaces: { value: [ETH0] } }) {
  page = await createSandbox(app, answers);
  await page.start();
  return page;
}

const cells = (view, i) => view.rows.map((r) => r.cells[i]);

test('the device column shows the kind as an icon named by it, then the own name or the model', async () => {
  await readyPage();
  await page.emit('scan:results', [PRINTER, NAS, TV, PC, BARE, record('192.168.1.60', { kind: 'gadget' }),
                                   record('192.168.1.9', { isGone: true, mac: '', hostname: '', vendor: '',
                                                           kind: 'unknown', model: '', friendlyName: '' })]);
  const view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cells[0], r.cells[4], r.kind]), [
    ['192.168.1.7', 'Office', ['img Printer']],
    ['192.168.1.20', 'DS220+', ['img NAS']],
    ['192.168.1.30', 'Living Room TV', ['img TV']],
    ['192.168.1.40', '-', ['img Computer']],
    ['192.168.1.50', '-', ['img Unknown']],
    // A kind the page does not know is shown as unknown.
    ['192.168.1.60', '-', ['img Unknown']],
    ['192.168.1.9', '-', []],
  ]);
  const titles = await app.execute(`return [...window.pageSandbox.doc.querySelectorAll('td.device-cell')]
    .map((td) => td.getAttribute('title'));`);
  assert.deepEqual(titles.slice(0, 3), ['Printer: Office', 'NAS: DS220+', 'TV: Living Room TV']);
});

test('the device column takes its third of the names\' width: beside the longest names its own shows whole', async () => {
  await readyPage();
  const long = ['a'.repeat(63), 'b'.repeat(63), 'c'.repeat(63), 'd'.repeat(61)].join('.');
  await page.emit('scan:results', [record('10.0.0.1', { mac: '00:03:93:00:00:01', hostname: long, vendor: long,
                                                        kind: 'printer', friendlyName: 'Office Printer' })]);
  // The sandbox's table, laid out with the page's style sheet at the window's default
  // width (the page's padding aside) and at its narrowest.
  const layout = (width) => app.execute(`
    const [css, width] = arguments;
    const style = document.createElement('style');
    style.textContent = css;
    const box = document.createElement('div');
    box.style.width = width + 'px';
    box.append(document.importNode(window.pageSandbox.doc.querySelector('.table-wrapper'), true));
    document.body.append(style, box);
    const right = Math.round(box.getBoundingClientRect().right);
    const cells = [...box.querySelectorAll('tbody td')].map((td) => ({
      cut: td.scrollWidth > td.clientWidth, inside: Math.round(td.getBoundingClientRect().right) <= right }));
    style.remove();
    box.remove();
    return cells;`, styleCSS, width);
  const wide = await layout(920);
  assert.deepEqual(wide.map((c) => c.cut), [false, false, true, true, false, false]);
  const narrow = await layout(660);
  assert.ok(narrow.every((c) => c.inside), JSON.stringify(narrow));
  assert.deepEqual([narrow[0].cut, narrow[1].cut, narrow[5].cut], [false, false, false]);
});

test('sorting by the device column groups the kinds, then orders their names; gone rows last', async () => {
  await readyPage();
  const list = [BARE, TV, record('192.168.1.31', { kind: 'tv', model: 'Bravia' }), PRINTER, NAS, PC,
                record('192.168.1.9', { isGone: true, kind: 'unknown', model: '', friendlyName: '' })];
  await page.emit('scan:results', list);
  await page.click('th[data-col="device"]');
  let view = await page.view();
  assert.deepEqual(view.sorted, ['device sortable sorted-asc']);
  // Sorting shows the live devices (as every head does): computer, nas, printer, tv, unknown.
  assert.deepEqual(cells(view, 0), ['192.168.1.40', '192.168.1.20', '192.168.1.7', '192.168.1.31',
                                    '192.168.1.30', '192.168.1.50']);
  await page.click('th[data-col="device"]');
  view = await page.view();
  assert.deepEqual(view.sorted, ['device sortable sorted-desc']);
  assert.deepEqual(cells(view, 0), ['192.168.1.50', '192.168.1.30', '192.168.1.31', '192.168.1.7',
                                    '192.168.1.20', '192.168.1.40']);
  // A fresh list keeps the gone row last in either direction.
  await page.emit('scan:results', list);
  assert.equal(cells(await page.view(), 0).at(-1), '192.168.1.9');
});

test('rows appear as the scan finds devices, fill in, and give way to the scan\'s list', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:device', record('192.168.1.7', { mac: '00:1e:c2:9e:28:6b' }));
  let view = await page.view();
  assert.deepEqual(view.rows.map((r) => r.cells.slice(0, 5)),
                   [['192.168.1.7', '00:1e:c2:9e:28:6b', '-', '-', '-']]);
  await page.emit('scan:device', record('192.168.1.2'));
  await page.emit('scan:device', PRINTER);
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => r.cells.slice(0, 5)), [
    ['192.168.1.2', '-', '-', '-', '-'],
    ['192.168.1.7', '00:1e:c2:9e:28:6b', 'office.lan', 'Hewlett Packard', 'Office'],
  ]);
  assert.equal(view.deviceCount, '(2)');
  await page.emit('scan:complete', { count: 1, scanCount: 1 });
  await page.answer('ScanNetwork', { value: [{ ...PRINTER, isNew: true }] });
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cls, r.cells[0]]), [['device-new', '192.168.1.7']]);

  // The next scan: the list stands while what it finds updates it; the rows of a
  // cancelled scan go and the list is as it was.
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:device', record('192.168.1.7', { hostname: 'renamed.lan' }));
  await page.emit('scan:device', NAS);
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cls, r.cells[0], r.cells[2]]),
                   [['device-new', '192.168.1.7', 'renamed.lan'], ['', '192.168.1.20', '-']]);
  await page.answer('ScanNetwork', { error: 'scan cancelled' });
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cells[0], r.cells[2]]), [['192.168.1.7', 'office.lan']]);
  assert.equal(view.status, 'Scan cancelled');
});

test('a batch of updates draws the table once', async () => {
  await readyPage();
  const drawn = await app.execute(`
    const sandbox = window.pageSandbox;
    const body = sandbox.doc.getElementById('devices-body');
    let draws = 0;
    const observer = new MutationObserver((records) => { draws += records.length; });
    observer.observe(body, { childList: true });
    // As the shell delivers a batch: every event's handlers, one after another.
    for (let round = 0; round < 3; round++) {
      for (let i = 1; i <= 254; i++) {
        for (const handler of sandbox.handlers['scan:device']) {
          handler(Object.assign({}, arguments[0], { ip: '10.0.' + round + '.' + i }));
        }
      }
    }
    await sandbox.settle();
    observer.disconnect();
    return [draws, body.rows.length];`, record('0.0.0.0'));
  assert.deepEqual(drawn, [1, 762]);
});

test('the first scan cancelled leaves the table as before it', async () => {
  await readyPage();
  await page.click('#btn-scan');
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:device', BARE);
  assert.equal((await page.view()).rows.length, 1);
  await page.answer('ScanNetwork', { error: 'scan cancelled' });
  const view = await page.view();
  assert.deepEqual(view.rows.map((r) => [r.cls, ...r.cells]),
                   [['empty-row', 'No scan results yet. Select an interface and click "Scan Network".']]);
});

test('a continuous tick that fails drops what it told and keeps the last list', async () => {
  await readyPage();
  await page.emit('scan:results', [PRINTER]);
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:device', NAS);
  assert.equal((await page.view()).rows.length, 2);
  await page.emit('scan:error', { interface: 'eth0', error: 'scanning eth0: the interface is gone' });
  assert.deepEqual(cells(await page.view(), 0), ['192.168.1.7']);
});

test('a click on a row opens its details: every name with its source, kind, evidence, services, ports', async () => {
  await readyPage();
  await page.emit('scan:results', [PRINTER, NAS]);
  assert.equal((await page.details()).hidden, true);
  await page.click('#devices-body tr[data-key="192.168.1.7"] td:nth-child(3)');
  const details = await page.details();
  assert.equal(details.hidden, false);
  assert.equal(details.label, 'dialog Office');
  assert.deepEqual(details.rows, [
    ['IP address', '192.168.1.7'],
    ['MAC address', '00:1e:c2:9e:28:6b'],
    ['Hostname', 'office.lan'],
    ['Names', 'office.lan DNSOffice DNS-SDOFFICE NetBIOS'],
    ['Vendor', 'Hewlett Packard'],
    ['Kind', 'Printer'],
    ['Identified by', 'mdns:_ipp._tcp'],
    ['Model', 'LaserJet Pro M404'],
    ['Friendly name', 'Office'],
    ['Services', '_ipp._tcp_printer._tcp'],
    ['Open ports', '22 ssh80 http443 https631 ipp8443 https9100 jetdirect'],
    ['Web pages', 'http://192.168.1.7/https://192.168.1.7/https://192.168.1.7:8443/'],
    ['Connect', 'ssh://192.168.1.7 Copy'],
  ]);
  assert.deepEqual(details.items.Names, ['office.lan DNS', 'Office DNS-SD', 'OFFICE NetBIOS']);
  assert.deepEqual(details.links, [['http://192.168.1.7/', 'http://192.168.1.7/'],
                                   ['https://192.168.1.7/', 'https://192.168.1.7/'],
                                   ['https://192.168.1.7:8443/', 'https://192.168.1.7:8443/']]);
  assert.deepEqual(details.copies, [['ssh://192.168.1.7', 'Copy ssh://192.168.1.7']]);

  // Another row's click shows that device; a control in a row opens nothing.
  await page.click('#devices-body tr[data-key="192.168.1.20"]');
  const nas = await page.details();
  assert.equal(nas.title, '192.168.1.20');
  assert.deepEqual(nas.items['Web pages'], ['http://192.168.1.20/', 'http://192.168.1.20:5000/',
                                            'https://192.168.1.20:5001/']);
  assert.deepEqual(nas.copies.map(([address]) => address), ['ssh://192.168.1.20', 'smb://192.168.1.20']);
  assert.deepEqual([nas.items.Names, nas.items.Services, nas.items['Identified by']], [[], [], []]);
  assert.equal(nas.rows.find(([term]) => term === 'Names')[1], '-');

  // A device seen only over IPv6 has no IPv4 address to link to or connect to.
  await page.emit('scan:results', [record('-', { mac: '00:03:93:00:00:0b', ipv6: ['fe80::b'], ports: [80, 22] })]);
  await page.click('#devices-body tr[data-key="mac 00:03:93:00:00:0b"]');
  const v6 = await page.details();
  assert.deepEqual([v6.hidden, v6.title, v6.links, v6.copies], [false, '00:03:93:00:00:0b', [], []]);
  assert.deepEqual(v6.rows.map(([term]) => term).slice(-2), ['Services', 'Open ports']);
});

test('Enter on a row opens its details, Escape closes them; the arrow keys move between rows', async () => {
  await readyPage();
  await page.emit('scan:results', [PRINTER, NAS, PC]);
  let view = await page.view();
  // One row is in the tab order at a time.
  assert.deepEqual(view.rows.map((r) => r.tabIndex), ['0', '-1', '-1']);
  assert.equal(await page.key({ key: 'Enter' }, '#devices-body tr[data-key="192.168.1.40"]'), true);
  let details = await page.details();
  assert.deepEqual([details.hidden, details.title], [false, '192.168.1.40']);
  assert.deepEqual(details.copies.map(([address]) => address), ['rdp://192.168.1.40', 'vnc://192.168.1.40']);
  assert.equal(details.links.length, 0);
  assert.equal(await page.key({ key: 'Escape' }, '#details-close'), true);
  details = await page.details();
  assert.equal(details.hidden, true);
  // Closing gave the row the tab stop (the real window also gives it the focus).
  view = await page.view();
  assert.deepEqual(view.rows.map((r) => r.tabIndex), ['-1', '-1', '0']);
  // Escape with nothing open is left to others.
  assert.equal(await page.key({ key: 'Escape' }), false);

  assert.equal(await page.key({ key: 'ArrowUp' }, '#devices-body tr[data-key="192.168.1.40"]'), true);
  assert.deepEqual((await page.view()).rows.map((r) => r.tabIndex), ['-1', '0', '-1']);
  assert.equal(await page.key({ key: 'Home' }, '#devices-body tr[data-key="192.168.1.20"]'), true);
  assert.deepEqual((await page.view()).rows.map((r) => r.tabIndex), ['0', '-1', '-1']);
  // Enter on a control inside a row is that control's.
  await page.emit('scan:results', [{ ...PRINTER, ipv6: ['fe80::1'] }]);
  assert.equal(await page.key({ key: 'Enter' }, '#devices-body .ipv6-address'), false);
  assert.equal((await page.details()).hidden, true);
});

test('a web page opens through the service, never in the page; the panel follows its device', async () => {
  await readyPage();
  await page.emit('scan:results', [PRINTER]);
  await page.click('#devices-body tr[data-key="192.168.1.7"]');
  await page.click('#details-panel a[href="https://192.168.1.7:8443/"]');
  const calls = (await page.calls()).filter((c) => c.name === 'OpenLink');
  assert.deepEqual(calls, [{ name: 'OpenLink', args: ['https://192.168.1.7:8443/'] }]);
  await page.answer('OpenLink', { value: null });
  assert.equal((await page.view()).status, 'Opened https://192.168.1.7:8443/ in the browser');
  await page.click('#details-panel a[href="http://192.168.1.7/"]');
  await page.answer('OpenLink', { error: 'OpenLink: 192.168.1.7 is not a device of the scan' });
  assert.equal((await page.view()).status, 'Error: OpenLink: 192.168.1.7 is not a device of the scan');

  // A scan telling more of the device while its details are open shows it there.
  await page.emit('scan:started', { interface: 'eth0', hosts: 254 });
  await page.emit('scan:device', { ...PRINTER, model: 'LaserJet Pro M404dn', ports: [80] });
  const details = await page.details();
  assert.equal(details.items['Open ports'].join(','), '80 http');
  assert.deepEqual(details.rows.find(([term]) => term === 'Model'), ['Model', 'LaserJet Pro M404dn']);
  assert.deepEqual(details.links.map(([href]) => href), ['http://192.168.1.7/']);
  assert.equal(details.copies.length, 0);
});

const HOSTILE = ['<img src=x onerror="window.pwned=1">', '</dd></dl><script>window.pwned=2</script>',
                 '"quoted" & \'single\'', 'invoice\u27e8U+202E\u27e9gpj.exe'];

test('names, models and evidence from the network show literally in the column and the panel', async () => {
  await readyPage();
  const hostile = record('10.0.0.5', {
    hostname: HOSTILE[0], friendlyName: HOSTILE[1], model: HOSTILE[2], vendor: HOSTILE[3],
    kind: '<b>tv</b>', services: HOSTILE, identifiedBy: HOSTILE,
    names: HOSTILE.map((name, i) => ({ source: i === 0 ? '<i>x</i>' : 'upnp', name })), ports: [80],
  });
  await page.emit('scan:device', hostile);
  let view = await page.view();
  assert.deepEqual(view.rows[0].cells.slice(2, 5), [HOSTILE[0], HOSTILE[3], HOSTILE[1]]);
  assert.deepEqual(view.rows[0].markup.slice(2, 5), [0, 0, 1]);
  assert.deepEqual(view.rows[0].kind, ['img Unknown']);
  await page.click('#devices-body tr td:nth-child(2)');
  const details = await page.details();
  assert.equal(details.title, HOSTILE[1]);
  assert.deepEqual(details.items.Names, [`${HOSTILE[0]} <i>x</i>`, ...HOSTILE.slice(1).map((n) => `${n} UPnP`)]);
  assert.deepEqual(details.items.Services, HOSTILE);
  assert.deepEqual(details.items['Identified by'], HOSTILE);
  // Only the panel's own elements: lists, the source tags, the kind's icon, one link.
  const tags = details.elements.split(' ');
  assert.deepEqual([...new Set(tags)].sort(), ['A', 'LI', 'SPAN', 'UL'], details.elements);
  assert.equal(tags.filter((t) => t === 'A').length, 1);
  assert.equal(await app.execute('return window.pwned'), null);
  view = await page.view();
  assert.equal(view.rows.length, 1);
});
