// What the page costs: the first load fetches the entry and its preloads but no screen module
// beyond the first screen's own (and the idle warm-up's), and a signed-in tour of every route
// fits a 96 MB script heap, the limit the program's web view runs with.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { launchBrowser, repoRoot, signInStaff, startProgram, startStack } from './support.mjs';

const HEAP_LIMIT_MB = 96;
const HEAP_LIMIT_BYTES = HEAP_LIMIT_MB * 1024 * 1024;
const lazyScreensSource = readFileSync(join(repoRoot, 'web/src/app/layout/lazyScreens.ts'), 'utf8');

/** Module names of every lazy screen and section layout (the bundler names their chunks after them). */
function screenModuleNames() {
  return [...lazyScreensSource.matchAll(/import\('(?:\.\.\/)+(?:\w+\/)+(\w+)'\)/g)].map((m) => m[1]);
}

/** Module names the idle warm-up loads: the loaders of the screens listed in `warmUpScreens`. */
function warmUpModuleNames() {
  const list = /const warmUpScreens[^=]*=\s*\[([^\]]*)\]/.exec(lazyScreensSource);
  assert.ok(list, 'lazyScreens.ts lists its warm-up screens');
  return list[1]
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean)
    .map((screen) => {
      const made = new RegExp(`export const ${screen} = lazyScreen\\((\\w+),`).exec(lazyScreensSource);
      assert.ok(made, `screen ${screen} is a lazy screen with a named loader`);
      const loader = made[1];
      const m = new RegExp(`const ${loader} = \\(\\) => import\\('(?:\\.\\./)+(?:\\w+/)+(\\w+)'\\)`).exec(lazyScreensSource);
      assert.ok(m, `loader ${loader} imports a screen module`);
      return m[1];
    });
}

/** The screen module a built file belongs to ("TablesScreen-DVvhf1Oz.js" -> "TablesScreen"), or null. */
function screenChunkOf(url, names) {
  const file = new URL(url).pathname.split('/').pop();
  return names.find((name) => new RegExp(`^${name}-[\\w-]{8}\\.js$`).test(file)) ?? null;
}

