// Opening the billing screen over a 500-dish menu (all in the section it opens on) in Chromium
// against the real program, beside its floor in one interleaved run: from the route change until
// the frame that draws the last dish's card has been painted, against a minimal React list of the
// same rows (the same 500 dishes read through the same data bridge, one button a dish with its
// name and price, drawn over the viewport of the same page and timed to its painted frame the
// same way). Each opening and each list starts on a page at rest, so neither pays for the work the
// other left behind. Prints the median and p95 of each and the ratio of the medians, against two
// floors: the list over whole rows, and a lean list that asks for the three columns it draws as
// one table (as the screen asks for the columns it draws). Then the first opening after a sign-in
// on a freshly loaded page with the cloud out of reach, beside the minimal list on that page, and
// the same first opening once the start-up's pull has given up, which tells the cost of opening
// beside the pull from the cost of a screen drawn for the first time on a fresh page. The first
// opening's line ends with its ratio to the minimal list, the figure the first opening is held to.
// Usage: node bench/billing_open.mjs   (BUILD_DIR picks the build, default "build"; ROUNDS=n,
//        FIRST_ROUNDS=n for the first openings, every other one once the pull has given up)
//        BASELINE_BIN=/path/to/older/tamrix-pos measures that program too, in a page of the same
//        browser, rounds interleaved, so a change is seen beside what it replaces in one run.
import { bundlePageModules, ipc, launchBrowser, openInterface, signInStaff } from '../tests/e2e/support.mjs';
import { startProgramBuild } from './programBuild.mjs';
import { countOpenCalls } from './openCalls.mjs';
import { QUIET_MS, settle } from './pageAtRest.mjs';

const DISHES = 500;
const ROUNDS = Number(process.env.ROUNDS ?? 15);
const WARMUP = 2;
const FIRST_ROUNDS = Number(process.env.FIRST_ROUNDS ?? 14);
const RESTAURANT = 'bench-open-restaurant';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil((p / 100) * list.length) - 1)];
const figure = (list) => `median ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms`;

