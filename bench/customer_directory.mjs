// The customer directory in Chromium against the real program over 50,000 guests (a few years of
// phone numbers taken at the counter, tests/e2e/guestBook.mjs) and over 200,000 (a chain's, or a
// decade's), at 1366x768:
// - opening: from the address change to "/crm/customers" until the frame that draws the list with
//   the latest guest at its top; the first opening after sign-in, then each opening again from the
//   feedback tab;
// - the first search after each opening: from the typed text until the frame that draws exactly the
//   guests it finds (a phone fragment that eleven guests carry);
// - the first letter typed into an empty search: from the typed "1" (which most guests carry) until
//   the frame that draws the list it finds, guest 1 at its top;
// - what the page grows by over the openings and searches: the script heap (in use) and the
//   resident memory of the browser's renderer processes, each the most seen at any step less what
//   the page held before the first opening.
// Each measure starts on a page at rest. Prints medians beside the targets, for each directory size.
// Usage: node bench/customer_directory.mjs   (BUILD_DIR picks the build, default "build"; ROUNDS=n;
//        GUESTS=n measures that one directory size only)
//        BASELINE_BIN=/path/to/older/tamrix-pos measures that program too (BASELINE_ROUNDS=n, default 2).
import { readdirSync, readFileSync } from 'node:fs';
import { launchBrowser, openInterface, signInStaff } from '../tests/e2e/support.mjs';
import { guestName, guestsMatching, seedGuests } from '../tests/e2e/guestBook.mjs';
import { startProgramBuild } from './programBuild.mjs';
import { QUIET_MS, settle } from './pageAtRest.mjs';

const DIRECTORY_SIZES = process.env.GUESTS ? [Number(process.env.GUESTS)] : [50_000, 200_000];
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const BASELINE_ROUNDS = Number(process.env.BASELINE_ROUNDS ?? 2);
const RESTAURANT = 'bench-crm-restaurant';
const OPEN_TARGET_MS = 1000;
const SEARCH_TARGET_MS = 200;
const GROWTH_TARGET_MB = 200;
/** A phone fragment: guest 4321's name and phone (9800004321), the phones 9800043210 … 9800043219, and more in a larger directory. */
const SEARCH = '04321';
/** Any one step the page may take before the bench gives up on it. */
const STEP_LIMIT_MS = 180_000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const MB = 1024 * 1024;

/** In the page: the guest names the directory draws, in order. */
const drawnGuests = () =>
  [...document.querySelectorAll('ul[aria-label="Guests"] li button .tx-crm-card__name')].map((name) => name.textContent);

/** In the page: runs `start`, then waits for `shown` and the frame that draws it; the time in ms. */
const timedInPage = (page, start, shown, arg) =>
  page.evaluate(
    async ({ start, shown, arg, limit, drawn }) => {
      const run = (source) => new Function('arg', 'drawnGuests', `return (${source})(arg, drawnGuests)`);
      const drawnGuests = new Function(`return (${drawn})()`);
      const begun = performance.now();
      run(start)(arg, drawnGuests);
      while (!run(shown)(arg, drawnGuests)) {
        if (performance.now() - begun > limit) throw new Error(`not shown within ${limit} ms`);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
      return performance.now() - begun;
    },
    { start: start.toString(), shown: shown.toString(), arg, limit: STEP_LIMIT_MS, drawn: drawnGuests.toString() },
  );

const openDirectory = (page) =>
  timedInPage(
    page,
    () => (location.hash = '#/crm/customers'),
    (first, drawn) => drawn()[0] === first,
    guestName(0),
  );

/** In the page: types `text` into the directory's search box as a cashier's keystroke reaches React. */
const typeSearch = ({ text }) => {
  const input = document.querySelector('input[aria-label="Search guest name, phone..."]');
  // The way a typed value reaches React: the element's own setter, then the input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};

/** The search box set to `text`, until the list draws `top` at its top; the time in ms. */
const searchUntilTop = (page, text, top) =>
  timedInPage(page, typeSearch, ({ top }, drawn) => drawn()[0] === top, { text, top });

const search = (page, text, found) =>
  timedInPage(
    page,
    typeSearch,
    ({ found }, drawn) => {
      const names = drawn();
      return names.length === found.length && found.every((name) => names.includes(name));
    },
    { text, found },
  );

/** Pids of the renderer processes started under this script (the browser is its child). */
function rendererPids() {
  const parents = new Map();
  const renderers = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const mine = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at) ?? 0) if (at === process.pid) return true;
    return false;
  };
  return renderers.filter(mine);
}

