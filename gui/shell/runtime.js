// Page support served at _bvx/runtime.js, loaded after the messaging bridge:
// event subscription, and window dragging by any element whose computed style
// carries `--bvx-drag: drag` (custom properties inherit, so descendants drag too).
(() => {
  'use strict';
  const bvx = window.bvx;

  // Calls handler(...values) on every emission of `name`; returns an unsubscribe function.
  bvx.EventsOn = (name, handler) => bvx._subscribe(name, handler);
  // Like EventsOn, for the next emission only.
  bvx.EventsOnce = (name, handler) => {
    const off = bvx._subscribe(name, (...values) => {
      off();
      handler(...values);
    });
    return off;
  };
  // Drops every subscriber of `name`.
  bvx.EventsOff = (name) => { bvx._unsubscribeAll(name); };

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
})();
