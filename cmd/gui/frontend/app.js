(function () {
  'use strict';

  // Page state.
  let devices = [];
  let sortCol = 'ip';
  let sortDir = 'asc';
  let scanning = false;
  let continuous = false;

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
    return !d.isGone;
  }

  function compareDevices(a, b) {
    if (a.isGone && !b.isGone) return 1;
    if (!a.isGone && b.isGone) return -1;
    let va = a[sortCol] || '';
    let vb = b[sortCol] || '';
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
    if (!list || list.length === 0) {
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
      if (d.isGone) {
        rowClass = ' class="device-gone"';
        badge = '<span class="badge badge-gone">gone</span>';
      } else if (d.isNew) {
        rowClass = ' class="device-new"';
        badge = '<span class="badge badge-new">new</span>';
      }
      html +=
        '<tr' + rowClass + '>' +
        '<td>' + esc(d.ip) + '</td>' +
        '<td>' + esc(d.mac || '-') + '</td>' +
        textCell(d.hostname || '-', esc(d.hostname || '-')) +
        textCell(showsRandomized(d) ? 'Randomized MAC' : d.vendor || '-', vendorCell(d)) +
        '<td>' + badge + '</td>' +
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

  function showList(list) {
    devices = list.filter(isLive);
    renderDevices(list);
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
        nicInfo.textContent =
          nic.cidr + ' | ' + nic.hostCount + ' hosts | MAC: ' + nic.mac;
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
        if (ok && !continuous) setStatus('Scan complete', 'done');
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
    if (!continuous) {
      setStatus(data.count + ' devices found', 'done');
      btnScan.disabled = false;
    }
  }

  function onScanResults(list) {
    if (list !== null && list !== undefined) showList(list);
  }

  function onScanStopped() {
    showStopped();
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
      });
  }

  document.addEventListener('DOMContentLoaded', init);
})();
