// Runs the page's own index.html and app.js inside any page of the real web view,
// in a scope of their own: the document is a parsed copy of index.html, and the
// script sees a scripted service (`window.bvx`) and a recording object-address API
// (`URL`) in place of the real ones. The test drives it with the helpers installed
// on the hosting page under window.pageSandbox.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend');
export const indexHTML = readFileSync(join(frontend, 'index.html'), 'utf8');
export const appJS = readFileSync(join(frontend, 'app.js'), 'utf8');
export const styleCSS = readFileSync(join(frontend, 'style.css'), 'utf8');

// Body of a WebDriver script: arguments[0] index.html, arguments[1] app.js,
// arguments[2] the service's scripted answers: { Operation: {value} | {error} },
// operations without an answer stay pending until answer() settles them.
const createScript = `
const [html, source, answers] = arguments;
const doc = new DOMParser().parseFromString(html, 'text/html');
const calls = [];
const pending = [];
const handlers = {};
const downloads = [];
const log = [];
const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const operation = (name) => (...args) => {
  calls.push({ name, args: copy(args) });
  return new Promise((resolve, reject) => {
    const scripted = answers[name];
    if (scripted && 'error' in scripted) reject(scripted.error);
    else if (scripted) resolve(copy(scripted.value));
    else pending.push({ name, resolve, reject });
  });
};
const App = {};
for (const name of ['GetInterfaces', 'ScanNetwork', 'StartContinuousScan', 'StopContinuousScan', 'CancelScan',
                    'IsContinuous', 'ResolveHostname', 'ResolveVendor', 'OpenLink']) {
  App[name] = operation(name);
}
const fakeWindow = {
  bvx: {
    backend: { App },
    on(name, handler) {
      (handlers[name] = handlers[name] || []).push(handler);
      log.push('subscribe ' + name);
      return () => {
        handlers[name] = handlers[name].filter((h) => h !== handler);
        log.push('unsubscribe ' + name);
      };
    },
  },
};
const blobs = new Map();
let nextURL = 0;
const fakeURL = {
  createObjectURL(blob) {
    const url = 'blob:sandbox/' + ++nextURL;
    blobs.set(url, blob);
    log.push('create ' + url);
    return url;
  },
  revokeObjectURL(url) {
    log.push('revoke ' + url);
  },
};
// Records every link the script makes and what its activation carried.
const createElement = doc.createElement.bind(doc);
doc.createElement = (tag, ...rest) => {
  const element = createElement(tag, ...rest);
  if (String(tag).toLowerCase() === 'a') {
    element.addEventListener('click', (event) => {
      event.preventDefault();
      log.push('click ' + element.getAttribute('href'));
      downloads.push({ url: element.getAttribute('href'), name: element.download,
                       attached: element.isConnected, blob: blobs.get(element.getAttribute('href')) });
    });
  }
  return element;
};
// Attachment order of the page's element handlers.
const addEventListener = Element.prototype.addEventListener;
for (const el of doc.querySelectorAll('[id], th.sortable')) {
  el.addEventListener = function (type, ...rest) {
    log.push('listen ' + (this.id || 'th:' + this.dataset.col) + ' ' + type);
    return addEventListener.call(this, type, ...rest);
  };
}
new Function('window', 'document', 'URL', source)(fakeWindow, doc, fakeURL);
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const $ = (id) => doc.getElementById(id);
window.pageSandbox = {
  doc, calls, handlers, downloads, log, settle,
  async start() {
    doc.dispatchEvent(new Event('DOMContentLoaded'));
    await settle();
  },
  async answer(name, outcome) {
    const index = pending.findIndex((p) => p.name === name);
    if (index < 0) throw new Error('no pending call of ' + name);
    const [call] = pending.splice(index, 1);
    if ('error' in outcome) call.reject(outcome.error);
    else call.resolve(copy(outcome.value));
    await settle();
  },
  async emit(name, ...values) {
    for (const handler of handlers[name] || []) handler(...copy(values));
    await settle();
  },
  async click(selector) {
    const el = doc.querySelector(selector);
    if (!el.disabled) el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await settle();
  },
  // A key pressed in the page: a keydown at the element (the body by default), bubbling
  // to the document; says whether the page claimed it.
  async key(init, selector) {
    const target = selector ? doc.querySelector(selector) : doc.body;
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    await settle();
    return event.defaultPrevented;
  },
  async choose(id, value) {
    $(id).value = value;
    $(id).dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
  },
  async download(index) {
    const d = downloads[index];
    return { name: d.name, url: d.url, attached: d.attached, type: d.blob.type,
             text: await d.blob.text(), size: d.blob.size };
  },
  // What a user sees of the page.
  view() {
    const text = (id) => $(id).textContent;
    const th = [...doc.querySelectorAll('th.sortable')];
    return {
      status: text('status'),
      statusClass: $('status').className,
      nicOptions: [...$('nic-select').options].map((o) => [o.value, o.textContent]),
      nicInfo: text('nic-info'),
      scanDisabled: $('btn-scan').disabled,
      continuousDisabled: $('btn-continuous').disabled,
      continuousHidden: $('btn-continuous').classList.contains('hidden'),
      stopHidden: $('btn-stop').classList.contains('hidden'),
      progressHidden: $('scan-progress').classList.contains('hidden'),
      progressWidth: $('scan-progress-bar').style.width,
      nicDisabled: $('nic-select').disabled,
      intervalDisabled: $('interval-select').disabled,
      scanCount: text('scan-count'),
      deviceCount: text('device-count'),
      sorted: th.filter((h) => h.className !== 'sortable').map((h) => h.dataset.col + ' ' + h.className),
      ariaSort: th.map((h) => h.dataset.col + ' ' + h.getAttribute('aria-sort')),
      rows: [...$('devices-body').rows].map((r) => ({
        cls: r.className,
        cells: [...r.cells].map((c) => c.textContent),
        markup: [...r.cells].map((c) => c.children.length),
        notes: [...r.querySelectorAll('.vendor-randomized')].map((n) => n.tagName + ' ' + n.textContent),
        kind: [...r.querySelectorAll('.kind-icon')].map((k) => k.getAttribute('role') + ' ' + k.getAttribute('aria-label')),
        tabIndex: r.getAttribute('tabindex'),
      })),
    };
  },
  // The details panel as the user reads it: its title, each term with its value's text,
  // the links and the addresses to copy.
  details() {
    const panel = $('details-panel');
    return {
      hidden: panel.hidden,
      label: panel.getAttribute('role') + ' ' + $(panel.getAttribute('aria-labelledby')).textContent,
      title: $('details-title').textContent,
      rows: [...panel.querySelectorAll('.details-row')].map((r) => [r.querySelector('dt').textContent,
                                                                   r.querySelector('dd').textContent]),
      items: Object.fromEntries([...panel.querySelectorAll('.details-row')].map((r) => [
        r.querySelector('dt').textContent, [...r.querySelectorAll('dd li')].map((li) => li.textContent)])),
      links: [...panel.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent]),
      copies: [...panel.querySelectorAll('button[data-action="copy-address"]')].map((b) => [
        b.dataset.copy, b.getAttribute('aria-label')]),
      elements: [...panel.querySelectorAll('#details-title *, .details-row dd *')].map((e) => e.tagName).join(' '),
    };
  },
};
return true;
`;

// Installs a fresh sandbox on the hosting page of `app` (a webdriver.mjs App).
export async function createSandbox(app, answers = {}) {
  await app.execute(createScript, indexHTML, appJS, answers);
  const call = (body, ...args) => app.execute(body, ...args);
  return {
    start: () => call('return window.pageSandbox.start()'),
    answer: (name, outcome) => call('return window.pageSandbox.answer(arguments[0], arguments[1])', name, outcome),
    emit: (name, ...values) => call('return window.pageSandbox.emit(arguments[0], ...arguments[1])', name, values),
    click: (selector) => call('return window.pageSandbox.click(arguments[0])', selector),
    key: (init, selector) => call('return window.pageSandbox.key(arguments[0], arguments[1])', init, selector),
    choose: (id, value) => call('return window.pageSandbox.choose(arguments[0], arguments[1])', id, value),
    download: (index) => call('return window.pageSandbox.download(arguments[0])', index),
    downloads: () => call('return window.pageSandbox.downloads.length'),
    calls: () => call('return window.pageSandbox.calls'),
    log: () => call('return window.pageSandbox.log'),
    view: () => call('return window.pageSandbox.view()'),
    details: () => call('return window.pageSandbox.details()'),
  };
}
