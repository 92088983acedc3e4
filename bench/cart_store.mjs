// The cart store's write-back in Chromium against the real program: bursts of 20 cart edits made
// within 400 ms, counting the `syncItems` writes each burst causes (one is the goal), and the time
// from a burst's last edit until its cart is stored (the 400 ms pause included, and without it).
// No screen uses the store yet, so the bench bundles it with Vite and runs the bundle in the
// program's own page; the cloud stand-in takes the notifications.
// Usage: node bench/cart_store.mjs   (BUILD_DIR picks the build, default "build")
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { bundlePageModules, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const BURSTS = 15;
const EDITS_PER_BURST = 20;
const EDIT_SPACING_MS = 15; // 20 edits in under 300 ms
const RESTAURANT = 'bench-cart-restaurant';

const cloud = await startCloudFake({ port: 0 });
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixCartBench', {
    useOrderStore: 'src/billing/cart/cartStore.ts#useOrderStore',
    orderService: 'src/billing/orders/orderService.ts#orderService',
    CART_SYNC_DEBOUNCE_MS: 'src/billing/cart/cartStore.ts#CART_SYNC_DEBOUNCE_MS',
  });
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
  const figures = await page.evaluate(
    async ({ bursts, editsPerBurst, spacing, restaurant }) => {
      const { useOrderStore, orderService, CART_SYNC_DEBOUNCE_MS } = window.TamrixCartBench;
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);

      let writes = 0;
      let lastStoredAt = 0;
      const syncItems = orderService.syncItems;
      orderService.syncItems = async (...args) => {
        writes += 1;
        const answer = await syncItems(...args);
        lastStoredAt = performance.now();
        return answer;
      };

      const store = useOrderStore.getState();
      store.addItem({ id: 'dish-0', name: 'Dish 0', price: 100 });
      await store.createOrder('bench', 'Bench', null, null, null);
      const dishes = Array.from({ length: 5 }, (_, i) => ({ id: `dish-${i}`, name: `Dish ${i}`, price: 100 + i }));
      const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

      const writesPerBurst = [];
      const delays = [];
      for (let burst = 0; burst < bursts; burst += 1) {
        const before = writes;
        let lastEdit = 0;
        for (let edit = 0; edit < editsPerBurst; edit += 1) {
          const state = useOrderStore.getState();
          if (edit % 4 === 3 && state.cart.length > 0) state.updateQuantity(state.cart[0].id, 1 + (edit % 3));
          else state.addItem(dishes[(burst + edit) % dishes.length]);
          lastEdit = performance.now();
          await sleep(spacing);
        }
        const wanted = JSON.stringify(useOrderStore.getState().cart.map((line) => [line.menuItemId, line.quantity]));
        // Stored when the store holds the answer of a write-back of exactly this cart.
        for (;;) {
          await sleep(2);
          const state = useOrderStore.getState();
          if (writes > before && lastStoredAt > lastEdit && JSON.stringify(state.cart.map((line) => [line.menuItemId, line.quantity])) === wanted) break;
        }
        writesPerBurst.push(writes - before);
        delays.push(lastStoredAt - lastEdit);
      }
      delays.sort((a, b) => a - b);
      const at = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))];
      return {
        writesPerBurst,
        p50: at(0.5),
        p95: at(0.95),
        debounce: CART_SYNC_DEBOUNCE_MS,
        lines: useOrderStore.getState().cart.length,
      };
    },
    { bursts: BURSTS, editsPerBurst: EDITS_PER_BURST, spacing: EDIT_SPACING_MS, restaurant: RESTAURANT },
  );

  const ms = (value) => `${value.toFixed(1)} ms`;
  const maxWrites = Math.max(...figures.writesPerBurst);
  console.log('cart store write-back in Chromium against the real program');
  console.log(`  ${EDITS_PER_BURST} edits within 400 ms: ${maxWrites} syncItems write(s) per burst at most (${figures.writesPerBurst.join(', ')})`);
  console.log(`  last edit -> cart stored  p50 ${ms(figures.p50)}   p95 ${ms(figures.p95)}`);
  console.log(`  of which the write itself p50 ${ms(figures.p50 - figures.debounce)}   p95 ${ms(figures.p95 - figures.debounce)}   (cart of ${figures.lines} lines)`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await cloud.close();
}
