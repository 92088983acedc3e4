// The stock of a change the LAN hub did not let stand goes back as it was: an Edit Bill of a paid bill
// (a dish raised, one removed, one added) and a raise on a billed bill, read from the queue rows and
// pushed lines as the push's answer finds them; a note that did not stand, and a bill whose stock is
// not consumed, move nothing.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';
import type { SyncQueueRow } from '../../sync/syncTypes';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('the stock of a change the hub refused', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const stock = async () =>
    Object.fromEntries((await h.rows('SELECT id, current_stock FROM inventory_items ORDER BY id')).map((row) => [row.id, Number(row.current_stock)]));
  /** What the push hands the answer: the queue rows and the lines as they went to the hub. */
  const pushedNow = async (orderId: string, removed: string[] = []) => ({
    queued: (await h.rows('SELECT * FROM sync_queue WHERE synced = 0 ORDER BY created_at, rowid')) as unknown as SyncQueueRow[],
    lines: [
      ...(await h.rows('SELECT * FROM order_items WHERE order_id = ?', [orderId])),
      ...removed.map((id) => ({ id, order_id: orderId, deleted_at: 900, updated_at: 900 })),
    ],
  });

  beforeEach(async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    h.modules.useAuthStore.setState({ currentStaffRole: 'MANAGER' } as never);
    await h.insert('inventory_items', [
      { id: 'flour', name: 'Flour', unit: 'kg', current_stock: 10, cost_per_unit: 40, is_active: 1 },
      { id: 'paneer', name: 'Paneer', unit: 'kg', current_stock: 5, cost_per_unit: 300, is_active: 1 },
      { id: 'tea', name: 'Tea', unit: 'kg', current_stock: 2, cost_per_unit: 400, is_active: 1 },
    ], { updated_at: 1 });
    await h.insert('consumption_mappings', [
      { id: 'map_naan', menu_item_id: 'm_naan', inventory_item_id: 'flour', quantity_consumed: 0.1, is_active: 1 },
      { id: 'map_paneer', menu_item_id: 'm_paneer', inventory_item_id: 'paneer', quantity_consumed: 0.2, is_active: 1 },
      { id: 'map_chai', menu_item_id: 'm_chai', inventory_item_id: 'tea', quantity_consumed: 0.01, is_active: 1 },
    ], { updated_at: 1 });
  });

  it('puts back what a refused Edit Bill moved, and what a refused raise on a billed bill moved', async () => {
    const { refusedStockMoves } = await import('../../sync/refusedStock');
    const { moveBackRefusedStock } = await import('./refusedChangeStock');
    await h.orders([
      { id: 'paid', status: 'PAID', payment_mode: 'CASH', subtotal: 300, total_amount: 315, consumption_applied: 1 },
      { id: 'billed', status: 'BILLED', subtotal: 100, total_amount: 105, consumption_applied: 1 },
    ]);
    await h.lines([
      { id: 'naan', order_id: 'paid', menu_item_id: 'm_naan', name: 'Naan', price: 50, quantity: 2 },
      { id: 'paneer', order_id: 'paid', menu_item_id: 'm_paneer', name: 'Paneer Tikka', price: 200, quantity: 1 },
      { id: 'naan2', order_id: 'billed', menu_item_id: 'm_naan', name: 'Naan', price: 50, quantity: 2 },
    ]);
    const before = await stock();

    // Naan raised to 4, Paneer Tikka handed back, a Chai added.
    await h.modules.orderService.updateSettledOrder('paid', {
      items: [
        { id: 'naan', menuItemId: 'm_naan', name: 'Naan', price: 50, quantity: 4 },
        { id: '', menuItemId: 'm_chai', name: 'Masala Chai', price: 30, quantity: 2 },
      ],
    });
    await h.modules.orderService.syncItems('billed', [{ id: 'naan2', menuItemId: 'm_naan', name: 'Naan', price: 50, quantity: 3 }]);
    expect(await stock()).not.toEqual(before);

    const paid = await pushedNow('paid', ['paneer']);
    const billed = await pushedNow('billed');
    const moves = refusedStockMoves(
      [
        { orderId: 'paid', lineId: '', sent: 400, billEdit: true },
        { orderId: 'billed', lineId: 'naan2', sent: 3 },
      ],
      [...paid.lines, ...billed.lines.filter((line) => line.order_id === 'billed')],
      paid.queued,
    );
    expect(moves.map(({ orderId, menuItemId, quantity }) => [orderId, menuItemId, quantity]).sort()).toEqual([
      ['billed', 'm_naan', 1],
      ['paid', 'm_chai', 2],
      ['paid', 'm_naan', 2],
      ['paid', 'm_paneer', -1],
    ]);
    await moveBackRefusedStock(moves);
    expect(await stock()).toEqual(before);
  });

  it('moves nothing for a note that did not stand, or on a bill whose stock is not consumed', async () => {
    const { refusedStockMoves } = await import('../../sync/refusedStock');
    const { moveBackRefusedStock } = await import('./refusedChangeStock');
    await h.orders([{ id: 'live', status: 'ACTIVE', subtotal: 100, total_amount: 105 }]);
    await h.lines([{ id: 'naan', order_id: 'live', menu_item_id: 'm_naan', name: 'Naan', price: 50, quantity: 2 }]);
    const before = await stock();
    await h.modules.orderService.syncItems('live', [{ id: 'naan', menuItemId: 'm_naan', name: 'Naan', price: 50, quantity: 3, notes: 'crisp' }]);
    const { queued, lines } = await pushedNow('live');
    expect(refusedStockMoves([{ orderId: 'live', lineId: 'naan', sent: 3, note: 'crisp' }], lines, queued)).toEqual([]);
    await moveBackRefusedStock(refusedStockMoves([{ orderId: 'live', lineId: 'naan', sent: 3 }], lines, queued));
    expect(await stock()).toEqual(before);
  });
});
