// Writes the vendor table the scanner embeds (../../oui/oui_table.txt) from two packages:
//   MA-L (24-bit), MA-M (28-bit), MA-S (36-bit): the pinned npm package oui-data;
//   IAB (36-bit): the IEEE's iab.csv from Debian's ieee-data (/usr/share/ieee-data).
// oui-data's 28- and 36-bit assignments are used only after checking them against the
// IEEE's own mam.csv and oui36.csv from ieee-data: every assignment there must be in
// oui-data and nearly all names must agree (the rest are owners renamed since). A name
// that is only digits or the registration authority itself says nothing about the
// device: the IEEE file's name stands in for it, or the entry is left out so the lookup
// falls back to the 24-bit block.
//   apt-get install ieee-data
//   cd tools/oui && npm ci && node generate.mjs
// Output: "#" header lines naming each source, its version and date, then one
// "HEX-PREFIX/BITS<TAB>organization<LF>" line per assignment, sorted by prefix.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const ieeeDir = process.env.IEEE_DATA_DIR || '/usr/share/ieee-data';
// Share of names in both sources that must agree; below it the sources are too far apart.
const kMinAgreement = 0.9;

function fail(message) {
  console.error(`generate.mjs: ${message}`);
  process.exit(1);
}

function day(date) {
  return date.toISOString().slice(0, 10);
}

// --- oui-data ----------------------------------------------------------------------------
// The package exports only its main entry; its data file and manifest sit beside it.
const ouiDataDir = path.dirname(require.resolve('oui-data'));
const ouiDataVersion = JSON.parse(readFileSync(path.join(ouiDataDir, 'package.json'), 'utf8')).version;
let ouiDataDate;
try {
  const time = execFileSync('npm', ['view', `oui-data@${ouiDataVersion}`, 'time', '--json'],
                            { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  ouiDataDate = day(new Date(JSON.parse(time)[ouiDataVersion]));
} catch (e) {
  fail(`reading the publication date of oui-data ${ouiDataVersion} from the npm registry: ${e.message}`);
}

// JSON.parse would move integer-like keys ("100000") to the front; read the pairs in
// file order instead.
const ouiData = new Map();  // upper-case hex key -> first line of the value
{
  const source = readFileSync(path.join(ouiDataDir, 'index.json'), 'utf8');
  const pair = /"((?:[^"\\]|\\.)*)"\s*:\s*"((?:[^"\\]|\\.)*)"/g;
  for (const [, rawKey, rawValue] of source.matchAll(pair)) {
    const key = JSON.parse(`"${rawKey}"`).toUpperCase();
    if (!/^(?:[0-9A-F]{6}|[0-9A-F]{7}|[0-9A-F]{9})$/.test(key)) continue;
    ouiData.set(key, JSON.parse(`"${rawValue}"`).split('\n')[0].replace(/\t/g, ' ').trim());
  }
}

// --- ieee-data ---------------------------------------------------------------------------
function parseCSV(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c === '"') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else if (c !== '\r') {
      field += c;
    }
  }
  if (field !== '' || row.length > 0) rows.push([...row, field]);
  return rows;
}