/** Resident memory of this script's renderer processes, in bytes. */
function rendererResident() {
  let total = 0;
  for (const pid of rendererPids()) {
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

async function measure(name, bin, rounds, guests) {
  const found = guestsMatching(SEARCH, guests);
  const browser = await launchBrowser({ motion: 'full' });
  const program = await startProgramBuild(bin);
  try {
    await seedGuests(program, { restaurant: RESTAURANT, count: guests, neverVisited: 500 });
    const page = await openInterface(browser.context, program);
    await page.setViewportSize({ width: 1366, height: 768 });
    await signInStaff(page, { restaurant: RESTAURANT, name: 'Bench' });
    const cdp = await browser.context.newCDPSession(page);
    const heap = async () => (await cdp.send('Runtime.getHeapUsage')).usedSize;
    const atRest = () => page.evaluate(settle, QUIET_MS);

    // Before: the CRM area on its feedback tab, at rest, after a collection.
    await page.evaluate(() => (location.hash = '#/crm/feedback'));
    await page.getByText('Customer Feedback').first().waitFor({ timeout: STEP_LIMIT_MS });
    await atRest();
    await cdp.send('HeapProfiler.collectGarbage');
    const before = { heap: await heap(), resident: rendererResident() };
    const most = { ...before };
    const sample = async () => {
      most.heap = Math.max(most.heap, await heap());
      most.resident = Math.max(most.resident, rendererResident());
    };

    const openings = [];
    const searches = [];
    const firstLetters = [];
    for (let round = 0; round < rounds; round += 1) {
      if (round > 0) {
        await page.evaluate(() => (location.hash = '#/crm/feedback'));
        await page.waitForFunction(() => !document.querySelector('ul[aria-label="Guests"]'), undefined, { timeout: STEP_LIMIT_MS });
        await atRest();
      }
      openings.push(await openDirectory(page));
      await sample();
      await atRest();
      await sample();
      searches.push(await search(page, SEARCH, found));
      await sample();
      await atRest();
      await sample();
      // Back to the whole directory (guest 0 at its top), then the first letter of a new search.
      await searchUntilTop(page, '', guestName(0));
      await atRest();
      firstLetters.push(await searchUntilTop(page, '1', guestName(1)));
      await sample();
      await atRest();
      await sample();
    }
    return { name, guests, found: found.length, openings, searches, firstLetters, heapGrowth: most.heap - before.heap, residentGrowth: most.resident - before.resident };
  } finally {
    await browser.close();
    await program.stop();
    program.cleanup();
  }
}

const results = [];
for (const guests of DIRECTORY_SIZES) {
  results.push(await measure('this build', undefined, ROUNDS, guests));
  if (process.env.BASELINE_BIN) results.push(await measure('baseline', process.env.BASELINE_BIN, BASELINE_ROUNDS, guests));
}

const ms = (value) => `${value.toFixed(0)} ms`;
const verdict = (value, target) => (value <= target ? 'met' : 'not met');
for (const { name, guests, found, openings, searches, firstLetters, heapGrowth, residentGrowth } of results) {
  const again = openings.slice(1);
  const opening = median(openings);
  const searched = median(searches);
  const growth = Math.max(heapGrowth, residentGrowth) / MB;
  console.log(`customer directory over ${guests.toLocaleString('en-US')} guests, 1366x768, ${name} (${openings.length} openings):`);
  console.log(`  opening until the list shows: median ${ms(opening)} (first ${ms(openings[0])}${again.length ? `, again median ${ms(median(again))}` : ''})   target ≤ ${OPEN_TARGET_MS} ms: ${verdict(opening, OPEN_TARGET_MS)}`);
  console.log(`  first search after opening ("${SEARCH}", ${found} guests): median ${ms(searched)}   target ≤ ${SEARCH_TARGET_MS} ms: ${verdict(searched, SEARCH_TARGET_MS)}`);
  console.log(`  first letter typed into an empty search ("1"): median ${ms(median(firstLetters))}   target ≤ ${SEARCH_TARGET_MS} ms: ${verdict(median(firstLetters), SEARCH_TARGET_MS)}`);
  console.log(`  page growth: script heap ${(heapGrowth / MB).toFixed(0)} MB, renderer resident ${(residentGrowth / MB).toFixed(0)} MB   target ≤ ${GROWTH_TARGET_MB} MB: ${verdict(growth, GROWTH_TARGET_MB)}`);
}
