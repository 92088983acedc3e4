// The reports against the real program in Chromium, each figure printed beside its floor — the same
// figures asked of SQLite as plain aggregate statements through the same bridge — measured side by
// side in one run (median of RUNS, interleaved).
//
// 1. 10,000 orders in the file (bench/seed_orders.mjs), about 3,600 of them in the current month:
//    the reports screen itself, past its PIN on the "Sales Dashboard" tab, from "Month" pressed until
//    every figure of the month is drawn (the tiles, the six charts, the lists and the COGS table; the
//    tiles' count-up and the charts' grow-in animations are not waited out), against the five
//    reports' figures as five statements sent at once. Each press and each floor starts on a page
//    at rest (no change drawn for a while, then an idle moment), so neither pays for the other's
//    animations. Then where one press spends its time: each statement the page asked, and the
//    page's own work after the last answer. Then the drawing alone: the "Sales Dashboard" tab opened
//    again from another tab with the month's reports held (no statement asked), against the same
//    floor. The terminal has been in service: its past orders are in the cloud and only the last
//    hour's wait in the queue (bench/seed_orders.mjs).
// 2. 100,000 orders in the file: each report cold (cache emptied) over a window holding every order,
//    against its own statement.
// Usage: node bench/reports.mjs   (BUILD_DIR picks the build, default "build"; REPORTS_MONTH_ONLY=1 stops after 1;
//        BASELINE_BIN=/path/to/older/tamrix-pos measures that program's "Month" too, presses interleaved)
import { bundlePageModules, ipc, launchBrowser, openInterface, signInStaff } from '../tests/e2e/support.mjs';
import { startProgramBuild } from './programBuild.mjs';
import { QUIET_MS, settle } from './pageAtRest.mjs';
import { seedMenu, seedOrders } from './seed_orders.mjs';

