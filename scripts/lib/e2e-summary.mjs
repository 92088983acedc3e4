#!/usr/bin/env node
// Reads the end-to-end runner's results (one JSON line per spec run) and prints one of:
//   --counts      "PASSED FAILED" over every spec run
//   --failures    one line per failing test: where, which test, why (parents of a failing
//                 subtest are counted but not listed: their subtest's line says why)
//   --slowest N   the N slowest spec runs with their times
import { readFileSync } from 'node:fs';

const [mode, ...rest] = process.argv.slice(2);
const file = rest.at(-1);
const results = readFileSync(file, 'utf8')
  .split('\n')
  .filter(Boolean)
  .map((line) => JSON.parse(line));

/** The first line of a reason, kept short enough for one line of a log. */
export function oneLine(reason) {
  const first = String(reason ?? '').split('\n').find((line) => line.trim() !== '') ?? '';
  return first.length > 240 ? `${first.slice(0, 237)}...` : first;
}

const specName = (path) => path.replace(/^tests\/e2e\//, '');

if (mode === '--counts') {
  const passed = results.reduce((sum, result) => sum + result.passed, 0);
  const failed = results.reduce((sum, result) => sum + result.failed, 0);
  console.log(`${passed} ${failed}`);
} else if (mode === '--failures') {
  for (const result of results) {
    for (const failure of result.failures) {
      if (failure.failureType === 'subtestsFailed') continue;
      const at = failure.at ? ` (${failure.at})` : '';
      console.log(`over the ${result.label}: ${specName(result.spec)} > ${failure.name}: ${oneLine(failure.reason)}${at}`);
    }
  }
} else if (mode === '--slowest') {
  const count = Number(rest[0]) || 10;
  const slowest = [...results].sort((a, b) => b.seconds - a.seconds).slice(0, count);
  for (const result of slowest) {
    console.log(`${result.seconds.toFixed(1).padStart(7)} s  ${specName(result.spec)} (over the ${result.label})`);
  }
} else {
  console.error('usage: e2e-summary.mjs --counts|--failures|--slowest N RESULTS');
  process.exit(2);
}