/** A program with its seeded menu and a signed-in page on the tables; `bin` picks another build than BUILD_DIR's. */
const open = async (browser, react, bin) => {
  const program = await startProgramBuild(bin);
  const categories = Array.from({ length: 10 }, (_, c) => ({ type: 'insert', table: 'categories', data: { id: `bench-cat-${c}`, restaurant_id: RESTAURANT, name: `Section ${c}`, sort_order: c } }));
  const dishes = Array.from({ length: DISHES }, (_, i) => ({
    type: 'insert',
    table: 'menu_items',
    data: { id: `bench-dish-${i}`, restaurant_id: RESTAURANT, category_id: 'bench-cat-0', name: `Dish ${String(i).padStart(3, '0')}`, price: 100 + i, is_veg: i % 2, is_available: 1 },
  }));
  const seeded = await ipc(program, 'db_batch', { operations: [...categories, ...dishes] });
  if (seeded.status !== 200) throw new Error(`cannot seed the menu: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
  await page.addScriptTag({ content: react });
  // Every dish is in the first section, which the screen opens on: all 500 cards are drawn.
  await page.evaluate(() => (location.hash = '#/billing'));
  await page.locator(`[data-item-id="bench-dish-${DISHES - 1}"]`).waitFor({ timeout: 20000 });

  // Calls to the core still open: each opening starts once the screen left behind is quiet.
  await countOpenCalls(page);
  return { program, page, screen: [], floor: [], leanFloor: [], first: [], firstFloor: [], afterPull: [], pullRunning: 0, warmed: 0, rehearsed: 0 };
};

const browser = await launchBrowser({ motion: 'full' });
const subjects = [];
try {
  const { script: react } = await bundlePageModules('TamrixListBench', { createElement: 'react#createElement', createRoot: 'react-dom/client#createRoot' });
  subjects.push({ name: 'this build', ...(await open(browser, react)) });
  if (process.env.BASELINE_BIN) subjects.push({ name: 'baseline', ...(await open(browser, react, process.env.BASELINE_BIN)) });

  const lastCard = `[data-item-id="bench-dish-${DISHES - 1}"]`;
  const openScreen = async (page) => {
    await page.evaluate(async (selector) => {
      location.hash = '#/tables';
      while (document.querySelector(selector)) await new Promise((resolve) => requestAnimationFrame(resolve));
    }, lastCard);
    await page.evaluate(settle, QUIET_MS);
    return page.evaluate(async (selector) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      for (let quiet = 0; quiet < 10; quiet = window.__benchOpenCalls === 0 ? quiet + 1 : 0) await frame();
      const start = performance.now();
      window.__benchOpenedAt = start;
      location.hash = '#/billing';
      while (!document.querySelector(selector)) await new Promise((resolve) => setTimeout(resolve, 0));
      // Drawn: a task queued from the next frame's callback runs once that frame is laid out and painted.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - start;
    }, lastCard);
  };
  // The floor: the same rows read through the bridge and drawn as a plain React list.
  const drawList = (page, lean) =>
    page.evaluate(async ({ restaurant, last, lean }) => {
      const { createElement, createRoot } = window.TamrixListBench;
      const host = document.createElement('div');
      // Over the viewport, as the screen's grid is: its visible rows are painted, not left below the fold.
      host.style.cssText = 'position: fixed; inset: 0; overflow: auto; z-index: 10000; background: #fff';
      document.body.appendChild(host);
      const start = performance.now();
      const where = { restaurant_id: restaurant };
      const rows = lean
        ? (await window.electronAPI.db.query('menu_items', { where, columns: ['id', 'name', 'price'], compact: true })).rows.map(([id, name, price]) => ({ id, name, price }))
        : await window.electronAPI.db.query('menu_items', { where });
      const root = createRoot(host);
      root.render(
        createElement(
          'div',
          null,
          rows.map((row) => createElement('button', { key: row.id, type: 'button', 'data-row-id': row.id }, `${row.name} ₹${row.price}`)),
        ),
      );
      while (!host.querySelector(`[data-row-id="${last}"]`)) await new Promise((resolve) => setTimeout(resolve, 0));
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const took = performance.now() - start;
      root.unmount();
      host.remove();
      return took;
    }, { restaurant: RESTAURANT, last: `bench-dish-${DISHES - 1}`, lean });

  for (let round = 0; round < ROUNDS + WARMUP; round += 1) {
    for (const subject of subjects) {
      // Pages behind the front one get their frames throttled: each subject is measured in front.
      if (subjects.length > 1) await subject.page.bringToFront();
      const opened = await openScreen(subject.page);
      // The list starts once the opening's follow-on work (the slide-in, the screen's other reads)
      // is over, as the opening itself starts on a quiet page.
      await subject.page.evaluate(settle, QUIET_MS);
      const drawn = await drawList(subject.page, false);
      await subject.page.evaluate(settle, QUIET_MS);
      const drawnLean = await drawList(subject.page, true);
      if (round < WARMUP) continue;
      subject.screen.push(opened);
      subject.floor.push(drawn);
      subject.leanFloor.push(drawnLean);
    }
  }

  // The first opening after a sign-in: each round loads the page afresh and signs in, with the
  // cloud out of reach (the program's cloud addresses are a closed port), so the start-up's pull is
  // still retrying when the cashier opens the billing screen; its floor is the minimal list drawn
  // right after, on the same fresh page.
  for (const { page } of subjects) {
    // Each load notes when the start-up's pull has ended, by its log line.
    await page.addInitScript(() => {
      window.__benchPullEnded = false;
      for (const level of ['log', 'warn']) {
        const original = console[level];
        console[level] = (...args) => {
          if (String(args[0]).startsWith('[Boot] Cloud')) window.__benchPullEnded = true;
          original(...args);
        };
      }
    });
  }
  for (let round = 0; round < FIRST_ROUNDS; round += 1) {
    for (const subject of subjects) {
      if (subjects.length > 1) await subject.page.bringToFront();
      await signInStaff(subject.page, { restaurant: RESTAURANT });
      await subject.page.addScriptTag({ content: react });
      await countOpenCalls(subject.page);
      // Every other round waits for the pull to give up first.
      const waitForPull = round % 2 === 1;
      if (waitForPull) await subject.page.waitForFunction(() => window.__benchPullEnded, null, { timeout: 60000 });
      const opened = await openScreen(subject.page);
      if (waitForPull) {
        subject.afterPull.push(opened);
        continue;
      }
      const pullRunning = !(await subject.page.evaluate(() => window.__benchPullEnded));
      // Whether the warm-up had fetched the screen's module, and begun its rehearsal, before the tap.
      const fetchedBeforeTap = (chunk) =>
        subject.page.evaluate(
          (name) => performance.getEntriesByType('resource').some((entry) => entry.name.includes(name) && entry.startTime < window.__benchOpenedAt),
          chunk,
        );
      if (await fetchedBeforeTap('POSBillingScreen')) subject.warmed += 1;
      if (await fetchedBeforeTap('billingRehearsal')) subject.rehearsed += 1;
      await subject.page.evaluate(settle, QUIET_MS);
      const drawn = await drawList(subject.page, false);
      subject.first.push(opened);
      subject.firstFloor.push(drawn);
      if (pullRunning) subject.pullRunning += 1;
    }
  }

  const ratio = (list, floor) => (percentile(list, 50) / percentile(floor, 50)).toFixed(2);
  for (const { name, screen, floor, leanFloor, first, firstFloor, afterPull, pullRunning, warmed, rehearsed } of subjects) {
    const label = subjects.length > 1 ? `${name}: ` : '';
    console.log(
      `${label}billing screen open (${DISHES} dishes) to the last card drawn: ${figure(screen)} | minimal React list of the same rows: ${figure(floor)} | ratio ${ratio(screen, floor)}x | lean list (3 columns): ${figure(leanFloor)} | ratio ${ratio(screen, leanFloor)}x (n=${screen.length})`,
    );
    console.log(
      `${label}first billing opening after a sign-in, cloud out of reach: ${figure(first)} | minimal React list: ${figure(firstFloor)} | ratio ${ratio(first, firstFloor)}x (n=${first.length}; the start-up's pull still running at ${pullRunning} of them, the screen's module warmed up before ${warmed}, its rehearsal begun before ${rehearsed})`,
    );
    if (afterPull.length > 0) {
      console.log(
        `${label}first billing opening after a sign-in, once the start-up's pull had given up: ${figure(afterPull)} | ratio to the minimal list above ${ratio(afterPull, firstFloor)}x (n=${afterPull.length})`,
      );
    }
  }
  if (subjects.length === 2) {
    console.log(`ratio of the opening medians, this build / baseline: ${(percentile(subjects[0].screen, 50) / percentile(subjects[1].screen, 50)).toFixed(3)}`);
  }
} finally {
  await browser.close();
  for (const { program } of subjects) {
    await program.stop();
    program.cleanup();
  }
}