const RUNS = 3;
/** "Month" presses measured (each a fresh window, so nothing comes from the reports' cache). */
const PRESSES = 7;
/** The owner seeded by bench/seed_orders.mjs and the PIN it carries. */
const OWNER = { staffId: 'staff-0', name: 'Staff 0', pin: '2468' };
const RESTAURANT = 'bench-reports-restaurant';
const DAY_MS = 86_400_000;
const SMALL = 10_000;
const LARGE = 100_000;
/** Share of the first 10,000 orders that falls in the current month. */
const MONTH_SHARE = 0.36;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ms`.padStart(10);
const line = (what, now, floor) => console.log(`  ${what.padEnd(60)} ${ms(now)}   floor ${ms(floor)}   ${(now / floor).toFixed(1).padStart(5)}×`);

// The floors: each report's figures as the plain aggregate statements that give them, with no
// page work (?1 restaurant, ?2 from, ?3 to). A report whose figures include the sold items and
// their recipe cost (sales, food cost, profit and loss) has that statement in its floor too.
const COUNTED = `o.restaurant_id = ?1 AND o.deleted_at IS NULL AND o.created_at BETWEEN ?2 AND ?3 AND o.status IN ('PAID', 'BILLED')`;
const NET = 'MAX(o.subtotal - o.discount_amount, 0)';
const STATEMENTS = {
  modes: `SELECT o.payment_mode, COUNT(*), TOTAL(o.total_amount), TOTAL(${NET}), TOTAL(o.gst_amount),
    TOTAL(o.discount_amount), TOTAL(o.split_cash_amount), TOTAL(o.split_upi_amount), MIN(o.created_at) FROM orders o WHERE ${COUNTED} GROUP BY o.payment_mode`,
  hoursDaysTypes: `SELECT 'hour', (o.created_at + 19800000) / 3600000 % 24, COUNT(*), TOTAL(${NET}) FROM orders o WHERE ${COUNTED} GROUP BY 2
    UNION ALL SELECT 'day', (o.created_at + 19800000) / 86400000, COUNT(*), TOTAL(${NET}) FROM orders o WHERE ${COUNTED} GROUP BY 2
    UNION ALL SELECT 'type', o.order_type, COUNT(*), TOTAL(${NET}) FROM orders o WHERE ${COUNTED} GROUP BY 2`,
  items: `SELECT l.menu_item_id, TOTAL(l.quantity), TOTAL(l.price * l.quantity) FROM order_items l JOIN orders o ON o.id = l.order_id
    WHERE ${COUNTED} AND l.deleted_at IS NULL GROUP BY l.menu_item_id`,
  itemCosts: `SELECT l.menu_item_id, MIN(l.rowid), TOTAL(l.quantity), TOTAL(l.price * l.quantity), r.cost, c.name
    FROM order_items l JOIN orders o ON o.id = l.order_id
    LEFT JOIN menu_items m ON m.id = l.menu_item_id LEFT JOIN categories c ON c.id = m.category_id
    LEFT JOIN (SELECT p.menu_item_id, TOTAL(p.quantity_consumed * i.cost_per_unit) AS cost FROM consumption_mappings p
      JOIN inventory_items i ON i.id = p.inventory_item_id WHERE p.restaurant_id = ?1 AND p.is_active = 1 GROUP BY p.menu_item_id) r
      ON r.menu_item_id = l.menu_item_id
    WHERE ${COUNTED} AND l.deleted_at IS NULL GROUP BY l.menu_item_id`,
  stock: `SELECT s.inventory_item_id, TOTAL(ABS(s.quantity_delta) * COALESCE(s.unit_cost, i.cost_per_unit)) FROM stock_transactions s
    JOIN inventory_items i ON i.id = s.inventory_item_id WHERE s.restaurant_id = ?1 AND s.deleted_at IS NULL AND s.created_at BETWEEN ?2 AND ?3
    AND s.transaction_type IN ('CONSUMPTION', 'SALE', 'WASTE') GROUP BY s.inventory_item_id`,
  totals: `SELECT COUNT(*), TOTAL(o.subtotal), TOTAL(o.discount_amount), TOTAL(o.gst_amount), TOTAL(${NET}) FROM orders o WHERE ${COUNTED}`,
  staff: `SELECT o.staff_id, COUNT(*), TOTAL(${NET}), TOTAL(o.discount_amount) FROM orders o WHERE ${COUNTED} GROUP BY o.staff_id`,
};
const FLOORS = {
  getSalesReport: ['modes', 'hoursDaysTypes', 'itemCosts'],
  getItemSalesReport: ['items'],
  getFoodCostReport: ['totals', 'itemCosts', 'stock'],
  getProfitLossReport: ['totals', 'itemCosts'],
  getStaffReport: ['staff'],
};
/** The five statements the "Month" floor names: one aggregate a report. */
const MONTH_FLOOR = ['modes', 'items', 'stock', 'totals', 'staff'];

/** Runs the given statements at once in the page; answers the time until the last one answered. */
function timeFloors(page, names, from, to) {
  return page.evaluate(
    async ({ statements, params }) => {
      const start = performance.now();
      await Promise.all(statements.map((sql) => window.electronAPI.db.executeRaw(sql, params)));
      return performance.now() - start;
    },
    { statements: names.map((name) => STATEMENTS[name]), params: [RESTAURANT, from, to] },
  );
}

/** Clicks the reports area's control of this class that reads `text` (a period button, a tab link). */
function clickReportsControl(page, selector, text) {
  return page.evaluate(
    ({ selector, text }) => {
      const control = [...document.querySelectorAll(selector)].find((element) => element.textContent === text);
      if (!control) throw new Error(`no "${text}" in ${selector}`);
      control.click();
    },
    { selector, text },
  );
}

const pressPeriod = (page, text) => clickReportsControl(page, '.tx-reports__period', text);
const openTab = (page, text) => clickReportsControl(page, '.tx-reports__tab', text);

/** "Today" is shown and drawn (its figures may come from the reports' cache). */
function todayDrawn() {
  const body = document.querySelector('.tx-reports__body');
  return (
    document.querySelector('.tx-reports__window')?.textContent === 'Shift Summary: Today (Shift 6 AM - 6 AM)' &&
    body != null &&
    body.querySelector('[aria-busy="true"], [data-placeholder]') == null &&
    body.querySelector('.tx-table__row td') != null
  );
}

/**
 * In the page: keeps `window.monthDrawn(cash)`, true once the "Sales Dashboard" tab shows every
 * figure of the month: the window's label, no loading placeholder, the month's cash count in the
 * payment mode list, each chart's drawing surface and the COGS table's rows.
 */
function installMonthDrawn() {
  window.monthDrawn = (cash) => {
    const body = document.querySelector('.tx-reports__body');
    if (document.querySelector('.tx-reports__window')?.textContent !== 'Shift Summary: This Month' || !body) return false;
    if (body.querySelector('[aria-busy="true"], [data-placeholder]')) return false;
    if (![...body.querySelectorAll('.tx-report-list li')].some((item) => item.textContent.includes(cash))) return false;
    const charts = body.querySelectorAll('.recharts-responsive-container');
    if (charts.length < 6 || [...charts].some((chart) => !chart.querySelector('svg.recharts-surface'))) return false;
    return body.querySelector('.tx-table__row td') != null;
  };
}

/**
 * In the page: presses "Month" and answers the time until a frame shows every figure of the month
 * (`window.monthDrawn`). With `note`, also each statement the page asked meanwhile (its first
 * words, rows, and when its answer came).
 */
function timeMonthPress({ cash, note }) {
  const db = window.electronAPI.db;
  const ask = db.executeRaw;
  const statements = [];
  const start = performance.now();
  if (note) {
    db.executeRaw = async (sql, params) => {
      const answer = await ask.call(db, sql, params);
      statements.push({
        head: sql.replace(/\s+/g, ' ').trim().slice(0, 72),
        rows: Array.isArray(answer) ? answer.length : 0,
        answeredAt: performance.now() - start,
      });
      return answer;
    };
  }
  return new Promise((resolve, reject) => {
    const check = () => {
      if (performance.now() - start > 180_000) return reject(new Error('the month was not drawn within 3 minutes'));
      if (!window.monthDrawn(cash)) return requestAnimationFrame(check);
      db.executeRaw = ask;
      resolve({ ms: performance.now() - start, statements: note ? statements : undefined });
    };
    const button = [...document.querySelectorAll('.tx-reports__period')].find((b) => b.textContent === 'Month');
    button.click();
    requestAnimationFrame(check);
  });
}

/** In the page: opens the "Sales Dashboard" tab and answers the time until the month is drawn on it. */
function timeSalesTab({ cash }) {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const check = () => {
      if (performance.now() - start > 60_000) return reject(new Error('the sales tab was not drawn within a minute'));
      if (!window.monthDrawn(cash)) return requestAnimationFrame(check);
      resolve(performance.now() - start);
    };
    [...document.querySelectorAll('.tx-reports__tab')].find((link) => link.textContent === 'Sales Dashboard').click();
    requestAnimationFrame(check);
  });
}

/** Starts a program (`bin`, else this build), seeds the 10,000 orders and opens its reports on "Today". */
async function openSubject(browser, name, bin, { now, monthStart, smallDays }) {
  const program = await startProgramBuild(bin);
  const seedStart = performance.now();
  await seedMenu(program, { restaurant: RESTAURANT });
  await seedOrders(program, { restaurant: RESTAURANT, first: 0, count: SMALL, end: now, days: smallDays });
  console.log(`${name}: seeded ${SMALL} orders in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(() => window.electronAPI != null);
  // A terminal in service queued its rows as it wrote them: the first-run sweep of rows that never
  // reached the queue was done long ago.
  await page.evaluate(() => localStorage.setItem('sync.reconciled_v1', 'true'));
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: OWNER.name, staffId: OWNER.staffId });
  await page.evaluate(() => (location.hash = '#/reports'));
  await page.getByText('Reports & Analytics Locked').waitFor({ timeout: 60000 });
  await page.keyboard.type(OWNER.pin);
  await page.waitForFunction(() => location.hash === '#/reports/sales', null, { timeout: 180000 });
  await page.waitForFunction(todayDrawn, null, { timeout: 180000, polling: 'raf' });

  const sql = async (text, params) => (await ipc(program, 'db_execute_raw', { sql: text, params })).body;
  const [{ n: monthOrders }] = await sql(`SELECT COUNT(*) AS n FROM orders o WHERE ${COUNTED}`, [RESTAURANT, monthStart, Date.now()]);
  // The month's cash orders, as the payment mode list shows them: "Today" never has as many.
  const [{ n: monthCash }] = await sql(`SELECT COUNT(*) AS n FROM orders o WHERE ${COUNTED} AND o.payment_mode = 'CASH'`, [RESTAURANT, monthStart, Date.now()]);
  await page.evaluate(installMonthDrawn);
  return { name, program, page, monthOrders, monthCash, month: [], monthFloor: [], tabAgain: [], breakdown: undefined };
}

