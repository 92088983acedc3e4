// The main layout in Chromium against the real program: a signed-in staff member's frame in the
// light and dark themes, with the side panel expanded and collapsed. Screenshots at 1366 x 768
// go to tests/e2e/artifacts/ for a look; the checks below catch overlapping or clipped parts.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, openInterface, signInStaff, startStack, withStore } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };

/** Loads the page with the given web storage and lands a signed-in staff member on `path`. */
async function openLayout(page, { dark, collapsed, path = '/tables', role = 'MANAGER', name = 'Asha Kumar' }) {
  await page.evaluate(
    ({ dark, collapsed }) => {
      localStorage.setItem('theme.darkMode', String(dark));
      localStorage.setItem('sidebar-collapsed', String(collapsed));
    },
    { dark, collapsed },
  );
  await signInStaff(page, { role, name });
  await page.evaluate((target) => (location.hash = `#${target}`), path);
  await page.waitForSelector('nav[aria-label="Main navigation"]');
  await page.waitForFunction(() => !document.querySelector('.tx-screen [role="status"]'));
  // let the panel's width transition and the screen's entry animation finish
  await animationsSettled(page);
}

/** Boxes of the panel's visible parts, and what the page found wrong with them. */
function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const box = (el) => el.getBoundingClientRect();
    const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    const panel = document.querySelector('aside.tx-panel');
    const panelBox = box(panel);

    const links = [...panel.querySelectorAll('nav a')];
    for (let i = 0; i < links.length; i++) {
      for (let j = i + 1; j < links.length; j++) {
        if (overlaps(box(links[i]), box(links[j]))) problems.push(`nav entries overlap: ${links[i].textContent} / ${links[j].textContent}`);
      }
    }
    const parts = ['.tx-brand', '.tx-panel__nav', '.tx-footer'].map((sel) => [sel, panel.querySelector(sel)]);
    for (let i = 0; i < parts.length; i++) {
      for (let j = i + 1; j < parts.length; j++) {
        if (overlaps(box(parts[i][1]), box(parts[j][1]))) problems.push(`${parts[i][0]} overlaps ${parts[j][0]}`);
      }
    }
    for (const [sel, el] of parts) {
      const b = box(el);
      if (b.right > panelBox.right + 0.5 || b.bottom > panelBox.bottom + 0.5) problems.push(`${sel} spills out of the panel`);
    }
    // Text that does not fit its box (an ellipsis on a long restaurant or staff name is intended).
    for (const el of panel.querySelectorAll('span, kbd, button, h3')) {
      // An icon's box with its corner dot holds no text to clip.
      if (el.closest('.tx-sr-only') || getComputedStyle(el).textOverflow === 'ellipsis' || el.textContent.trim() === '') continue;
      if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) problems.push(`clipped text: "${el.textContent}"`);
    }
    const main = box(document.querySelector('main.tx-screen'));
    if (Math.abs(main.left - panelBox.right) > 1) problems.push('the screen area does not start at the panel edge');
    return { problems, panelWidth: panelBox.width, documentScrolls: document.documentElement.scrollWidth > innerWidth };
  });
}

