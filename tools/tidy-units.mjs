// Runs clang-tidy over C++ units in groups: units compiled with the same flags are checked
// together, as one translation unit that includes each of them, so the headers they share
// (the standard library, GoogleTest, JSON) are parsed and matched once per group instead of
// once per unit: about a third of the processor time of checking unit by unit.
//
// A group can fail to compile where its units compile alone: two units define the same
// name in anonymous namespaces, say. A group that reports a compile error is split in two
// and each half checked again, down to single units, so a unit's own findings and errors
// are always reported. At most one program (a unit that defines main or a fuzz entry) goes
// in a group.
//
// usage: node tools/tidy-units.mjs BUILD_DIR UNIT...
//   BUILD_DIR: a configured tree (its compile_commands.json, which may name CMake's unity
//   files); the groups are written under it. Units the tree does not compile are skipped.
//   Environment: CLANG_TIDY (default clang-tidy-22), TIDY_GROUP_SIZE (default 8), and
//   TIDY_VERBOSE=1 to print each run's time and why a group was split.
// Prints each finding and exits 1 when there is one; the root .clang-tidy holds the checks.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [tree, ...unitArgs] = process.argv.slice(2);
if (!tree || unitArgs.length === 0) {
  console.error('usage: node tools/tidy-units.mjs BUILD_DIR UNIT...');
  process.exit(2);
}
const tidy = process.env.CLANG_TIDY ?? 'clang-tidy-22';
const groupSize = Number(process.env.TIDY_GROUP_SIZE ?? 8);
const jobs = os.availableParallelism();
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const groupDir = path.resolve(tree, 'tidy-groups');

// The group files get a copy of the root .clang-tidy beside them. Diagnostics in the included
// units count as the group's own: its header filter, widened from headers to units, is given
// on the command line (clang-tidy 19 ignored a widened filter in the file; 22 reads either).
const config = fs.readFileSync(path.join(root, '.clang-tidy'), 'utf8');
const headerFilter = /^HeaderFilterRegex:\s*'(.*)'\s*$/m
  .exec(config)[1]
  .replace(/\\\.h\$$/, () => '\\.(h|cpp)$');
const tidyArgs = [
  '--quiet',
  `--header-filter=${headerFilter}`,
  '--extra-arg=-Wno-deprecated-declarations',
  '--extra-arg=-Wno-unknown-warning-option',
  // GoogleBenchmark's macros count with __COUNTER__, which clang 22 calls an extension under
  // the -Wpedantic that GCC compiles the benchmarks with.
  '--extra-arg=-Wno-c2y-extensions',
  // Tests name GCC's precompiled GoogleTest, which clang reads as the plain header instead.
  '--extra-arg=-Wno-ignored-gch',
];