let ieeeDataVersion;
try {
  ieeeDataVersion = execFileSync('dpkg-query', ['-W', '-f', '${Version}', 'ieee-data'],
                                 { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
} catch {
  fail('ieee-data is not installed (apt-get install ieee-data)');
}
// The package records when it fetched the IEEE's files; the files' own time otherwise.
const lastUpdate = path.join(ieeeDir, '.lastupdate');
const ieeeDataDate = existsSync(lastUpdate)
  ? day(new Date(Number(readFileSync(lastUpdate, 'utf8').trim()) * 1000))
  : day(statSync(path.join(ieeeDir, 'iab.csv')).mtime);

// Assignments of one IEEE file: upper-case hex key -> organization name.
function readIEEE(file, registry, digits) {
  const rows = parseCSV(readFileSync(path.join(ieeeDir, file), 'utf8'));
  const header = rows.shift() || [];
  if (header[0] !== 'Registry' || header[1] !== 'Assignment' || header[2] !== 'Organization Name') {
    fail(`${file}: unexpected header ${JSON.stringify(header)}`);
  }
  const out = new Map();
  for (const row of rows) {
    if (row.length < 3 || row[0] === '') continue;
    const key = row[1].toUpperCase();
    if (row[0] !== registry || key.length !== digits || !/^[0-9A-F]+$/.test(key)) {
      fail(`${file}: unexpected row ${JSON.stringify(row.slice(0, 3))}`);
    }
    out.set(key, row[2].replace(/\s+/g, ' ').trim());
  }
  return out;
}

const mam = readIEEE('mam.csv', 'MA-M', 7);
const oui36 = readIEEE('oui36.csv', 'MA-S', 9);
const iab = readIEEE('iab.csv', 'IAB', 9);

// --- merge -------------------------------------------------------------------------------
const uninformative = (name) => name === '' || /^\d+$/.test(name) || /^IEEE Registration Authority$/i.test(name);
// Spelling differences that do not make another owner.
const comparable = (name) => name.replace(/["'.,]/g, '').replace(/\s+/g, ' ').trim().toLowerCase();

const entries = new Map();  // "HEX/BITS" -> name
const stats = {};

for (const [key, name] of ouiData) {
  if (key.length === 6 && name !== '') entries.set(`${key}/24`, name);
}

// oui-data's assignments of one width, checked against the IEEE file of that width.
function addChecked(label, digits, ieee, ieeeFile) {
  let missing = 0;
  let agree = 0;
  let inBoth = 0;
  for (const [key, name] of ieee) {
    if (!ouiData.has(key)) {
      missing++;
      continue;
    }
    const ours = ouiData.get(key);
    if (uninformative(ours) || uninformative(name)) continue;
    inBoth++;
    if (comparable(ours) === comparable(name)) agree++;
  }
  if (missing > 0) fail(`${label}: ${missing} assignments of ${ieeeFile} are missing from oui-data`);
  if (agree < kMinAgreement * inBoth) {
    fail(`${label}: oui-data agrees with ${ieeeFile} on only ${agree} of ${inBoth} names`);
  }
  let count = 0;
  for (const [key, ours] of ouiData) {
    if (key.length !== digits) continue;
    const name = uninformative(ours) ? ieee.get(key) || '' : ours;
    if (uninformative(name)) continue;
    entries.set(`${key}/${digits * 4}`, name);
    count++;
  }
  stats[label] = `${count} assignments; all ${ieee.size} of ${ieeeFile} present, ` +
                 `${agree} of ${inBoth} names alike`;
}

addChecked('MA-M', 7, mam, 'mam.csv');
addChecked('MA-S', 9, oui36, 'oui36.csv');

let iabCount = 0;
for (const [key, name] of iab) {
  if (uninformative(name)) continue;
  if (!entries.has(`${key}/36`)) iabCount++;
  entries.set(`${key}/36`, name);
}
stats.IAB = `${iabCount} assignments`;

// --- write -------------------------------------------------------------------------------
const order = (k) => {
  const [hex, bits] = k.split('/');
  return parseInt(hex, 16) * 2 ** (36 - Number(bits)) * 64 + Number(bits);
};
const keys = [...entries.keys()].sort((a, b) => order(a) - order(b));
const ouiDataSource = `npm oui-data ${ouiDataVersion} (${ouiDataDate})`;
const ieeeSource = (file) => `Debian ieee-data ${ieeeDataVersion} ${file} (${ieeeDataDate})`;
const header = [
  '# Vendor table of BVX IP Scanner, written by tools/oui/generate.mjs: do not edit.',
  '# One IEEE assignment a line: HEX-PREFIX/BITS<TAB>organization. Lookups prefer the',
  '# longest prefix: 36 bits (MA-S, IAB), then 28 (MA-M), then 24 (MA-L).',
  `# source MA-L: ${ouiDataSource}`,
  `# source MA-M: ${ouiDataSource}, checked against ${ieeeSource('mam.csv')}: ${stats['MA-M']}`,
  `# source MA-S: ${ouiDataSource}, checked against ${ieeeSource('oui36.csv')}: ${stats['MA-S']}`,
  `# source IAB: ${ieeeSource('iab.csv')}: ${stats.IAB}`,
];
const out = path.join(here, '..', '..', 'oui', 'oui_table.txt');
writeFileSync(out, header.map((l) => l + '\n').join('') + keys.map((k) => `${k}\t${entries.get(k)}\n`).join(''));
console.log(`wrote ${keys.length} assignments to ${path.relative(process.cwd(), out)}`);
