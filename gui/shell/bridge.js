// Messaging bridge between page script and the window, served at _bvx/bridge.js and
// loaded before any other script of the page. Calls go out as JSON text through the
// "bvx" message handler; the window answers with batches of results and events,
// oldest first, through window.bvx._deliver.
(() => {
  'use strict';
  // Filled in by the window: the bound object's operations and the prefix the page
  // calls them under ("backend.App." puts them at bvx.backend.App).
  const methods = /*BVX_METHODS*/[];
  const prefix = /*BVX_PREFIX*/'';
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.bvx;
  const pending = new Map();
  const subscribers = new Map();
  let nextId = 1;

  const post = (message) => {
    if (!channel) throw new Error('the window bridge is not available');
    channel.postMessage(JSON.stringify(message));
  };

  const call = (method, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    try {
      post({kind: 'call', id, method, args});
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message !== undefined ? e.message : e));
    }
  });

  const dispatch = (name, values) => {
    const handlers = subscribers.get(name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(...values);
      } catch (e) {
        // One failing handler must not starve the others or later messages.
        setTimeout(() => { throw e; });
      }
    }
  };

  const deliver = (batch) => {
    for (const message of batch) {
      if (message.event !== undefined) {
        dispatch(message.event, message.values || []);
        continue;
      }
      const waiting = pending.get(message.id);
      if (!waiting) continue;
      pending.delete(message.id);
      if (message.ok) waiting.resolve(message.value);
      else waiting.reject(String(message.error));
    }
  };

  const subscribe = (name, handler) => {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    if (!subscribers.has(name)) subscribers.set(name, new Set());
    const entry = (...values) => handler(...values);
    subscribers.get(name).add(entry);
    return () => {
      const handlers = subscribers.get(name);
      if (handlers) handlers.delete(entry);
    };
  };

  const operations = {};
  for (const name of methods) {
    operations[name] = (...args) => call(prefix + name, args);
  }
  // "backend.App." gives {backend: {App: operations}}, every level frozen.
  const path = prefix.split('.').slice(0, -1);
  let bound = Object.freeze(operations);
  for (let i = path.length - 1; i > 0; i--) bound = Object.freeze({[path[i]]: bound});
  const bvx = path.length > 0 ? {[path[0]]: bound} : {};
  const internal = (value) => ({value, enumerable: false, writable: false, configurable: false});
  Object.defineProperties(bvx, {
    _call: internal(call),  // call(method, args): any method name, for diagnostics
    _deliver: internal(deliver),
    _post: internal(post),
    _subscribe: internal(subscribe),
  });
  Object.defineProperty(window, 'bvx', {value: bvx, enumerable: true, configurable: false,
                                        writable: false});
  post({kind: 'ready'});
})();
