// The billing screen's tinted surfaces in Chromium against the real program, in the dark theme (the
// default) and the light one: the "Suggested Right Now" cards, the table badge, the search
// highlight, the cart count on a dish, the cart's "NEW" mark and the chosen toggles ("Veg Only"
// among them). Every text
// drawn on a tinted surface is measured from the colours the browser rendered (text over its
// backgrounds, composited the way they are painted) and must reach a contrast of 4.5 : 1 (3 : 1
// for large text). The widget kit's buttons, whose fills the whole program shares, are left out.
// Screenshots go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, openInterface, rowInserter, signInStaff, startStack } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_contrast_e2e';
const MIN_CONTRAST = 4.5;
const MIN_CONTRAST_LARGE = 3;
// The billing screen's tinted parts: suggestion cards, the table badge, the search highlight, the
// cart count on a dish, the cart's "NEW" mark and the chosen toggles.
const TINTED_PARTS = '.pos-suggestion, .pos-toolbar__badge, mark, .pos-card__count, .pos-line__new, .is-active';

const insert = rowInserter(RESTAURANT, { createdAt: false });

const DISHES = [
  ['paneer', 'cat-start', 'Paneer Tikka', 240, 1],
  ['chicken65', 'cat-start', 'Chicken 65', 260, 0],
  ['dal', 'cat-main', 'Dal Makhani', 220, 1],
  ['butter', 'cat-main', 'Butter Chicken', 340, 0],
  ['naan', 'cat-bread', 'Butter Naan', 50, 1],
];

/**
 * Every element with text of its own inside `root`, drawn on a tinted surface: its text colour and
 * the colour behind it, both as painted (each colour turned into bytes by a canvas, backgrounds
 * composited from the page up, the element's opacity applied), and the contrast between them.
 */
function tintedTexts(page, root) {
  return page.evaluate(({ rootSelector, TINTED_PARTS }) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const pen = canvas.getContext('2d', { willReadFrequently: true });
    const rgba = (css) => {
      pen.clearRect(0, 0, 1, 1);
      pen.fillStyle = '#000';
      pen.fillStyle = css;
      pen.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = pen.getImageData(0, 0, 1, 1).data;
      return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    };
    const over = (top, below) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
    };
    const luminance = ([r, g, b]) => {
      const channel = (c) => {
        const v = c / 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const contrast = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
    /** The colour painted behind `element`: its own background and its ancestors', composited. */
    const backdrop = (element) => {
      const layers = [];
      for (let node = element; node; node = node.parentElement) {
        const colour = rgba(getComputedStyle(node).backgroundColor);
        if (colour[3] > 0) layers.push(colour);
        if (colour[3] === 1) break;
      }
      return layers.reduceRight((below, top) => over(top, below), [255, 255, 255, 1]);
    };
    /** The product of the opacities from the element up: a faded label is painted faded. */
    const opacity = (element) => {
      let value = 1;
      for (let node = element; node; node = node.parentElement) value *= Number(getComputedStyle(node).opacity);
      return value;
    };
    // A surface is tinted when it is one of the screen's tinted parts, or when its colour has a hue
    // (the neutral greys and off-whites of both themes differ by at most 17 between channels).
    const tinted = (element, colour) =>
      element.closest(TINTED_PARTS) !== null || Math.max(...colour.slice(0, 3)) - Math.min(...colour.slice(0, 3)) > 18;

    const found = [];
    for (const element of document.querySelector(rootSelector).querySelectorAll('*')) {
      const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && /[\p{L}\p{N}₹]/u.test(node.textContent));
      if (!ownText || element.closest('.tx-btn, button:disabled')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || box.bottom < 0 || box.top > innerHeight) continue;
      const behind = backdrop(element);
      if (!tinted(element, behind)) continue;
      const style = getComputedStyle(element);
      const ink = rgba(style.color);
      const painted = over([ink[0], ink[1], ink[2], ink[3] * opacity(element)], behind);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      found.push({
        text: [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent.trim()).join(' '),
        where: element.className || element.tagName.toLowerCase(),
        ink: hex(painted),
        surface: hex(behind),
        contrast: Math.round(contrast(painted, behind) * 100) / 100,
        large,
      });
    }
    return found;
  }, { rootSelector: root, TINTED_PARTS });
}

