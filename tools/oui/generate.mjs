// Converts the MA-L assignments of the pinned npm package oui-data into the table the
// scanner embeds: "XX:XX:XX<TAB>vendor<LF>" per assignment, in the package's order.
//   cd tools/oui && npm ci && node generate.mjs   (writes ../../oui/oui_table.txt)
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
// The package exports only its main entry; its data file sits beside it.
const source = readFileSync(path.join(path.dirname(require.resolve('oui-data')), 'index.json'), 'utf8');

// JSON.parse would move integer-like keys ("100000") to the front; read the pairs in
// file order instead.
const pair = /"((?:[^"\\]|\\.)*)"\s*:\s*"((?:[^"\\]|\\.)*)"/g;
const lines = [];
for (const [, rawKey, rawValue] of source.matchAll(pair)) {
  const key = JSON.parse(`"${rawKey}"`);
  if (!/^[0-9A-Fa-f]{6}$/.test(key)) continue;  // MA-M and MA-S blocks have longer keys
  const vendor = JSON.parse(`"${rawValue}"`).split('\n')[0].replace(/\t/g, ' ').trim();
  if (vendor === '') continue;
  const k = key.toUpperCase();
  lines.push(`${k.slice(0, 2)}:${k.slice(2, 4)}:${k.slice(4, 6)}\t${vendor}\n`);
}
const out = path.join(here, '..', '..', 'oui', 'oui_table.txt');
writeFileSync(out, lines.join(''));
console.log(`wrote ${lines.length} lines to ${path.relative(process.cwd(), out)}`);