// Each unit's compile command from the tree; a unit built twice keeps its first command. A
// unity build names only its unity files, each of which includes its target's units.
const commands = new Map();
for (const entry of JSON.parse(fs.readFileSync(path.join(tree, 'compile_commands.json'), 'utf8'))) {
  const included = /\/Unity\/unity_[0-9]+_cxx\.cxx$/.test(entry.file)
    ? [...fs.readFileSync(entry.file, 'utf8').matchAll(/^#include "(.*)"$/gm)].map((m) => m[1])
    : [entry.file];
  for (const unit of included) if (!commands.has(unit)) commands.set(unit, entry);
}

// The flags of a command, without the compiler, its output and its input (still shell-quoted,
// as CMake writes them).
function flagsOf(entry) {
  return entry.command
    .replace(/^\S+/, '')
    .replace(/ -o \S+/, '')
    .replace(/ -c \S+/, '');
}

// A unit's own macros (a -D of a BVX_ name that no header reads, such as a helper program's
// path) are defined around its #include in the group file instead of on the command line, so
// that units differing only in them share a group.
const headers = execFileSync('git', ['ls-files', '-z', '*.h'], { cwd: root, encoding: 'utf8' })
  .split('\0')
  .filter(Boolean)
  .map((h) => fs.readFileSync(path.join(root, h), 'utf8'))
  .join('\n');
const ownMacros = new Map();
function groupFlagsOf(unit, entry) {
  const macros = [];
  const ownDefine = / -D(BVX_\w+)(?:=((?:\\"|[^\s"\\])*))?(?=\s|$)/g;
  const flags = flagsOf(entry).replace(ownDefine, (option, name, value) => {
    if (new RegExp(`\\b${name}\\b`).test(headers)) return option;
    macros.push([name, (value ?? '1').replaceAll('\\"', '"')]);
    return '';
  });
  ownMacros.set(unit, macros);
  return flags;
}

const programEntry =
  /^\s*(int\s+main\s*\(|extern "C" int LLVMFuzzerTestOneInput|BENCHMARK_MAIN\(\))/m;
const isProgram = (unit) => programEntry.test(fs.readFileSync(unit, 'utf8'));

// Units with the same flags (in the same directory), dealt in turn into groups of at most
// groupSize, programs first so that each lands in a group of its own where there are groups
// enough.
const units = unitArgs.map((u) => path.resolve(u)).filter((u) => commands.has(u)).sort();
const byFlags = new Map();
for (const unit of units) {
  const entry = commands.get(unit);
  const flags = groupFlagsOf(unit, entry);
  const key = `${entry.directory}\n${flags}`;
  if (!byFlags.has(key)) byFlags.set(key, { directory: entry.directory, flags, units: [] });
  byFlags.get(key).units.push(unit);
}
const groups = [];
for (const { directory, flags, units } of byFlags.values()) {
  const programs = units.filter(isProgram);
  const others = units.filter((u) => !programs.includes(u));
  const count = Math.max(programs.length, Math.ceil(units.length / groupSize));
  const dealt = Array.from({ length: count }, () => []);
  [...programs, ...others].forEach((unit, i) => dealt[i % count].push(unit));
  for (const members of dealt) groups.push({ flags, directory, units: members });
}

fs.rmSync(groupDir, { recursive: true, force: true });
fs.mkdirSync(groupDir, { recursive: true });
fs.writeFileSync(path.join(groupDir, '.clang-tidy'), config);
let written = 0;
const verbose = (line) => process.env.TIDY_VERBOSE && console.error(line);

// Checks one group; resolves to the findings to report (empty when clean), or to the two
// halves to check instead when the group did not compile as one.
function check(group) {
  const file = path.join(groupDir, `group${written++}.cpp`);
  const include = (u) => {
    const macros = ownMacros.get(u);
    return [
      ...macros.map(([name, value]) => `#define ${name} ${value}\n`),
      `#include "${u}"\n`,
      ...macros.map(([name]) => `#undef ${name}\n`),
    ].join('');
  };
  fs.writeFileSync(file, group.units.map(include).join(''));
  const shellArgs = [...tidyArgs, file].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  return new Promise((resolve) => {
    const command = `${tidy} ${shellArgs} --${group.flags}`;
    const child = spawn('sh', ['-c', command], { cwd: group.directory });
    let output = '';
    child.stdout.on('data', (d) => (output += d));
    child.stderr.on('data', (d) => (output += d));
    const began = Date.now();
    child.on('close', (status) => {
      const names = group.units.map((u) => path.relative(root, u));
      verbose(`${((Date.now() - began) / 1000).toFixed(1)} s: ${names.join(' ')}`);
      output = output
        .split('\n')
        .filter((l) => l && !/^[0-9]+ warnings? (and [0-9]+ errors? )?generated|^Suppressed [0-9]+ /.test(l))
        .join('\n');
      if (status === 0 && output === '') return resolve([]);
      if (group.units.length > 1 && output.includes('[clang-diagnostic-error]')) {
        verbose(`split: ${output.split('\n').find((l) => l.includes('[clang-diagnostic-error]'))}`);
        const half = Math.ceil(group.units.length / 2);
        return resolve({ halves: [group.units.slice(0, half), group.units.slice(half)] });
      }
      if (output === '') output = `${names.join(', ')}: clang-tidy exited with ${status}`;
      // One finding per diagnostic and its notes, so a header's finding that every group
      // reports is printed once.
      resolve(output.split(/\n(?=\S+:[0-9]+:[0-9]+: (?:warning|error):)/));
    });
  });
}

// At most `jobs` clang-tidy processes at once: a finished run hands its slot to the next
// waiting group. A split group gives up its slot before its halves queue behind the groups
// already waiting.
let running = 0;
const waiting = [];
async function run(group) {
  if (running < jobs) running++;
  else await new Promise((start) => waiting.push(start));
  const result = await check(group);
  const next = waiting.shift();
  if (next) next();
  else running--;
  if (Array.isArray(result)) return result;
  return (await Promise.all(result.halves.map((units) => run({ ...group, units })))).flat();
}

// The costliest groups first, so that no long run starts last: a test unit (GoogleTest's
// headers) takes about twice a plain unit's time.
const cost = (group) => group.units.length * (group.flags.includes('cmake_pch') ? 2 : 1);
groups.sort((a, b) => cost(b) - cost(a));
const findings = [...new Set((await Promise.all(groups.map(run))).flat())];
for (const f of findings) console.log(f);
const skipped = unitArgs.length - units.length;
console.log(
  `clang-tidy: ${units.length} units (${skipped} not built in this tree) in ${groups.length} groups, ` +
    `${written} runs: ${findings.length ? 'FINDINGS' : 'clean'}`,
);
process.exit(findings.length ? 1 : 0);