test('the billing screen draws its tinted surfaces readably in both themes', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { program, browser } = await startStack(t);

  for (const [id, name] of [
    ['cat-start', 'Starters'],
    ['cat-main', 'Main Course'],
    ['cat-bread', 'Breads'],
  ]) {
    await insert(program, 'categories', { id, name, sort_order: 0, created_at: Date.now() });
  }
  for (const [id, category, name, price, veg] of DISHES) {
    await insert(program, 'menu_items', { id, category_id: category, name, price, is_veg: veg, is_available: 1, created_at: Date.now() });
  }
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'EMPTY', created_at: Date.now() });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  const measured = {};

  for (const dark of [true, false]) {
    const theme = dark ? 'dark' : 'light';
    await t.test(`${theme} theme`, async () => {
      await page.evaluate(
        ({ dark, suggested }) => {
          localStorage.setItem('theme.darkMode', String(dark));
          // The best sellers of every hour, as the suggestion engine keeps them.
          for (let hour = 0; hour < 24; hour += 1) localStorage.setItem(`hourly_menu_${hour}`, JSON.stringify(suggested.map((menuItemId, i) => ({ menuItemId, count: 9 - i }))));
        },
        { dark, suggested: ['paneer', 'dal', 'butter'] },
      );
      await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
      await page.evaluate(() => (location.hash = '#/billing'));
      // The first category is chosen at opening; the suggestions come from every category.
      await page.getByRole('button', { name: 'All Items' }).click();
      const suggestions = page.getByRole('region', { name: 'Suggestions' });
      await suggestions.getByText('Dal Makhani').waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), dark);
      // A dish in the cart: its count on the card and the cart's "NEW" mark.
      await suggestions.getByRole('button', { name: /Paneer Tikka/ }).click();
      await page.locator('.pos-line__new').waitFor();
      await page.mouse.move(0, 0);
      await animationsSettled(page);
      await suggestions.screenshot({ path: join(artifactsDir, `billing-contrast-suggestions-${theme}.png`) });
      await page.screenshot({ path: join(artifactsDir, `billing-contrast-${theme}.png`) });
      const texts = await tintedTexts(page, '.pos-billing');

      // The search highlight on the dishes' names.
      await page.getByPlaceholder('Search dishes... (F1 / Ctrl + F)').fill('butter');
      await page.locator('.pos-card__name mark').first().waitFor();
      await page.screenshot({ path: join(artifactsDir, `billing-contrast-search-${theme}.png`) });
      texts.push(...(await tintedTexts(page, '.pos-menu__items')).filter((entry) => entry.where === 'mark'));
      await page.getByPlaceholder('Search dishes... (F1 / Ctrl + F)').fill('');

      // "Veg Only" switched on, then off again.
      const vegOnly = page.getByRole('button', { name: 'Veg Only' });
      await vegOnly.click();
      await page.locator('.pos-toolbar__veg.is-active').waitFor();
      await page.mouse.move(0, 0);
      texts.push(...(await tintedTexts(page, '.pos-toolbar')).filter((entry) => entry.where.includes('pos-toolbar__veg')));
      await vegOnly.click();
      measured[theme] = texts;

      const names = texts.filter((entry) => entry.where.includes('pos-suggestion__name')).map((entry) => entry.text);
      assert.deepEqual(names.sort(), ['Butter Chicken', 'Dal Makhani', 'Paneer Tikka']);
      for (const where of ['pos-suggestion__price', 'pos-toolbar__badge', 'pos-line__new', 'pos-card__count', 'mark', 'pos-toolbar__veg']) {
        assert.ok(texts.some((entry) => entry.where.includes(where)), `no text measured on ${where}`);
      }
      const unreadable = texts
        .filter((entry) => entry.contrast < (entry.large ? MIN_CONTRAST_LARGE : MIN_CONTRAST))
        .map((entry) => `"${entry.text}" (${entry.where}): ${entry.ink} on ${entry.surface}, ${entry.contrast} : 1`);
      assert.deepEqual(unreadable, []);
    });
  }

  writeFileSync(join(artifactsDir, 'billing-contrast.json'), `${JSON.stringify(measured, null, 1)}\n`);
});
