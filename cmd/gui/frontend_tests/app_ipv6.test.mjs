// The app on an IPv6 test LAN (its scanner namespace is the router, radvd): the
// interface line shows the prefix, each row's muted second line lists its IPv6
// addresses with their kinds, a device seen only over IPv6 follows the others, an
// address is copied by the pointer or the keyboard (a link-local one with its zone),
// and axe-core finds nothing in the filled page. Hosts 2 (EUI-64), 3 (random stable
// and temporary addresses) and 4 (IPv6 only).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchApp, prefix, lanID, click, hostMAC, view } from './e2e_support.mjs';

const axePath = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'axe-core', 'axe.min.js');
const global = `2001:db8:77:${lanID}::`;
let app;

before(async () => {
  assert.ok(prefix, 'runs inside the test LAN (BVX_LAN_PREFIX)');
  app = await launchApp();
});

after(async () => {
  if (app) await app.close();
});

const waitStatus = (text, timeoutMs = 60000) =>
  app.waitFor(`return document.getElementById('status').textContent === ${JSON.stringify(text)}`,
              { timeoutMs, intervalMs: 100 });

// The modified EUI-64 interface id of a MAC address, as RFC 5952 text groups.
function eui64(mac) {
  const b = mac.split(':').map((x) => parseInt(x, 16));
  const group = (hi, lo) => ((hi << 8) | lo).toString(16);
  return [group(b[0] ^ 2, b[1]), group(b[2], 0xff), group(0xfe, b[3]), group(b[4], b[5])].join(':');
}

// Host n's EUI-64 global address (its interface id has no zero group).
const globalOf = (n) => `2001:db8:77:${lanID}:${eui64(hostMAC(n))}`;

// Each row's IPv4 cell text before its second line, and that line's buttons.
const rows = () => app.execute(`
  return [...document.getElementById('devices-body').rows].map((r) => ({
    ip: r.cells[0].firstChild ? r.cells[0].firstChild.textContent : '',
    mac: r.cells[1].textContent,
    ipv6: [...r.querySelectorAll('button.ipv6-address')].map((b) => ({
      text: b.firstChild.textContent.trim(), kind: b.querySelector('.ipv6-kind').textContent,
      copy: b.dataset.copy, label: b.getAttribute('aria-label'),
      color: getComputedStyle(b).color })),
  }));`);

test('a scan lists every address with its kind; the IPv6-only device comes last', async () => {
  await click(app, '#btn-scan');
  await waitStatus('Scan complete');
  assert.ok((await view(app)).nicInfo.endsWith(` | IPv6: ${global}/64`), (await view(app)).nicInfo);
  const shown = await rows();
  assert.deepEqual(shown.map((r) => r.ip), [`${prefix}.1`, `${prefix}.2`, `${prefix}.3`, '-']);
  const eui = shown[1];
  assert.deepEqual(eui.ipv6.map((a) => [a.text, a.kind, a.copy]), [
    [`fe80::${eui64(hostMAC(2))}`, 'link-local', `fe80::${eui64(hostMAC(2))}%lan0`],
    [globalOf(2), 'global', globalOf(2)],
  ]);
  assert.equal(eui.ipv6[0].label,
               `fe80::${eui64(hostMAC(2))} link-local, copy fe80::${eui64(hostMAC(2))}%lan0`);
  // Muted: the line is dimmer than the row's own text.
  assert.notEqual(eui.ipv6[0].color, await app.execute(
    `return getComputedStyle(document.getElementById('devices-body').rows[1].cells[0]).color`));
  const random = shown[2];
  assert.equal(random.ipv6[0].kind, 'link-local');
  assert.ok(random.ipv6.some((a) => a.kind === 'global' && a.text.startsWith(global.slice(0, -1))),
            JSON.stringify(random.ipv6));
  const folder = process.env.BVX_SCREENSHOTS;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    await app.screenshot(join(folder, 'page-ipv6.png'));
  }
  const only = shown[3];
  assert.equal(only.mac, hostMAC(4));
  assert.deepEqual(only.ipv6.map((a) => a.kind), ['link-local', 'global']);
});

test('an address is copied by a click and by the keyboard', async () => {
  await click(app, '#devices-body tr:nth-child(2) button.ipv6-address:nth-of-type(1)');
  const linkLocal = `fe80::${eui64(hostMAC(2))}%lan0`;
  await waitStatus(`Copied ${linkLocal}`, 20000);
  await app.execute(`document.querySelectorAll('#devices-body tr')[1]
                       .querySelectorAll('button.ipv6-address')[1].focus()`);
  await app.session('/actions', 'POST', { actions: [{
    type: 'key', id: 'keyboard',
    actions: [{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }],
  }] });
  await waitStatus(`Copied ${globalOf(2)}`, 20000);
});

test('axe-core finds no violation in the page with IPv6 rows', async (t) => {
  if (!existsSync(axePath)) {
    const why = `axe-core is not installed: run npm ci in ${dirname(axePath)}`;
    if (process.env.CI === 'true') assert.fail(why);
    t.skip(why);
    return;
  }
  await app.waitFor('return !document.getAnimations().some((a) => a instanceof CSSTransition)',
                    { timeoutMs: 20000 });
  const source = readFileSync(axePath, 'utf8');
  const result = await app.execute(`${source}
    return axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })));`);
  assert.deepEqual(result, [], JSON.stringify(result, null, 1));
});
