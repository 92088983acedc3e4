// The cart's live merge on the real core: an event that lands while a saved line's edit is still
// waiting for its write-back neither reverts the edit nor drops a line added meanwhile, and the
// cashier is told of dishes only when another terminal added them. A new line is made once, even
// when its write-back answers only after the cashier's next edit.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { seedSync } from '../../test/cloudFake';
import { ORDER_RESTAURANT, startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('cart live merge against a pending write-back', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let cart: typeof import('./cartStore');
  let actions: typeof import('./billingActions');
  let toasts: typeof import('../../shell/kit/toastStore')['useToastStore'];
  let syncStatus: typeof import('../../sync/syncStore')['useSyncStore'];
  const store = () => cart.useOrderStore.getState();
  const storedLines = (orderId: string) =>
    h.rows('SELECT name, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId]);

  beforeAll(async () => {
    h = await startOrderHarness();
    cart = await import('./cartStore');
    actions = await import('./billingActions');
    toasts = (await import('../../shell/kit/toastStore')).useToastStore;
    syncStatus = (await import('../../sync/syncStore')).useSyncStore;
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

  // During an exchange a write-back's answer comes late; the cashier's next edit comes first.
  it.each<[string, () => void, Array<{ name: string; quantity: number }>]>([
    ['another dish tapped', () => store().addItem({ id: 'm_bun', name: 'Bun', price: 10 }), [{ name: 'Bun', quantity: 1 }, { name: 'Sweet Lassi', quantity: 1 }, { name: 'Tea', quantity: 1 }]],
    ['the same dish tapped again', () => store().addItem({ id: 'm_lassi', name: 'Sweet Lassi', price: 90 }), [{ name: 'Sweet Lassi', quantity: 2 }, { name: 'Tea', quantity: 1 }]],
    ['the new line taken off', () => store().removeItem(store().cart.find((line) => line.name === 'Sweet Lassi')!.id), [{ name: 'Tea', quantity: 1 }]],
  ])('one tap makes one line when its write-back answers after the next edit: %s', async (_case, edit, lines) => {
    const orderId = await orderWithOneSavedLine();
    const { orderService } = await import('../orders/orderService');
    const write = orderService.syncItems;
    let answer!: () => void;
    const late = new Promise<void>((resolve) => (answer = resolve));
    let written!: () => void;
    const writtenFirst = new Promise<void>((resolve) => (written = resolve));
    vi.spyOn(orderService, 'syncItems').mockImplementationOnce(async (...args) => {
      const order = await write(...args);
      written();
      await late;
      return order;
    });

    store().addItem({ id: 'm_lassi', name: 'Sweet Lassi', price: 90 });
    const first = store().syncCartToOrder({ force: true });
    await writtenFirst;
    edit();
    answer();
    await first;
    await store().flushPendingSync();
    expect(await storedLines(orderId)).toEqual(lines);
    expect(store().cart.map(({ name, quantity }) => ({ name, quantity })).sort((a, b) => a.name!.localeCompare(b.name!))).toEqual(lines);
  });

  // Another terminal's change of a saved line lands (a pull, the hub taking a push) while this
  // cart's edit of the same line waits for its write-back: the change that landed first stands.
  it.each<[string, () => void, { quantity: number; notes: string | null; told: boolean }]>([
    ['the cashier raised it too', () => store().updateQuantity(store().cart[0].id, 3), { quantity: 2, notes: null, told: true }],
    ['the cashier tapped the dish again', () => store().addItem({ id: 'm_tea', name: 'Tea', price: 20 }), { quantity: 2, notes: null, told: true }],
    ['the cashier only noted it', () => store().setItemNote(store().cart[0].id, 'less sugar'), { quantity: 2, notes: 'less sugar', told: false }],
  ])('a line another terminal changed during the pause before the write-back keeps that change: %s', async (_case, edit, expected) => {
    const orderId = await orderWithOneSavedLine();
    const { useAlertStore } = await import('../../shell/kit/alertStore');
    useAlertStore.setState({ visible: false, title: '', message: '' } as never);
    edit();
    await h.core.invoke("db_execute_raw", { sql: "UPDATE order_items SET quantity = 2, updated_at = updated_at + 1 WHERE order_id = ?", params: [orderId] });
    await store().flushPendingSync();
    expect(await h.rows('SELECT quantity, notes FROM order_items WHERE order_id = ?', [orderId])).toEqual([{ quantity: 2, notes: expected.notes }]);
    expect(store().cart.map((line) => line.quantity)).toEqual([2]);
    const alert = useAlertStore.getState();
    expect(alert.visible ? [alert.title, alert.message] : []).toEqual(
      expected.told ? ['Changed on Another Terminal', expect.stringMatching(/another terminal changed Tea to 2 before your change to [23] reached the hub, so it stays 2\.$/)] : [],
    );
  });

  describe('the notice of dishes added elsewhere', () => {
    const NOTICE = 'New items added to table in real-time!';
    // Every toast shown, however soon the store lets it go again.
    let shown: string[] = [];
    const notices = () => shown.filter((message) => message === NOTICE).length;
    const quantities = () => Object.fromEntries(store().cart.map((line) => [line.name, line.quantity]));
    const clean = <T extends Record<string, unknown>>(row: T) => Object.fromEntries(Object.entries(row).filter(([, value]) => value !== null));

    /** The billing screen's listeners; answers a wait for every merge they started. */
    function listenAsTheScreen(): () => Promise<void> {
      const merges: Array<Promise<void>> = [];
      const onLive = (event: Event) => merges.push(actions.mergeLiveItems((event as CustomEvent).detail));
      actions.LIVE_MERGE_EVENTS.forEach((name) => window.addEventListener(name, onLive));
      onTestFinished(() => actions.LIVE_MERGE_EVENTS.forEach((name) => window.removeEventListener(name, onLive)));
      return async () => {
        while (merges.length > 0) await Promise.all(merges.splice(0));
      };
    }

    /** The Refresh button: a full pull, then the window events it and the status store send. */
    async function cloudReturns(rows: Record<string, Array<Record<string, unknown>>>): Promise<void> {
      await seedSync(h.cloud, { tokens: { 'owner-token': ORDER_RESTAURANT }, rows });
      await syncStatus.getState().pullCloudToLocal();
    }

    beforeEach(() => {
      shown = [];
      const stop = toasts.subscribe((state, previous) => {
        for (const toast of state.toasts) if (!previous.toasts.includes(toast)) shown.push(toast.message);
      });
      onTestFinished(stop);
      toasts.setState({ toasts: [] });
      syncStatus.getState().reset();
      localStorage.setItem('sync.reconciled_v1', 'true');
    });

    it('our own lines coming back from the cloud raise none; a dish another terminal added raises one, once', async () => {
      const merged = listenAsTheScreen();
      store().addItem({ id: 'm_tea', name: 'Tea', price: 20 });
      store().addItem({ id: 'm_tea', name: 'Tea', price: 20 });
      store().addItem({ id: 'm_bun', name: 'Bun', price: 10 });
      const order = await store().createOrder('s1', 'Asha', null, null, null);
      await store().flushPendingSync();
      // Pushed: the cloud's copies are now the ones the pull may apply.
      await h.core.invoke('db_execute_raw', { sql: 'UPDATE sync_queue SET synced = 1 WHERE rowid >= 0', params: [] });

      // The cloud hands back our order and lines re-stamped, with server ids and the kitchen flag
      // set, twice over, as the four events of one Refresh each merge the open order.
      const later = Date.now() + 1000;
      const [stored] = await h.rows('SELECT * FROM orders WHERE id = ?', [order.id]);
      const lines = await h.rows('SELECT * FROM order_items WHERE order_id = ?', [order.id]);
      const ours = lines.map((line) => ({ ...clean(line), server_id: line.id, kot_printed: 1, printed_quantity: line.quantity, updated_at: later }));
      await cloudReturns({ orders: [{ ...clean(stored), server_id: order.id, updated_at: later }], order_items: ours });
      await merged();
      await cloudReturns({ order_items: ours.map((line) => ({ ...line, updated_at: later + 1000 })) });
      await merged();
      expect(await h.rows('SELECT kot_printed FROM order_items WHERE order_id = ?', [order.id])).toEqual([{ kot_printed: 1 }, { kot_printed: 1 }]);
      expect(notices()).toBe(0);
      expect(quantities()).toEqual({ Tea: 2, Bun: 1 });

      // Another terminal's dish for this order, then the same dish arriving again.
      const naan = { ...ours[0], id: 'peer-line-1', server_id: 'peer-line-1', menu_item_id: 'm_naan', name: 'Naan', price: 40, quantity: 2, kot_printed: 0, printed_quantity: 0, updated_at: later + 2000 };
      await cloudReturns({ order_items: [naan] });
      await merged();
      expect(notices()).toBe(1);
      expect(quantities()).toEqual({ Tea: 2, Bun: 1, Naan: 2 });
      await cloudReturns({ order_items: [{ ...naan, updated_at: later + 3000 }] });
      await merged();
      expect(notices()).toBe(1);
    });
  });
});
