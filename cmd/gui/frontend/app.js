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

  function api() {
    return window.bvx.backend.App;
  }

  function setStatus(text, state) {
    statusEl.textContent = text;
    statusEl.className = 'status ' + state;
  }

  // Escapes quotes too, so a value can never leave an attribute either.
  function esc(value) {
    if (value === undefined || value === null) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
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
    if (showsRandomized(d)) return '<span class="vendor-randomized">Randomized MAC</span>';
    return esc(d.vendor || '-');
  }

  // A name or vendor cell: cut with an ellipsis when it is too long for its column, the
  // whole text on hover.
  function textCell(text, html) {
    return '<td class="text-cell" title="' + esc(text) + '">' + html + '</td>';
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
    let va = a[sortCol] || '';
    let vb = b[sortCol] || '';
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

  function renderDevices(list) {
    shownList = list;
    if (editing) return;  // the edit renders shownList when it ends
    list = withMemory(list || []);
    if (list.length === 0) {
      devicesBody.innerHTML =
        '<tr class="empty-row"><td colspan="5">No devices found.</td></tr>';
      deviceCount.textContent = '';
      return;
    }

    deviceCount.textContent = '(' + list.filter(isLive).length + ')';

    // Array.prototype.sort is stable, so equal records keep their order.
    const sorted = list.slice().sort(compareDevices);
    let html = '';
    for (const d of sorted) {
      let rowClass = '';
      let badge = '<span class="badge badge-online">online</span>';
      if (d.isOffline) {
        rowClass = ' class="device-offline"';
        badge = '<span class="badge badge-offline">offline</span> <span class="last-seen">last seen ' +
          esc(d.lastSeen) + '</span>';
      } else if (d.isGone) {
        rowClass = ' class="device-gone"';
        badge = '<span class="badge badge-gone">gone</span>';
      } else if (d.isNew) {
        rowClass = ' class="device-new"';
        badge = '<span class="badge badge-new">new</span>';
      }
      html +=
        '<tr' + rowClass + rowMAC(d) + '>' +
        '<td>' + esc(d.ip) + ipv6Line(d) + '</td>' +
        '<td>' + esc(d.mac || '-') + '</td>' +
        textCell(d.hostname || '-', esc(d.hostname || '-') + labelButton(d)) +
        textCell(showsRandomized(d) ? 'Randomized MAC' : d.vendor || '-', vendorCell(d)) +
        '<td>' + badge + rowActions(d) + '</td>' +
        '</tr>';
    }
    devicesBody.innerHTML = html;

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
    if (list.length === 0) return '';
    const items = list.map((ip) => {
      const kind = ipv6Kind(ip);
      const copied = kind === 'link-local' && d.interface ? ip + '%' + d.interface : ip;
      return '<li><button type="button" class="ipv6-address" data-action="copy-ipv6" data-copy="' +
        esc(copied) + '" aria-label="' + esc(ip + ' ' + kind + ', copy ' + copied) + '">' +
        esc(ip) + ' <span class="ipv6-kind">' + esc(kind) + '</span></button></li>';
    });
    return '<ul class="ipv6-line" aria-label="IPv6 addresses">' + items.join('') + '</ul>';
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
    devices = list.filter(isLive);
    renderDevices(list);
    if (remembering) refreshMemory();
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

  function rowMAC(d) {
    const mac = rememberedMAC(d);
    return mac ? ' data-mac="' + esc(mac) + '"' : '';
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
    if (!mac) return '';
    const r = rememberedOf(mac);
    const label = r ? r.label : d.label || '';
    const named = label ? label + ', label of ' + mac + ', edit' : 'Add label to ' + mac;
    return ' <button type="button" class="label-edit' + (label ? '' : ' label-empty') +
      '" data-action="label" data-mac="' + esc(mac) + '" data-label="' + esc(label) +
      '" aria-label="' + esc(named) + '">' + esc(label || 'Add label') + '</button>';
  }

  // The watch toggle on every remembered row, and Wake on offline ones.
  function rowActions(d) {
    const mac = rememberedMAC(d);
    if (!mac) return '';
    const r = rememberedOf(mac);
    const watched = !!(r && r.watch);
    let html = ' <button type="button" class="row-action watch-toggle" data-action="watch" data-mac="' +
      esc(mac) + '" aria-pressed="' + (watched ? 'true' : 'false') + '" aria-label="Watch ' +
      esc(nameOf(mac)) + '">Watch</button>';
    if ((d.isOffline || d.isGone) && r && r.interface) {
      html += ' <button type="button" class="row-action wake" data-action="wake" data-mac="' +
        esc(mac) + '" aria-label="Wake ' + esc(nameOf(mac)) + '">Wake</button>';
    }
    return html;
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
    if (!button) return;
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
    showStopped();
  }

  // A continuous run's tick that failed: the list stays as the last tick left it, and
  // the run tries again at its next tick.
  function onScanError(data) {
    hideProgress();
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
        return initMemory();
      });
  }

  document.addEventListener('DOMContentLoaded', init);
})();