test('the first load fetches no screen module beyond the first screen and the idle warm-up', async (t) => {
  const names = screenModuleNames();
  const warmUp = warmUpModuleNames();
  assert.ok(names.length >= 50, `found ${names.length} screen modules`);
  assert.deepEqual(warmUp, ['TablesScreen', 'POSBillingScreen', 'BillSettlementScreen', 'ActiveOrdersScreen', 'PrinterSettingsScreen']);

  const { program, browser } = await startStack(t);

  const page = await browser.context.newPage();
  // Timed in the page itself, so requests and the first screen's appearance share one clock.
  await page.addInitScript(() => {
    if (window.__firstScreenAt !== undefined) return;
    window.__firstScreenAt = null;
    const mark = () => {
      if (window.__firstScreenAt === null && document.querySelector('.tx-owner-login__head h2')) {
        window.__firstScreenAt = performance.now();
      }
    };
    new MutationObserver(mark).observe(document, { childList: true, subtree: true });
  });
  const requested = [];
  page.on('request', (request) => requested.push(request.url()));

  const served = await (await page.goto(program.launchUrl, { waitUntil: 'load' })).text();
  // Fresh data folder: no owner token, so the first screen is the owner sign-in.
  await page.getByRole('heading', { name: 'Sign In to Tamrix' }).waitFor();
  assert.equal(await page.evaluate(() => location.hash), '#/auth/owner');

  const { firstScreenAt, scripts } = await page.evaluate(() => ({
    firstScreenAt: window.__firstScreenAt,
    scripts: performance
      .getEntriesByType('resource')
      .filter((e) => e.name.endsWith('.js'))
      .map((e) => ({ url: e.name, start: e.startTime })),
  }));
  assert.ok(firstScreenAt !== null, 'the sign-in screen was seen appearing');

  // The served document itself (entry and preloads) names no screen module.
  const documentScripts = [...served.matchAll(/(?:src|href)="\.\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
  assert.ok(documentScripts.length > 1, 'the document names its entry and preloads');
  assert.deepEqual(documentScripts.filter((file) => screenChunkOf(`${program.origin}/assets/${file}`, names)), []);

  const beforeFirstScreen = scripts.filter((s) => s.start <= firstScreenAt);
  const screenChunks = beforeFirstScreen
    .map((s) => ({ ...s, screen: screenChunkOf(s.url, names) }))
    .filter((s) => s.screen);
  t.diagnostic(
    `screen modules fetched before the first screen showed (${firstScreenAt.toFixed(0)} ms): ` +
      (screenChunks.map((s) => `${s.screen}@${s.start.toFixed(0)}`).join(', ') || 'none'),
  );
  // The sign-in route's own module is what renders it; the warm-up may start while React
  // holds the loaded screen back for its fallback's minimum display time.
  const allowed = new Set(['OwnerLoginScreen', ...warmUp]);
  assert.deepEqual(screenChunks.filter((s) => !allowed.has(s.screen)).map((s) => s.screen), []);
  const own = screenChunks.find((s) => s.screen === 'OwnerLoginScreen');
  assert.ok(own, 'the owner sign-in module is fetched for the first screen');
  for (const s of screenChunks.filter((c) => warmUp.includes(c.screen))) {
    assert.ok(s.start >= own.start, `warm-up of ${s.screen} waits until the first screen's module is on its way`);
  }
  // Playwright saw the same: nothing outside the allowed set at all during the first load.
  const seen = requested.map((url) => screenChunkOf(url, names)).filter(Boolean);
  assert.deepEqual(seen.filter((name) => !allowed.has(name)), []);
});

// Every route of the route table with its parameters filled in; `pattern` is the path as written
// in AppRoutes.tsx so the table below can be checked against it.
const ROUTES = [
  ['/dashboard', '/dashboard'],
  ['/tables', '/tables'],
  ['/billing', '/billing'],
  ['/billing/settle/:orderId', '/billing/settle/e2e-missing-order'],
  ['/orders', '/orders'],
  ['active', '/orders/active'],
  ['incoming', '/orders/incoming'],
  ['tracker', '/orders/tracker'],
  ['/inventory', '/inventory'],
  ['suppliers', '/inventory/suppliers'],
  ['purchase-orders', '/inventory/purchase-orders'],
  ['bulk', '/inventory/bulk'],
  ['recipes', '/inventory/recipes'],
  ['recipe-mappings', '/inventory/recipe-mappings'],
  ['ledger', '/inventory/ledger'],
  ['ai-scan', '/inventory/ai-scan'],
  ['add-stock', '/inventory/add-stock'],
  ['waste', '/inventory/waste'],
  ['item-form', '/inventory/item-form'],
  ['item-form/:id', '/inventory/item-form/e2e-item'],
  ['audit', '/inventory/audit'],
  ['expiry', '/inventory/expiry'],
  ['suppliers/:id', '/inventory/suppliers/e2e-supplier'],
  ['analytics', '/inventory/analytics'],
  ['transfer', '/inventory/transfer'],
  ['discrepancies', '/inventory/discrepancies'],
  ['/crm', '/crm'],
  ['customers', '/crm/customers'],
  ['campaigns', '/crm/campaigns'],
  ['feedback', '/crm/feedback'],
  ['/reports', '/reports'],
  ['sales', '/reports/sales'],
  ['items', '/reports/items'],
  ['food-cost', '/reports/food-cost'],
  ['pl', '/reports/pl'],
  ['staff', '/reports/staff'],
  ['/menu', '/menu'],
  ['editor', '/menu/editor'],
  ['showcase', '/menu/showcase'],
  ['/settings', '/settings'],
  ['general', '/settings/general'],
  ['printers', '/settings/printers'],
  ['staff', '/settings/staff'],
  ['tables', '/settings/tables'],
  ['updates', '/settings/updates'],
  ['/enterprise', '/enterprise'],
  ['captains', '/enterprise/captains'],
  ['qr', '/enterprise/qr'],
  ['autopilot', '/enterprise/autopilot'],
  ['health', '/enterprise/health'],
  ['/ai-advisor', '/ai-advisor'],
  ['/kds', '/kds'],
  ['/tokens', '/tokens'],
];

// The sign-in routes, "/" and "*" are reached by the sign-in itself or are redirects.
const NOT_VISITED = new Set(['/auth/owner', '/auth', '/', '*']);

/** The program's web view flags, plus its script heap limit. */
function launchLimitedBrowser() {
  return launchBrowser({ extraArgs: [`--js-flags=--max-old-space-size=${HEAP_LIMIT_MB}`] });
}

/** The owner's session and the owner as staff member, on a page opened at the launch URL. */
async function signInOwner(page, program) {
  await page.goto(program.launchUrl, { waitUntil: 'load' });
  await signInStaff(page, { role: 'OWNER', name: 'Ravi Owner', staffId: 'staff-e2e-owner' });
}

test('the route table in the tour matches AppRoutes.tsx', () => {
  const source = readFileSync(join(repoRoot, 'web/src/app/layout/AppRoutes.tsx'), 'utf8');
  const written = [...source.matchAll(/<Route\s+path="([^"]+)"/g)].map((m) => m[1]).filter((p) => !NOT_VISITED.has(p));
  assert.deepEqual(ROUTES.map(([pattern]) => pattern).sort(), written.sort());
});

test('boot and a visit of every route stay within a 96 MB script heap without a crash', async (t) => {
  const program = await startProgram();
  const browser = await launchLimitedBrowser();
  t.after(async () => {
    await browser.close();
    program.cleanup();
  });

  const page = await browser.context.newPage();
  let crashed = false;
  const pageErrors = [];
  page.on('crash', () => (crashed = true));
  page.on('pageerror', (error) => pageErrors.push(error.message));

  await signInOwner(page, program);
  const cdp = await browser.context.newCDPSession(page);
  // The flag reached the renderer: V8's reported limit (old space plus its young-space reserve)
  // drops from gigabytes to a small multiple of 96 MB.
  const limit = await page.evaluate(() => performance.memory.jsHeapSizeLimit);
  assert.ok(limit <= 256 * 1024 * 1024, `heap limit ${(limit / 1048576).toFixed(0)} MB follows the flag`);

  let peak = { used: 0, where: 'boot' };
  const sample = async (where) => {
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    if (usedSize > peak.used) peak = { used: usedSize, where };
    return usedSize;
  };
  await sample('sign-in');

  const titles = [];
  for (const [, path] of ROUTES) {
    await page.evaluate((target) => (location.hash = `#${target}`), path);
    const headings = page.locator('main.tx-screen').getByRole('heading');
    try {
      // Generous waits: on a two-core machine running other suites a screen's first data load is slow.
      await page.waitForSelector('nav[aria-label="Main navigation"]', { timeout: 30000 });
      await page.waitForSelector(`main.tx-screen[data-section="${path.split('/')[1]}"]`, { timeout: 30000 });
      // Settled: nothing loading and the same headings for half a second, so a screen still on
      // its way (or one swapping out) is not read.
      await page.waitForFunction(
        () => {
          const main = document.querySelector('main.tx-screen');
          const busy = !main || main.querySelector('[role="status"]');
          const text = busy ? '' : [...main.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => h.textContent).join('|');
          const now = performance.now();
          if (!text || text !== window.__tourHeadings) {
            window.__tourHeadings = text;
            window.__tourSince = now;
            return false;
          }
          return now - window.__tourSince >= 500;
        },
        null,
        { timeout: 30000, polling: 100 },
      );
      await headings.first().waitFor({ timeout: 30000 });
    } catch (error) {
      const shown = await page.evaluate(() => document.body.innerText.slice(0, 400)).catch(() => '(page gone)');
      throw new Error(`${path} did not settle: ${error.message}\nthe page showed: ${shown}\npage errors: ${pageErrors.join(' | ')}`);
    }
    // A section shows its own title and its current screen's below it.
    const title = (await headings.allTextContents()).map((text) => text.trim()).join(' > ');
    assert.ok(title, `${path} shows a title`);
    assert.ok(!title.includes('Access Denied'), `${path} is open to the owner`);
    titles.push(`${path}: ${title}`);
    assert.equal(crashed, false, `the page crashed at ${path}`);
    const used = await sample(path);
    assert.ok(used < HEAP_LIMIT_BYTES, `JS heap ${(used / 1048576).toFixed(1)} MB at ${path}`);
  }

  t.diagnostic(`titles: ${titles.join(' | ')}`);
  t.diagnostic(`peak JS heap ${(peak.used / 1048576).toFixed(1)} MB (at ${peak.where}) of ${HEAP_LIMIT_MB} MB`);
  assert.equal(crashed, false);
  assert.deepEqual(pageErrors, [], `page errors during the tour: ${pageErrors.join(' | ')}`);
});
