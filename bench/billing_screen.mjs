// The billing screen in Chromium against the real program: with 200 dishes on the grid and 30
// lines in the cart, the time from a card click until that card's counter and the cart total
// show the new figures. Prints the median and p95.
// Usage: node bench/billing_screen.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const DISHES = 200;
const CART_LINES = 30;
const CLICKS = 40;
const RESTAURANT = 'bench-billing-restaurant';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const categories = Array.from({ length: 10 }, (_, c) => ({ type: 'insert', table: 'categories', data: { id: `bench-cat-${c}`, restaurant_id: RESTAURANT, name: `Section ${c}`, sort_order: c } }));
  const items = Array.from({ length: DISHES }, (_, i) => ({
    type: 'insert',
    table: 'menu_items',
    data: { id: `bench-dish-${i}`, restaurant_id: RESTAURANT, category_id: `bench-cat-${i % 10}`, name: `Dish ${String(i).padStart(3, '0')}`, price: 100 + i, is_veg: i % 2, is_available: 1 },
  }));
  const seeded = await ipc(program, 'db_batch', { operations: [...categories, ...items] });
  if (seeded.status !== 200) throw new Error(`cannot seed the menu: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
  await page.evaluate(() => (location.hash = '#/billing'));
  await page.getByRole('button', { name: 'All Items' }).click();
  await page.locator('[data-item-id]').nth(DISHES - 1).waitFor();
  for (let i = 0; i < CART_LINES; i += 1) await page.locator(`[data-item-id="bench-dish-${i}"]`).click();
  await page.locator('.pos-line').nth(CART_LINES - 1).waitFor();

  const figures = await page.evaluate(async (clicks) => {
    const times = [];
    for (let i = 0; i < clicks; i += 1) {
      const card = document.querySelector(`[data-item-id="bench-dish-${i % 30}"]`);
      const counter = () => card.querySelector('.pos-card__count')?.textContent;
      const total = () => document.querySelector('.pos-cart__total strong')?.textContent;
      const before = [counter(), total()];
      const start = performance.now();
      card.click();
      await new Promise((resolve) => {
        const check = () => (counter() !== before[0] && total() !== before[1] ? resolve() : requestAnimationFrame(check));
        check();
      });
      times.push(performance.now() - start);
    }
    return times;
  }, CLICKS);
  console.log(
    `card click to counter and total (${DISHES} dishes, ${CART_LINES} lines): median ${percentile(figures, 50).toFixed(1)} ms, p95 ${percentile(figures, 95).toFixed(1)} ms (n=${figures.length})`,
  );
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