const browser = await launchBrowser({ motion: 'full' });
const subjects = [];
try {
  const now = Date.now();
  const today = new Date(now);
  const monthStart = new Date(today.getFullYear(), today.getMonth(), 1, 6, 0, 0, 0).getTime();
  // The 10,000 orders end now and reach back so that about MONTH_SHARE of them fall in this month.
  const smallDays = Math.max(1, (now - monthStart) / DAY_MS) / MONTH_SHARE;
  const span = { now, monthStart, smallDays };
  subjects.push(await openSubject(browser, 'this build', undefined, span));
  if (process.env.BASELINE_BIN) subjects.push(await openSubject(browser, 'baseline', process.env.BASELINE_BIN, span));
  const [{ program, page }] = subjects;

  // Presses interleaved across the programs, so a busy spell on the machine falls on each alike.
  for (let press = 0; press < PRESSES; press += 1) {
    for (const subject of subjects) {
      // Only the front tab draws frames.
      await subject.page.bringToFront();
      await pressPeriod(subject.page, 'Today');
      await subject.page.waitForFunction(todayDrawn, null, { timeout: 180000, polling: 'raf' });
      await subject.page.evaluate(settle, QUIET_MS);
      // The last press also notes each statement the page asks and when its answer came.
      const drawn = await subject.page.evaluate(timeMonthPress, { cash: `Cash (${subject.monthCash})`, note: press === PRESSES - 1 });
      subject.month.push(drawn.ms);
      if (drawn.statements) subject.breakdown = drawn;
      await subject.page.evaluate(settle, QUIET_MS);
      subject.monthFloor.push(await timeFloors(subject.page, MONTH_FLOOR, monthStart, Date.now()));
      // The drawing alone: back to the tab from another one, the month's reports held.
      await openTab(subject.page, 'Staff Performance');
      await subject.page.evaluate(settle, QUIET_MS);
      subject.tabAgain.push(await subject.page.evaluate(timeSalesTab, { cash: `Cash (${subject.monthCash})` }));
      await subject.page.evaluate(settle, QUIET_MS);
    }
  }

  function printMonth({ name, monthOrders, month, monthFloor, tabAgain, breakdown }) {
    console.log(`${name}: ${SMALL} orders in the file, ${monthOrders} counted in this month (median of ${PRESSES} presses):`);
    line('"Month" pressed → every figure drawn', median(month), median(monthFloor));
    line('the drawing alone: the tab opened again, the month held', median(tabAgain), median(monthFloor));
    console.log(`  where the last press went (${breakdown.ms.toFixed(0)} ms): statements in the order asked, answered at`);
    for (const statement of breakdown.statements) {
      console.log(`    ${statement.head.padEnd(72)} ${ms(statement.answeredAt)}  (${statement.rows} rows)`);
    }
    console.log(`    ${'page work and drawing after the last answer'.padEnd(72)} ${ms(breakdown.ms - Math.max(0, ...breakdown.statements.map((s) => s.answeredAt)))}`);
  }

  console.log('reports in Chromium against the real program (figure, its floor, ratio)');
  for (const subject of subjects) printMonth(subject);
  if (process.env.REPORTS_MONTH_ONLY !== '1') await coldReports();

  async function coldReports() {
    const { script: bundle } = await bundlePageModules('TamrixReportsBench', 'src/reports/reportService.ts');
    await page.evaluate(bundle);

    const seedStart = performance.now();
    await seedOrders(program, { restaurant: RESTAURANT, first: SMALL, count: LARGE - SMALL, total: LARGE, end: now, days: 365 });
    console.log(`seeded ${LARGE - SMALL} more orders in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

    const from = now - 366 * DAY_MS;
    const to = now;
    const cold = {};
    const floor = {};
    for (const name of Object.keys(FLOORS)) {
      cold[name] = [];
      floor[name] = [];
    }
    for (let run = 0; run < RUNS; run += 1) {
      for (const name of Object.keys(FLOORS)) {
        cold[name].push(
          await page.evaluate(
            async ({ name, from, to, restaurant }) => {
              const { reportService: service } = window.TamrixReportsBench;
              localStorage.setItem('restaurant.id', restaurant);
              service.clearCache();
              const start = performance.now();
              await service[name](from, to, [{ label: 'Rent', amount: 50000 }]);
              return performance.now() - start;
            },
            { name, from, to, restaurant: RESTAURANT },
          ),
        );
        floor[name].push(await timeFloors(page, FLOORS[name], from, to));
      }
    }
    const counted = await page.evaluate(
      async ({ from, to }) => (await window.TamrixReportsBench.reportService.getSalesReport(from, to)).totalOrders,
      { from, to },
    );

    console.log(`${LARGE} orders in the file, ${counted} counted in the window, each report cold (median of ${RUNS}):`);
    for (const name of Object.keys(FLOORS)) line(`${name} (${FLOORS[name].join(' + ')})`, median(cold[name]), median(floor[name]));
  }
} finally {
  await browser.close();
  for (const { program } of subjects) {
    await program.stop();
    program.cleanup();
  }
}
