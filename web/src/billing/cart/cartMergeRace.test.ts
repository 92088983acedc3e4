// The cart's live merge on the real core: an event that lands while a saved line's edit is still
// waiting for its write-back neither reverts the edit nor drops a line added meanwhile.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('cart live merge against a pending write-back', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let cart: typeof import('./cartStore');
  let actions: typeof import('./billingActions');
  const store = () => cart.useOrderStore.getState();
  const storedLines = (orderId: string) =>
    h.rows('SELECT name, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId]);

  beforeAll(async () => {
    h = await startOrderHarness();
    cart = await import('./cartStore');
    actions = await import('./billingActions');
  }, 30000);

  afterAll(async () => {
    await h?.stop();
  });

  beforeEach(async () => {
    await h.reset();
    store().reset();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  async function orderWithOneSavedLine(): Promise<string> {
    store().addItem({ id: 'm_tea', name: 'Tea', price: 20 });
    const order = await store().createOrder('s1', 'Asha', null, null, null);
    await store().flushPendingSync();
    await vi.waitFor(async () => expect(await storedLines(order.id)).toEqual([{ name: 'Tea', quantity: 1 }]), { timeout: 5000 });
    return order.id;
  }

  it('keeps a saved line edit made just before a "cloud-data-refreshed" merge, in the cart and in order_items', async () => {
    const orderId = await orderWithOneSavedLine();
    const tea = store().cart.find((line) => line.name === 'Tea')!;
    store().updateQuantity(tea.id, 3);
    // The event arrives well inside the 400 ms pause before the write-back.
    await actions.mergeLiveItems({ orderId });

    expect(store().cart.find((line) => line.name === 'Tea')?.quantity).toBe(3);
    await store().flushPendingSync();
    expect(await storedLines(orderId)).toEqual([{ name: 'Tea', quantity: 3 }]);
  });

  it('keeps a line added while the merge waits for the write-back', async () => {
    const orderId = await orderWithOneSavedLine();
    const tea = store().cart.find((line) => line.name === 'Tea')!;
    store().updateQuantity(tea.id, 2);

    const merging = actions.mergeLiveItems({ orderId });
    store().addItem({ id: 'm_bun', name: 'Bun', price: 10 });
    await merging;
    expect(Object.fromEntries(store().cart.map((line) => [line.name, line.quantity]))).toEqual({ Tea: 2, Bun: 1 });

    await store().flushPendingSync();
    expect(await storedLines(orderId)).toEqual([
      { name: 'Bun', quantity: 1 },
      { name: 'Tea', quantity: 2 },
    ]);
  });
});
