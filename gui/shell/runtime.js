// Page support served at _bvx/runtime.js, loaded after the messaging bridge:
// event subscription, window dragging by any element whose computed style
// carries `--bvx-drag: drag` (custom properties inherit, so descendants drag too;
// a double click there toggles maximized), and the window's buttons for a page
// that draws its own title strip: bvx.window.minimize(), .toggleMaximize(),
// .close() and .about().
(() => {
  'use strict';
  const bvx = window.bvx;

  // Every live subscription by event name, oldest first: {handler, off}.
  const registry = new Map();

  const checkHandler = (handler) => {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
  };

  const add = (name, handler, once) => {
    checkHandler(handler);
    const entry = {handler, off: null};
    const drop = () => {
      const entries = registry.get(name);
      const at = entries ? entries.indexOf(entry) : -1;
      if (at < 0) return;  // already gone: unsubscribing twice changes nothing
      entries.splice(at, 1);
      if (entries.length === 0) registry.delete(name);
      entry.off();
    };
    entry.off = bvx._subscribe(name, (...values) => {
      if (once) drop();
      handler(...values);
    });
    if (!registry.has(name)) registry.set(name, []);
    registry.get(name).push(entry);
    return drop;
  };

  // Calls handler(...values) on every emission of `name`; returns a function that
  // unsubscribes this subscription. The same handler added twice is called twice.
  bvx.on = (name, handler) => add(name, handler, false);
  // Like on, for the next emission only.
  bvx.once = (name, handler) => add(name, handler, true);
  // Removes the latest subscription of `handler` to `name`, made by on or once.
  bvx.off = (name, handler) => {
    checkHandler(handler);
    const entries = registry.get(name) || [];
    for (let i = entries.length - 1; i >= 0; i--) {
      if (entries[i].handler !== handler) continue;
      const [entry] = entries.splice(i, 1);
      if (entries.length === 0) registry.delete(name);
      entry.off();
      return;
    }
  };

  const isDragRegion = (node) => {
    const element = node instanceof Element ? node : node && node.parentElement;
    if (!element) return false;
    return getComputedStyle(element).getPropertyValue('--bvx-drag').trim() === 'drag';
  };

  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !isDragRegion(event.target)) return;
    event.preventDefault();
    bvx._post({kind: 'drag'});
  });

  const windowAction = (action) => () => bvx._post({kind: 'window', action});
  bvx.window = Object.freeze({
    minimize: windowAction('minimize'),
    toggleMaximize: windowAction('toggle-maximize'),
    close: windowAction('close'),
    about: windowAction('about'),
  });

  window.addEventListener('dblclick', (event) => {
    if (event.button !== 0 || !isDragRegion(event.target)) return;
    event.preventDefault();
    bvx.window.toggleMaximize();
  });
})();