test('the main layout renders cleanly in both themes, expanded and collapsed', async (t) => {
  const { program, browser } = await startStack(t);

  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });

  for (const dark of [false, true]) {
    for (const collapsed of [false, true]) {
      const variant = `${dark ? 'dark' : 'light'}-${collapsed ? 'collapsed' : 'expanded'}`;
      await t.test(variant, async () => {
        await openLayout(page, { dark, collapsed });
        assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), dark);
        const { problems, panelWidth, documentScrolls } = await layoutProblems(page);
        assert.deepEqual(problems, []);
        assert.equal(panelWidth, collapsed ? 68 : 240);
        assert.equal(documentScrolls, false);
        assert.ok(await page.getByRole('heading', { name: 'Order Management Hub' }).isVisible());
        await page.screenshot({ path: join(artifactsDir, `layout-${variant}.png`) });
      });
    }
  }

  // An owner sees every entry. The footer at its tallest: a print waits in the queue, and the cloud
  // answers, which adds the Save and Refresh row. Every entry, Settings among them, is in view.
  for (const collapsed of [false, true]) {
    await t.test(`an owner reaches every entry without scrolling the panel (${collapsed ? 'collapsed' : 'expanded'})`, async (st) => {
      await page.evaluate(() => {
        const job = { id: 'job-layout', content: 'x', attempts: 0, createdAt: Date.now(), jobType: 'BILL', printerConfig: { type: 'network' } };
        localStorage.setItem('tamrix.print_queue', JSON.stringify([job]));
        localStorage.setItem('tamrix.print_queue_paused', 'true');
      });
      st.after(() =>
        page.evaluate(() => {
          localStorage.removeItem('tamrix.print_queue');
          localStorage.removeItem('tamrix.print_queue_paused');
        }),
      );
      await openLayout(page, { dark: false, collapsed, role: 'OWNER', name: 'Ravi Owner' });
      await withStore(page, 'processQueue', (store) => store.setState({ isOnline: true, queueLength: 3 }));
      await page.locator('.tx-footer__print').waitFor();
      if (!collapsed) await page.locator('.tx-sync__actions').waitFor();
      await animationsSettled(page);
      await page.screenshot({ path: join(artifactsDir, `layout-owner-${collapsed ? 'collapsed' : 'expanded'}.png`) });
      const { problems } = await layoutProblems(page);
      assert.deepEqual(problems, []);
      const view = await page.evaluate(() => {
        const nav = document.querySelector('.tx-panel__nav');
        const navBox = nav.getBoundingClientRect();
        const links = [...nav.querySelectorAll('a')];
        return {
          scrolls: nav.scrollHeight > nav.clientHeight + 1,
          heights: links.map((a) => a.getBoundingClientRect().height),
          navHeight: navBox.height,
          outOfView: links.filter((a) => a.getBoundingClientRect().bottom > navBox.bottom + 0.5).map((a) => a.getAttribute('href')),
          count: links.length,
        };
      });
      assert.equal(view.count, 16, 'an owner sees all sixteen entries');
      assert.deepEqual(view.outOfView, [], JSON.stringify(view));
      assert.equal(view.scrolls, false);
      assert.ok(await page.getByRole('link', { name: 'Settings', exact: true }).isVisible());
    });
  }

  await t.test('the collapsed panel names its entries in a tooltip beside it', async () => {
    await openLayout(page, { dark: true, collapsed: true });
    await page.getByRole('link', { name: 'Billing POS' }).hover();
    const tooltip = page.getByRole('tooltip');
    assert.equal(await tooltip.textContent(), 'Billing POS');
    const box = await tooltip.boundingBox();
    assert.ok(box && box.x >= 68, 'the tooltip sits outside the 68 px panel');
    await page.screenshot({ path: join(artifactsDir, 'layout-collapsed-tooltip.png'), clip: { x: 0, y: 0, width: 400, height: 300 } });
  });

  await t.test('a refused screen keeps the frame', async () => {
    await openLayout(page, { dark: true, collapsed: false, path: '/enterprise/health' });
    assert.ok(await page.getByRole('heading', { name: 'Access Denied' }).isVisible());
    assert.equal(await page.evaluate(() => location.hash), '#/enterprise/health');
    await page.screenshot({ path: join(artifactsDir, 'layout-access-denied.png') });
  });

  await t.test('the collapsed state survives a reload and a new sign-in', async () => {
    await openLayout(page, { dark: false, collapsed: false });
    await page.getByRole('button', { name: 'Collapse Menu' }).click();
    // It reloads the page.
    await signInStaff(page, { role: 'MANAGER', name: 'Asha Kumar' });
    await page.evaluate(() => (location.hash = '#/tables'));
    await page.waitForSelector('aside.tx-panel--collapsed');
  });

  await t.test('an alert longer than the window scrolls its message and keeps its title and button in view', async () => {
    await openLayout(page, { dark: true, collapsed: false });
    const paragraph = (n) => `Order #${n} was already settled on another terminal, so Seekh Kebab x1, Paneer Tikka x1 did not go on its bill. They are now on order #${n + 20} for Table T${n}.`;
    const message = Array.from({ length: 14 }, (_, i) => paragraph(i + 1)).join('\n\n');
    await withStore(page, 'showAlert', (store, text) => store.getState().showAlert({ title: 'Dishes Not Billed', message: text, type: 'warning' }), message);
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor();
    await animationsSettled(page);
    const inView = async (locator) => {
      const box = await locator.boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= VIEWPORT.height;
    };
    assert.equal(await inView(dialog.getByRole('heading', { name: 'Dishes Not Billed' })), true);
    assert.equal(await inView(dialog.getByRole('button', { name: 'OK' })), true);
    const text = dialog.locator('.tx-alert__message');
    assert.ok(await text.evaluate((el) => el.scrollHeight > el.clientHeight), 'the message scrolls inside the dialog');
    await page.screenshot({ path: join(artifactsDir, 'layout-long-alert.png') });
    await dialog.getByRole('button', { name: 'OK' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  assert.deepEqual(pageErrors, []);
});
