(function () {
  'use strict';

  // Page state.
  let devices = [];
  let sortCol = 'ip';
  let sortDir = 'asc';
  let scanning = false;
  let continuous = false;
  // Device memory: on while the service keeps its file.
  let remembering = false;
  let remembered = [];  // the remembered devices, as GetRememberedDevices gives them
  let showOffline = false;
  let shownList = null;  // the list last rendered, to render again with fresh memory
  let currentMAC = '';  // the device whose row the user last worked in
  let editing = false;  // a label is being edited: renders wait until it ends
  let scanWarning = '';
  // The devices the running scan has told of so far, by key; null while none runs.
  let liveFound = null;
  let detailsKey = '';  // the device whose details are open; '' when closed

  const nicSelect = document.getElementById('nic-select');
  const nicInfo = document.getElementById('nic-info');
  const btnScan = document.getElementById('btn-scan');
  const btnContinuous = document.getElementById('btn-continuous');
  const btnStop = document.getElementById('btn-stop');
  const intervalSelect = document.getElementById('interval-select');
  const scanCount = document.getElementById('scan-count');
  const deviceCount = document.getElementById('device-count');
  const devicesBody = document.getElementById('devices-body');
  const statusEl = document.getElementById('status');
  const progressEl = document.getElementById('scan-progress');
  const progressBar = document.getElementById('scan-progress-bar');
  const btnExportJSON = document.getElementById('btn-export-json');
  const btnExportCSV = document.getElementById('btn-export-csv');
  const offlineSwitch = document.getElementById('show-offline');
  const offlineLabel = document.getElementById('show-offline-label');
  const menuRemember = document.getElementById('menu-remember');
  const menuForget = document.getElementById('menu-forget');
  const menuExportInventory = document.getElementById('menu-export-inventory');
  const menuImportInventory = document.getElementById('menu-import-inventory');
  const importFile = document.getElementById('import-file');
  const confirmDialog = document.getElementById('confirm-dialog');
  const detailsPanel = document.getElementById('details-panel');
  const detailsTitle = document.getElementById('details-title');
  const detailsList = document.getElementById('details-list');
  const detailsClose = document.getElementById('details-close');
  // What the table says before the first scan.
  const initialRow = devicesBody.firstElementChild.cloneNode(true);

  function api() {
    return window.bvx.backend.App;
  }

  function setStatus(text, state) {
    statusEl.textContent = text;
    statusEl.className = 'status ' + state;
  }

  // An element with attributes and children. Texts become text nodes, never markup, so a
  // name from the network shows literally whatever it holds.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === undefined || child === null || child === '') continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function ipToNum(ip) {
    if (!ip || ip === '-') return 0;
    const parts = String(ip).split('.');
    const part = (i) => {
      const n = parseInt(parts[i], 10);
      return Number.isNaN(n) ? 0 : n;
    };
    return (part(0) * 16777216 + part(1) * 65536 + part(2) * 256 + part(3)) >>> 0;
  }

  // A locally administered MAC (second hex digit 2, 6, A or E, or its multicast
  // neighbours 3, 7, B, F) is randomized and belongs to no vendor.
  function isRandomizedMAC(mac) {
    return /^[0-9a-f][2367abef](?:([:-])[0-9a-f]{2}(?:\1[0-9a-f]{2}){4,})$/i.test(String(mac || ''));
  }

  // Says why a randomized MAC has no vendor; the record and the exports keep theirs.
  function showsRandomized(d) {
    return (!d.vendor || d.vendor === '-') && isRandomizedMAC(d.mac);
  }

  function vendorCell(d) {
    if (showsRandomized(d)) return [el('span', { className: 'vendor-randomized' }, 'Randomized MAC')];
    return [d.vendor || '-'];
  }

  // A name or vendor cell: cut with an ellipsis when it is too long for its column, the
  // whole text on hover.
  function textCell(text, children, className) {
    return el('td', { className: 'text-cell' + (className ? ' ' + className : ''), title: text }, children);
  }

  function isLive(d) {
    return !d.isGone && !d.isOffline;
  }

  // Live rows first, then remembered devices that are offline, then gone ones.
  function rank(d) {
    if (d.isGone) return 2;
    return d.isOffline ? 1 : 0;
  }

  function compareDevices(a, b) {
    if (rank(a) !== rank(b)) return rank(a) - rank(b);
    let va = sortCol === 'device' ? deviceSortText(a) : a[sortCol] || '';
    let vb = sortCol === 'device' ? deviceSortText(b) : b[sortCol] || '';
    // A device seen only over IPv6 has no IPv4 address: it follows the others either way.
    const noIPv4 = (d) => !d.ip || d.ip === '-';
    if (sortCol === 'ip' && noIPv4(a) !== noIPv4(b)) return noIPv4(a) ? 1 : -1;
    if (sortCol === 'ip') {
      va = ipToNum(va);
      vb = ipToNum(vb);
    } else {
      va = String(va).toLowerCase();
      vb = String(vb).toLowerCase();
    }
    if (va < vb) return sortDir === 'asc' ? -1 : 1;
    if (va > vb) return sortDir === 'asc' ? 1 : -1;
    return 0;
  }

  // What each kind is called where its icon stands for it. The icons are drawn in the
  // style sheet (.kind-icon.kind-KIND), as the window's other glyphs are: nothing is
  // fetched, and the page's process needs no SVG renderer.
  const KINDS = {
    router: 'Router', computer: 'Computer', phone: 'Phone', tablet: 'Tablet', printer: 'Printer',
    tv: 'TV', speaker: 'Speaker', nas: 'NAS', camera: 'Camera', iot: 'IoT device',
    console: 'Game console', network: 'Network device', unknown: 'Unknown',
  };

  function kindOf(d) {
    return Object.prototype.hasOwnProperty.call(KINDS, d.kind) ? d.kind : 'unknown';
  }

  // The kind's icon, its name the text alternative.
  function kindIcon(kind) {
    return el('span', { className: 'kind-icon kind-' + kind, role: 'img', 'aria-label': KINDS[kind],
                        'data-kind': kind });
  }

  // A text of the record, or none for the placeholders.
  function known(text) {
    return text && text !== '-' ? String(text) : '';
  }

  // The device's own name for itself, else its model.
  function deviceName(d) {
    return known(d.friendlyName) || known(d.model);
  }

  // Sorted by kind, then by the name shown: kinds group together.
  function deviceSortText(d) {
    return d.isGone ? '' : kindOf(d) + '\u0000' + (deviceName(d) || '-');
  }

  function deviceCell(d) {
    if (d.isGone) return textCell('-', ['-'], 'device-cell');
    const kind = kindOf(d);
    const name = deviceName(d) || '-';
    return textCell(KINDS[kind] + ': ' + name, [kindIcon(kind), name], 'device-cell');
  }

  // The key a row is found again by: its address, else its MAC.
  function keyOf(d) {
    return d.ip && d.ip !== '-' ? d.ip : 'mac ' + (d.mac || '');
  }

  function statusCell(d) {
    let badge = [el('span', { className: 'badge badge-online' }, 'online')];
    if (d.isOffline) {
      badge = [el('span', { className: 'badge badge-offline' }, 'offline'), ' ',
               el('span', { className: 'last-seen' }, 'last seen ' + (d.lastSeen || ''))];
    } else if (d.isGone) {
      badge = [el('span', { className: 'badge badge-gone' }, 'gone')];
    } else if (d.isNew) {
      badge = [el('span', { className: 'badge badge-new' }, 'new')];
    }
    return el('td', null, badge, rowActions(d));
  }

  function deviceRow(d) {
    let rowClass = null;
    if (d.isOffline) rowClass = 'device-offline';
    else if (d.isGone) rowClass = 'device-gone';
    else if (d.isNew) rowClass = 'device-new';
    const mac = rememberedMAC(d);
    const hostname = d.hostname || '-';
    const labelled = labelButton(d);
    return el('tr', { className: rowClass, 'data-mac': mac || null, 'data-key': keyOf(d), tabindex: '-1' },
      el('td', null, d.ip || '', ipv6Line(d)),
      el('td', null, d.mac || '-'),
      textCell(hostname, labelled ? [hostname, ' ', labelled] : [hostname]),
      textCell(showsRandomized(d) ? 'Randomized MAC' : d.vendor || '-', vendorCell(d)),
      deviceCell(d),
      statusCell(d));
  }

  // What has focus in the table: its row's key and, inside it, the control.
  function focusInTable() {
    const active = document.activeElement;
    if (!active || !devicesBody.contains(active)) return null;
    const row = active.closest('tr[data-key]');
    if (!row) return null;
    const action = active === row ? '' : active.dataset.action || '';
    return { key: row.dataset.key, action, copy: active.dataset.copy || '' };
  }

  function rowByKey(key) {
    return [...devicesBody.querySelectorAll('tr[data-key]')].find((r) => r.dataset.key === key) || null;
  }

  // One row is in the tab order: the one last focused, else the first. The others are
  // reached with the arrow keys.
  function setTabRow(row) {
    for (const r of devicesBody.querySelectorAll('tr[data-key]')) r.tabIndex = r === row ? 0 : -1;
  }

  let shownRecords = new Map();  // key -> the record its row shows
  let tabKey = '';

  function renderDevices(list) {
    shownList = list;
    if (editing) return;  // the edit renders shownList when it ends
    list = withMemory(withLive(list || []));
    const focused = focusInTable();
    shownRecords = new Map(list.map((d) => [keyOf(d), d]));
    if (list.length === 0) {
      devicesBody.replaceChildren(el('tr', { className: 'empty-row' },
        el('td', { colspan: '6' }, 'No devices found.')));
      deviceCount.textContent = '';
      refreshDetails();
      return;
    }

    deviceCount.textContent = '(' + list.filter(isLive).length + ')';

    // Array.prototype.sort is stable, so equal records keep their order.
    const sorted = list.slice().sort(compareDevices);
    devicesBody.replaceChildren(...sorted.map(deviceRow));
    setTabRow(rowByKey(tabKey) || devicesBody.querySelector('tr[data-key]'));
    // A row rebuilt while it had focus gets it back, on the same control where it is still
    // there; when the row went, the row now in the tab order takes the focus.
    if (focused) {
      const row = rowByKey(focused.key) || devicesBody.querySelector('tr[data-key][tabindex="0"]');
      let target = row;
      if (row && focused.action) {
        target = [...row.querySelectorAll('[data-action]')].find((c) =>
          c.dataset.action === focused.action && (c.dataset.copy || '') === focused.copy) || row;
      }
      if (target) target.focus({ preventScroll: true });
    }
    refreshDetails();

    // The sorted head says so twice: its arrow for the eye, aria-sort for a screen reader.
    document.querySelectorAll('th.sortable').forEach((th) => {
      th.classList.remove('sorted-asc', 'sorted-desc');
      th.removeAttribute('aria-sort');
      if (th.dataset.col === sortCol) {
        th.classList.add(sortDir === 'asc' ? 'sorted-asc' : 'sorted-desc');
        th.setAttribute('aria-sort', sortDir === 'asc' ? 'ascending' : 'descending');
      }
    });
  }

  // What an IPv6 address's text says of its reach: fe80::/10, fc00::/7 or any other.
  function ipv6Kind(text) {
    const first = parseInt(String(text).split(':')[0] || '0', 16);
    if ((first & 0xffc0) === 0xfe80) return 'link-local';
    if ((first & 0xfe00) === 0xfc00) return 'unique local';
    return 'global';
  }

  // The muted second line of a row: each IPv6 address with its kind, a button that
  // copies it (a link-local one with the zone of the interface it was seen on). Its
  // name starts with what it shows, so that speech input finds it by its text.
  function ipv6Line(d) {
    const list = Array.isArray(d.ipv6) ? d.ipv6 : [];
    if (list.length === 0) return null;
    const items = list.map((ip) => {
      const kind = ipv6Kind(ip);
      const copied = kind === 'link-local' && d.interface ? ip + '%' + d.interface : ip;
      return el('li', null, el('button', {
        type: 'button', className: 'ipv6-address', 'data-action': 'copy-ipv6', 'data-copy': copied,
        'aria-label': ip + ' ' + kind + ', copy ' + copied,
      }, String(ip), ' ', el('span', { className: 'ipv6-kind' }, kind)));
    });
    return el('ul', { className: 'ipv6-line', 'aria-label': 'IPv6 addresses' }, items);
  }

  // Copies through the clipboard API where the page may use it, else through a selection.
  function copyText(text) {
    const bySelection = () => {
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      const ok = document.execCommand('copy');
      area.remove();
      return ok ? Promise.resolve() : Promise.reject(new Error('the clipboard refused'));
    };
    if (navigator.clipboard && navigator.clipboard.writeText) {
      return navigator.clipboard.writeText(text).catch(bySelection);
    }
    return bySelection();
  }

  function showList(list) {
    liveFound = null;  // the scan's own list replaces what it told on the way
    devices = list.filter(isLive);
    renderDevices(list);
    if (remembering) refreshMemory();
  }

  // Devices of the running scan ------------------------------------------------------

  // The list with what the running scan told: a device it found again replaces its row
  // (keeping what memory gave the row), one it found first is added.
  function withLive(list) {
    if (!liveFound || liveFound.size === 0) return list;
    const used = new Set();
    const merged = list.map((d) => {
      const found = liveFound.get(keyOf(d));
      if (!found) return d;
      used.add(keyOf(d));
      const kept = {};
      for (const key of ['label', 'firstSeen', 'lastSeen']) if (key in d && !(key in found)) kept[key] = d[key];
      // Until the scan ends, a row keeps its mark against the scan before.
      kept.isNew = !d.isGone && !!d.isNew;
      return Object.assign({}, found, kept);
    });
    for (const [key, found] of liveFound) if (!used.has(key)) merged.push(found);
    return merged;
  }

  // The shell hands the page its events in batches: the table is drawn once a batch, not
  // once an update (a large subnet's scan tells of each device several times).
  let liveRender = 0;
  function onScanDevice(record) {
    if (!record || typeof record !== 'object') return;
    if (!liveFound) liveFound = new Map();
    liveFound.set(keyOf(record), record);
    if (liveRender) return;
    liveRender = setTimeout(() => {
      liveRender = 0;
      if (liveFound) renderDevices(shownList);  // unless the scan's list came meanwhile
    }, 0);
  }

  // A scan that ended without a list (cancelled, failed): its rows go, the last list stays.
  function dropLive() {
    if (!liveFound) return;
    liveFound = null;
    if (shownList === null && !(remembering && showOffline)) {
      devicesBody.replaceChildren(initialRow.cloneNode(true));
      deviceCount.textContent = '';
      shownRecords = new Map();
      return;
    }
    renderDevices(shownList);
  }

  // Details of one device ----------------------------------------------------------

  const SOURCE_NAMES = { dns: 'DNS', mdns: 'mDNS', netbios: 'NetBIOS', 'dns-sd': 'DNS-SD', upnp: 'UPnP' };
  const PORT_NAMES = {
    21: 'ftp', 22: 'ssh', 23: 'telnet', 53: 'dns', 80: 'http', 135: 'msrpc', 139: 'netbios-ssn',
    443: 'https', 445: 'smb', 515: 'lpd', 548: 'afp', 554: 'rtsp', 631: 'ipp', 1400: 'sonos',
    3389: 'rdp', 5000: 'http', 5001: 'https', 5357: 'wsd', 5900: 'vnc', 7000: 'airplay',
    8008: 'http', 8009: 'cast', 8080: 'http', 8200: 'http', 8443: 'https', 9100: 'jetdirect',
    32400: 'plex', 49152: 'upnp', 62078: 'iphone-sync',
  };
  // Open ports that serve a web page, and the scheme it is served with.
  const WEB_PORTS = {
    80: 'http', 5000: 'http', 8000: 'http', 8008: 'http', 8080: 'http', 8081: 'http', 8200: 'http',
    8888: 'http', 443: 'https', 5001: 'https', 8443: 'https', 9443: 'https',
  };
  // Open ports whose service the user connects to with another program: its address.
  const CONNECT_PORTS = { 22: 'ssh', 445: 'smb', 3389: 'rdp', 5900: 'vnc' };

  function list(items) {
    return Array.isArray(items) ? items : [];
  }

  function ports(d) {
    return list(d.ports).filter((p) => Number.isInteger(p) && p > 0 && p < 65536);
  }

  // The device's web pages: http or https to its own address, the port written unless
  // it is the scheme's own.
  function webLinks(d) {
    if (!known(d.ip)) return [];
    return ports(d).filter((p) => WEB_PORTS[p]).map((p) => {
      const scheme = WEB_PORTS[p];
      const standard = (scheme === 'http' && p === 80) || (scheme === 'https' && p === 443);
      return scheme + '://' + d.ip + (standard ? '' : ':' + p) + '/';
    });
  }

  function connectAddresses(d) {
    if (!known(d.ip)) return [];
    return ports(d).filter((p) => CONNECT_PORTS[p]).map((p) => CONNECT_PORTS[p] + '://' + d.ip);
  }

  // A list of texts, or "-" when there is none.
  function textList(items, className) {
    if (items.length === 0) return ['-'];
    return [el('ul', { className: 'details-items' + (className ? ' ' + className : '') },
      items.map((item) => el('li', null, item)))];
  }

  function detailsTitleOf(d) {
    return known(d.friendlyName) || known(d.hostname) || known(d.ip) || known(d.mac) || 'Device';
  }

  // The panel's rows: a term and what it holds, every device text as text.
  function detailsRows(d) {
    const kind = kindOf(d);
    const names = list(d.names).filter((n) => n && typeof n === 'object').map((n) => [
      String(n.name ?? ''), ' ',
      el('span', { className: 'name-source' }, SOURCE_NAMES[n.source] || String(n.source ?? '')),
    ]);
    const rows = [
      ['IP address', [d.ip || '-', ipv6Line(d)]],
      ['MAC address', [d.mac || '-']],
      ['Hostname', [d.hostname || '-']],
      ['Names', textList(names, 'details-names')],
      ['Vendor', vendorCell(d)],
      ['Kind', [kindIcon(kind), KINDS[kind]]],
      ['Identified by', textList(list(d.identifiedBy).map(String), 'details-evidence')],
      ['Model', [d.model || '-']],
      ['Friendly name', [d.friendlyName || '-']],
      ['Services', textList(list(d.services).map(String), 'details-services')],
      ['Open ports', textList(ports(d).map((p) => (PORT_NAMES[p] ? p + ' ' + PORT_NAMES[p] : String(p))),
                              'details-ports')],
    ];
    const links = webLinks(d);
    if (links.length > 0) {
      rows.push(['Web pages', textList(links.map((url) => el('a', {
        className: 'device-link', href: url, 'data-action': 'open-link', 'data-url': url,
      }, url)), 'details-links')]);
    }
    const addresses = connectAddresses(d);
    if (addresses.length > 0) {
      rows.push(['Connect', textList(addresses.map((address) => [
        el('code', { className: 'service-address' }, address), ' ',
        el('button', { type: 'button', className: 'row-action', 'data-action': 'copy-address',
                       'data-copy': address, 'aria-label': 'Copy ' + address }, 'Copy'),
      ]), 'details-addresses')]);
    }
    return rows;
  }

  function fillDetails(d) {
    // Focus inside the panel stays on the same control across a refresh.
    const active = document.activeElement;
    const inside = active && detailsList.contains(active);
    const focusAction = inside ? active.dataset.action || '' : '';
    const focusWhat = inside ? active.dataset.url || active.dataset.copy || '' : '';
    detailsTitle.textContent = detailsTitleOf(d);
    detailsList.replaceChildren(...detailsRows(d).map(([term, value]) =>
      el('div', { className: 'details-row' }, el('dt', null, term), el('dd', null, value))));
    if (inside) {
      const again = [...detailsList.querySelectorAll('[data-action]')].find((c) =>
        c.dataset.action === focusAction && (c.dataset.url || c.dataset.copy || '') === focusWhat);
      (again || detailsClose).focus({ preventScroll: true });
    }
  }

  function openDetails(key) {
    const d = shownRecords.get(key);
    if (!d) return;
    detailsKey = key;
    fillDetails(d);
    detailsPanel.hidden = false;
    detailsClose.focus();
  }

  // The panel follows its device as the scan tells more of it.
  function refreshDetails() {
    if (!detailsKey) return;
    const d = shownRecords.get(detailsKey);
    if (d) fillDetails(d);
  }

  function closeDetails() {
    if (detailsPanel.hidden) return;
    const key = detailsKey;
    detailsPanel.hidden = true;
    detailsKey = '';
    const row = rowByKey(key) || devicesBody.querySelector('tr[data-key]');
    if (row) {
      tabKey = row.dataset.key;
      setTabRow(row);
      row.focus();
    }
  }

  function onDetailsAction(event) {
    const target = event.target.closest('[data-action]');
    if (!target) return;
    const action = target.dataset.action;
    if (action === 'close-details') {
      closeDetails();
    } else if (action === 'open-link') {
      // The window never leaves its page: the desktop's browser opens the device's page.
      event.preventDefault();
      const url = target.dataset.url;
      api()
        .OpenLink(url)
        .then(() => setStatus('Opened ' + url + ' in the browser', 'done'))
        .catch(showError);
    } else if (action === 'copy-address' || action === 'copy-ipv6') {
      const text = target.dataset.copy;
      copyText(text)
        .then(() => setStatus('Copied ' + text, 'done'))
        .catch((err) => setStatus('Could not copy ' + text + ': ' + err.message, 'idle'));
    }
  }

  // Rows: Enter opens a row's details; the arrow keys, Home and End move between rows.
  function onRowKey(event) {
    const row = event.target;
    if (!row.matches || !row.matches('tr[data-key]')) return;
    const rows = [...devicesBody.querySelectorAll('tr[data-key]')];
    const at = rows.indexOf(row);
    let next = -1;
    if (event.key === 'Enter') {
      event.preventDefault();
      openDetails(row.dataset.key);
      return;
    }
    if (event.key === 'ArrowDown') next = Math.min(rows.length - 1, at + 1);
    else if (event.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = rows.length - 1;
    else return;
    event.preventDefault();
    tabKey = rows[next].dataset.key;
    setTabRow(rows[next]);
    rows[next].focus();
  }

  // Escape closes the details wherever the focus is, unless something nearer took it
  // (the menu, a label being edited, the confirmation dialog).
  function onEscape(event) {
    if (event.key !== 'Escape' || event.defaultPrevented || detailsPanel.hidden) return;
    if (confirmDialog.open) return;
    event.preventDefault();
    closeDetails();
  }

  function initDetails() {
    devicesBody.addEventListener('keydown', onRowKey);
    detailsPanel.addEventListener('click', onDetailsAction);
    document.addEventListener('keydown', onEscape);
  }

  // Device memory on the page ------------------------------------------------------

  // The MAC address the memory of a row is kept under: a live row's own, or that of the
  // remembered device a gone or offline row stands for.
  function macOf(d) {
    if (d.memoryMAC) return d.memoryMAC;
    return d.mac && d.mac !== '-' ? d.mac : '';
  }

  function rememberedOf(mac) {
    return remembered.find((r) => r.mac === mac) || null;
  }

  // The list to show: each gone row joined to the remembered device last seen at its
  // address, then (with the switch on) the other remembered devices that are offline.
  function withMemory(list) {
    if (!remembering) return list;
    const live = new Set(list.filter(isLive).map((d) => d.mac));
    const offline = remembered.filter((r) => !live.has(r.mac));
    const used = new Set();
    const joined = list.map((d) => {
      if (!d.isGone) return d;
      const match = offline.find((r) => r.lastIP === d.ip && !used.has(r.mac));
      if (!match) return d;
      used.add(match.mac);
      return Object.assign({}, d, { memoryMAC: match.mac });
    });
    if (!showOffline) return joined;
    for (const r of offline) {
      if (used.has(r.mac)) continue;
      joined.push({
        ip: r.lastIP, mac: r.mac, hostname: r.hostname, vendor: r.vendor, interface: r.interface,
        kind: r.kind || 'unknown', model: r.model || '-',
        isNew: false, isGone: false, isOffline: true, label: r.label, lastSeen: r.lastSeen,
      });
    }
    return joined;
  }

  // The MAC of a row that memory holds: a record of a scan made while memory was on, or a
  // device it lists. Rows of scans from before memory was turned on get no controls.
  function rememberedMAC(d) {
    if (!remembering) return '';
    const mac = macOf(d);
    if (!mac) return '';
    return d.firstSeen || rememberedOf(mac) ? mac : '';
  }

  // What the user calls the device: its label, else its hostname, else its MAC.
  function nameOf(mac) {
    const r = rememberedOf(mac);
    if (r && r.label) return r.label;
    if (r && r.hostname) return r.hostname;
    return mac;
  }

  // The label beside the hostname, a button that opens it for editing.
  function labelButton(d) {
    const mac = rememberedMAC(d);
    if (!mac) return null;
    const r = rememberedOf(mac);
    const label = r ? r.label : d.label || '';
    const named = label ? label + ', label of ' + mac + ', edit' : 'Add label to ' + mac;
    return el('button', {
      type: 'button', className: 'label-edit' + (label ? '' : ' label-empty'), 'data-action': 'label',
      'data-mac': mac, 'data-label': label, 'aria-label': named,
    }, label || 'Add label');
  }

  // The watch toggle on every remembered row, and Wake on offline ones.
  function rowActions(d) {
    const mac = rememberedMAC(d);
    if (!mac) return [];
    const r = rememberedOf(mac);
    const watched = !!(r && r.watch);
    const actions = [' ', el('button', {
      type: 'button', className: 'row-action watch-toggle', 'data-action': 'watch', 'data-mac': mac,
      'aria-pressed': watched ? 'true' : 'false', 'aria-label': 'Watch ' + nameOf(mac),
    }, 'Watch')];
    if ((d.isOffline || d.isGone) && r && r.interface) {
      actions.push(' ', el('button', {
        type: 'button', className: 'row-action wake', 'data-action': 'wake', 'data-mac': mac,
        'aria-label': 'Wake ' + nameOf(mac),
      }, 'Wake'));
    }
    return actions;
  }

  function showMemoryState() {
    menuRemember.setAttribute('aria-checked', remembering ? 'true' : 'false');
    offlineLabel.classList.toggle('hidden', !remembering);
    for (const item of [menuExportInventory, menuImportInventory]) {
      item.setAttribute('aria-disabled', remembering ? 'false' : 'true');
    }
    menuForget.setAttribute('aria-disabled', remembering && currentMAC ? 'false' : 'true');
  }

  // Renders the last list again; before the first one, only offline rows may show.
  function renderAgain() {
    if (shownList !== null || (remembering && showOffline)) renderDevices(shownList);
  }

  // Reads the remembered devices again and shows them.
  function refreshMemory() {
    if (!remembering) {
      remembered = [];
      renderAgain();
      return Promise.resolve();
    }
    return api()
      .GetRememberedDevices()
      .then((list) => {
        remembered = list || [];
        if (currentMAC && !rememberedOf(currentMAC)) currentMAC = '';
        showMemoryState();
        renderAgain();
      })
      .catch((err) => setStatus('Error: ' + String(err), 'idle'));
  }

  function showError(err) {
    setStatus('Error: ' + String(err), 'idle');
  }

  // Asks before something is deleted; resolves true when the user agrees.
  function confirmAction(title, text, okText) {
    document.getElementById('confirm-title').textContent = title;
    document.getElementById('confirm-text').textContent = text;
    const ok = document.getElementById('confirm-ok');
    ok.textContent = okText;
    return new Promise((resolve) => {
      const onClose = () => {
        confirmDialog.removeEventListener('close', onClose);
        resolve(confirmDialog.returnValue === 'ok');
      };
      confirmDialog.returnValue = '';
      confirmDialog.addEventListener('close', onClose);
      confirmDialog.showModal();
      document.getElementById('confirm-cancel').focus();
    });
  }

  // The app menu closes on a pick, as its other entries do.
  function closeMenu() {
    const menu = document.getElementById('app-menu');
    menu.hidden = true;
    document.getElementById('btn-menu').setAttribute('aria-expanded', 'false');
  }

  function onRememberToggle() {
    closeMenu();
    if (!remembering) {
      api()
        .SetRemembering(true)
        .then(() => {
          remembering = true;
          showMemoryState();
          setStatus('Remembering devices', 'done');
          return refreshMemory();
        })
        .catch(showError);
      return;
    }
    confirmAction('Stop remembering devices?',
      'Every remembered device is deleted from this computer: labels, watched devices and when each was seen.',
      'Stop and delete')
      .then((agreed) => {
        document.getElementById('btn-menu').focus();
        if (!agreed) return null;
        return api()
          .SetRemembering(false)
          .then(() => {
            remembering = false;
            remembered = [];
            currentMAC = '';
            showMemoryState();
            setStatus('Devices are no longer remembered', 'done');
            renderAgain();
          });
      })
      .catch(showError);
  }

  function onForget() {
    if (menuForget.getAttribute('aria-disabled') === 'true') return;
    closeMenu();
    const mac = currentMAC;
    confirmAction('Forget this device?',
      'Forget ' + nameOf(mac) + ' (' + mac + ')? Its label and history are deleted; a later scan finds it new.',
      'Forget')
      .then((agreed) => {
        if (!agreed) return null;
        return api()
          .ForgetDevice(mac)
          .then(() => {
            currentMAC = '';
            setStatus('Forgot ' + mac, 'done');
            return refreshMemory();
          });
      })
      .catch(showError);
  }

  function onExportInventory() {
    if (menuExportInventory.getAttribute('aria-disabled') === 'true') return;
    closeMenu();
    api()
      .GetRememberedDevices()
      .then((list) => {
        downloadFile('bvx-inventory.json', 'application/json', JSON.stringify(list || [], null, 2));
      })
      .catch(showError);
  }

  function onImportInventory() {
    if (menuImportInventory.getAttribute('aria-disabled') === 'true') return;
    closeMenu();
    importFile.value = '';
    importFile.click();
  }

  function importText(text) {
    let list;
    try {
      list = JSON.parse(text);
    } catch (e) {
      showError('the file is not JSON: ' + e.message);
      return Promise.resolve();
    }
    return api()
      .ImportDevices(list)
      .then((added) => {
        setStatus('Imported ' + added + ' new devices', 'done');
        return refreshMemory();
      })
      .catch(showError);
  }

  function onImportFile() {
    const file = importFile.files && importFile.files[0];
    if (!file) return;
    file.text().then(importText, showError);
  }

  // A label opens as a text field in its place: Enter or leaving it saves, Escape keeps
  // the old one. Renders that arrive meanwhile wait for it to close.
  function editLabel(button) {
    const mac = button.dataset.mac;
    const old = button.dataset.label || '';
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'label-input';
    input.value = old;
    input.maxLength = 64;
    input.setAttribute('aria-label', 'Label of ' + mac);
    editing = true;
    button.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const refocus = () => {
      const again = devicesBody.querySelector('button.label-edit[data-mac="' + CSS.escape(mac) + '"]');
      if (again) again.focus();
    };
    const finish = (save) => {
      if (done) return;
      done = true;
      editing = false;
      const text = input.value.trim();
      if (!save || text === old) {
        renderDevices(shownList);
        refocus();
        return;
      }
      api()
        .SetLabel(mac, text)
        .then(refreshMemory)
        .then(refocus)
        .catch((err) => {
          showError(err);
          renderDevices(shownList);
        });
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
  }

  function onRowAction(event) {
    const row = event.target.closest('tr[data-mac]');
    if (row) {
      currentMAC = row.dataset.mac;
      showMemoryState();
    }
    const button = event.target.closest('button[data-action]');
    if (!button) {
      // A click on the row itself, not on one of its controls, opens its details.
      const keyed = event.target.closest('tr[data-key]');
      if (keyed && !event.target.closest('button, input, a')) {
        tabKey = keyed.dataset.key;
        setTabRow(keyed);
        openDetails(keyed.dataset.key);
      }
      return;
    }
    const mac = button.dataset.mac;
    if (button.dataset.action === 'copy-ipv6') {
      const text = button.dataset.copy;
      copyText(text)
        .then(() => setStatus('Copied ' + text, 'done'))
        .catch((err) => setStatus('Could not copy ' + text + ': ' + err.message, 'idle'));
      return;
    }
    if (button.dataset.action === 'label') {
      editLabel(button);
    } else if (button.dataset.action === 'watch') {
      const on = button.getAttribute('aria-pressed') !== 'true';
      api()
        .SetWatch(mac, on)
        .then(refreshMemory)
        .then(() => {
          const again = devicesBody.querySelector('button.watch-toggle[data-mac="' + CSS.escape(mac) + '"]');
          if (again) again.focus();
        })
        .catch(showError);
    } else if (button.dataset.action === 'wake') {
      api()
        .WakeDevice(mac)
        .then(() => setStatus('Wake-on-LAN packet sent to ' + nameOf(mac), 'done'))
        .catch(showError);
    }
  }

  function onRowFocus(event) {
    const keyed = event.target.closest('tr[data-key]');
    if (keyed && keyed.dataset.key !== tabKey) {
      tabKey = keyed.dataset.key;
      setTabRow(keyed);
    }
    const row = event.target.closest('tr[data-mac]');
    if (!row) return;
    currentMAC = row.dataset.mac;
    showMemoryState();
  }

  function initMemory() {
    devicesBody.addEventListener('click', onRowAction);
    devicesBody.addEventListener('focusin', onRowFocus);
    menuRemember.addEventListener('click', onRememberToggle);
    menuForget.addEventListener('click', onForget);
    menuExportInventory.addEventListener('click', onExportInventory);
    menuImportInventory.addEventListener('click', onImportInventory);
    importFile.addEventListener('change', onImportFile);
    offlineSwitch.addEventListener('change', () => {
      showOffline = offlineSwitch.checked;
      renderAgain();
    });
    document.getElementById('confirm-cancel').addEventListener('click', () => confirmDialog.close('cancel'));
    document.getElementById('confirm-ok').addEventListener('click', () => confirmDialog.close('ok'));
    showMemoryState();
    // A service without device memory leaves its controls off.
    if (typeof api().IsRemembering !== 'function') return Promise.resolve();
    return api()
      .IsRemembering()
      .then((on) => {
        remembering = !!on;
        showMemoryState();
        return refreshMemory();
      })
      .catch(() => {});
  }

  function populateInterfaces(list) {
    while (nicSelect.options.length > 0) nicSelect.remove(0);
    if (!list || list.length === 0) {
      const opt = document.createElement('option');
      opt.value = '';
      opt.textContent = 'No interfaces found';
      nicSelect.appendChild(opt);
      return;
    }
    for (const nic of list) {
      const opt = document.createElement('option');
      opt.value = nic.name;
      opt.textContent =
        nic.name + ' (' + (nic.isWireless ? 'WLAN' : 'ETH') + ') - ' + nic.ip;
      nicSelect.appendChild(opt);
    }
    nicSelect.selectedIndex = 0;
    onNICChange();
    btnScan.disabled = false;
    btnContinuous.disabled = false;
  }

  function onNICChange() {
    const name = nicSelect.value;
    api()
      .GetInterfaces()
      .then((list) => {
        const nic = (list || []).find((n) => n.name === name);
        if (!nic) return;
        const prefixes = Array.isArray(nic.ipv6Prefixes) ? nic.ipv6Prefixes : [];
        nicInfo.textContent =
          nic.cidr + ' | ' + nic.hostCount + ' hosts | MAC: ' + nic.mac +
          (prefixes.length > 0 ? ' | IPv6: ' + prefixes.join(', ') : '');
      })
      .catch(() => {});
  }

  function interfacesListed() {
    return nicSelect.value !== '';
  }

  // The bar shows how much of the subnet the running scan has swept.
  function showProgress(done, total) {
    const percent = total > 0 ? Math.min(100, Math.floor((done * 100) / total)) : 0;
    progressBar.style.width = percent + '%';
    progressEl.setAttribute('aria-valuenow', String(percent));
    progressEl.classList.remove('hidden');
  }

  function hideProgress() {
    progressEl.classList.add('hidden');
    progressBar.style.width = '0';
    progressEl.setAttribute('aria-valuenow', '0');
  }

  function isCancelled(err) {
    return String(err).indexOf('scan cancelled') !== -1;
  }

  function onScan() {
    if (scanning) return;
    scanning = true;
    setStatus('Scanning...', 'scanning');
    btnScan.disabled = true;
    // The Stop button also cancels a single scan.
    btnContinuous.classList.add('hidden');
    btnStop.classList.remove('hidden');

    let ok = false;
    api()
      .ScanNetwork(nicSelect.value)
      .then((result) => {
        ok = true;
        if (result !== null && result !== undefined) showList(result);
      })
      .catch((err) => {
        dropLive();
        if (isCancelled(err)) {
          setStatus('Scan cancelled', 'idle');
        } else {
          setStatus('Error: ' + String(err), 'idle');
        }
      })
      .finally(() => {
        scanning = false;
        btnScan.disabled = false;
        hideProgress();
        if (!continuous) {
          btnStop.classList.add('hidden');
          btnContinuous.classList.remove('hidden');
        }
        if (ok && !continuous) {
          setStatus(scanWarning ? 'Warning: ' + scanWarning : 'Scan complete', 'done');
        }
      });
  }

  function readInterval() {
    const n = parseInt(intervalSelect.value, 10);
    return Number.isNaN(n) || n === 0 ? 30 : n;
  }

  function onContinuousToggle() {
    if (continuous) {
      onStop();
      return;
    }
    continuous = true;
    const interval = readInterval();
    api()
      .StartContinuousScan(nicSelect.value, interval)
      .catch(() => {});
    btnContinuous.classList.add('hidden');
    btnStop.classList.remove('hidden');
    nicSelect.disabled = true;
    intervalSelect.disabled = true;
    setStatus('Continuous scanning', 'continuous');
  }

  function showStopped() {
    continuous = false;
    btnContinuous.classList.remove('hidden');
    btnStop.classList.add('hidden');
    nicSelect.disabled = false;
    intervalSelect.disabled = false;
    // A run stopped between ticks sends no further "scan:complete", so the
    // single-scan button is given back here.
    if (interfacesListed() && !scanning) btnScan.disabled = false;
    setStatus('Stopped', 'done');
  }

  function onStop() {
    if (scanning && !continuous) {
      api()
        .CancelScan()
        .catch(() => {});
      return;
    }
    api()
      .StopContinuousScan()
      .catch(() => {});
    showStopped();
  }

  function onScanStarted(data) {
    liveFound = null;
    setStatus('Scanning ' + (data ? data.hosts : 0) + ' hosts...', 'scanning');
    btnScan.disabled = true;
  }

  function onScanProgress(data) {
    if (!data) return;
    showProgress(data.done, data.total);
  }

  function onScanComplete(data) {
    hideProgress();
    if (!data) return;
    scanCount.textContent = 'Scan #' + data.scanCount;
    // A scan that found nothing answers null; its count of 0 is what says the
    // previous rows are no longer there.
    if (data.count === 0) showList([]);
    // Device memory could not keep this scan as it should; the scan itself stands.
    scanWarning = data.warning || '';
    if (!continuous) {
      setStatus(data.count + ' devices found', 'done');
      btnScan.disabled = false;
    }
    if (scanWarning) setStatus('Warning: ' + scanWarning, continuous ? 'continuous' : 'done');
  }

  function onScanResults(list) {
    if (list !== null && list !== undefined) showList(list);
  }

  function onScanStopped() {
    dropLive();
    showStopped();
  }

  // A continuous run's tick that failed: the list stays as the last tick left it, and
  // the run tries again at its next tick.
  function onScanError(data) {
    hideProgress();
    dropLive();
    if (!data) return;
    setStatus('Error: ' + String(data.error), 'idle');
  }

  function sortBy(col) {
    if (col === sortCol) {
      sortDir = sortDir === 'asc' ? 'desc' : 'asc';
    } else {
      sortCol = col;
      sortDir = 'asc';
    }
    renderDevices(devices);
  }

  function downloadFile(name, type, content) {
    const blob = new Blob([content], { type: type });
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    URL.revokeObjectURL(url);
  }

  // C1 controls act on terminals, bidirectional controls reorder the text around them:
  // the JSON export writes them as escapes, as bvx-scan --json does.
  const HIDDEN_CONTROLS = /[\u0080-\u009f\u202a-\u202e\u2066-\u2069]/g;

  function exportJSON() {
    const text = JSON.stringify(devices, null, 2).replace(
      HIDDEN_CONTROLS, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
    downloadFile('bvx-scan.json', 'application/json', text);
  }

  // A spreadsheet takes a cell starting with one of =+-@, tab or carriage return for a
  // formula: such values get a ' in front, but for the lone placeholder "-".
  function csvField(value) {
    let text = value === undefined || value === null ? '' : String(value);
    if (text !== '-' && /^[=+\-@\t\r]/.test(text)) text = "'" + text;
    return '"' + text.replace(/"/g, '""') + '"';
  }

  function exportCSV() {
    const lines = devices.map((d) =>
      [d.ip, d.mac, d.hostname, d.vendor].map(csvField).join(',')
    );
    downloadFile('bvx-scan.csv', 'text/csv', 'IP,MAC,Hostname,Vendor\n' + lines.join('\n'));
  }

  // Keyboard shortcuts press the button they stand for, so they follow its rules: a
  // disabled or hidden button does nothing. Ctrl+Shift+R presses whichever of Start
  // Continuous and Stop is shown; Ctrl+E exports JSON.
  function shortcutTarget(event) {
    if (!event.ctrlKey || event.altKey || event.metaKey) return null;
    const key = String(event.key || '').toLowerCase();
    if (key === 'r' && !event.shiftKey) return btnScan;
    if (key === 'r' && event.shiftKey) return continuous ? btnStop : btnContinuous;
    if (key === 'e' && !event.shiftKey) return btnExportJSON;
    return null;
  }

  function onShortcut(event) {
    const button = shortcutTarget(event);
    if (!button) return;
    event.preventDefault();
    // A held key repeats; one press is one action (a repeated Ctrl+Shift+R would start and stop).
    if (event.repeat) return;
    if (!button.disabled && !button.classList.contains('hidden')) button.click();
  }

  function init() {
    api()
      .GetInterfaces()
      .then(populateInterfaces, (err) => {
        setStatus('Error: ' + String(err), 'idle');
      })
      .catch(() => {})
      .then(() => {
        nicSelect.addEventListener('change', onNICChange);
        btnScan.addEventListener('click', onScan);
        btnContinuous.addEventListener('click', onContinuousToggle);
        btnStop.addEventListener('click', onStop);
        btnExportJSON.addEventListener('click', exportJSON);
        btnExportCSV.addEventListener('click', exportCSV);
        document.querySelectorAll('th.sortable').forEach((th) => {
          th.addEventListener('click', () => sortBy(th.dataset.col));
        });
        document.addEventListener('keydown', onShortcut);
        window.bvx.on('scan:started', onScanStarted);
        window.bvx.on('scan:complete', onScanComplete);
        window.bvx.on('scan:results', onScanResults);
        window.bvx.on('scan:stopped', onScanStopped);
        window.bvx.on('scan:progress', onScanProgress);
        window.bvx.on('scan:error', onScanError);
        window.bvx.on('scan:device', onScanDevice);
        initDetails();
        return initMemory();
      });
  }

  document.addEventListener('DOMContentLoaded', init);
})();
