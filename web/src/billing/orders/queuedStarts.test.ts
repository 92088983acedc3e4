// What each order write of the page keeps, in its queued rows, of where its columns started (the
// payload's `base_columns`): every column it sends with the value the terminal held before, so the
// hub keeps what another terminal changed first of a column this one only sent on. Rows made, removed
// or written from a copy keep none; the push then has that order or line judged by time.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type OrderModules, useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const NEW = expect.any(String);
const LINE_L1 = { order_id: 'o1', menu_item_id: 'm_l1', name: 'Dish l1', price: 100, quantity: 2, notes: null, kot_printed: 1, printed_quantity: 2 };
// The bill as read: ₹300 of dishes, ₹30 off, 5% after the discount.
const TOTALS = { subtotal: 300, gst_amount: 13.5, discount_amount: 30, total_amount: 283.5 };
// When the ticket that sent l1 to the kitchen went out.
const KOT_AT = 1_790_000_000_000;

const cartLine = (id: string, quantity: number, notes: string | null = null) => ({ id, menuItemId: `m_${id}`, name: `Dish ${id}`, price: 100, quantity, notes, printedQuantity: id === 'l1' ? 2 : 0 });

type Starts = [entity: string, id: unknown, operation: string, starts: unknown];

const CASES: Array<{ name: string; run: (orders: OrderModules['orderService']) => Promise<unknown>; rows: Starts[] }> = [
  {
    name: 'a dish added to a bill with a discount: the discount sent is the one it started from',
    run: (orderService) => orderService.addItems('o1', [{ menuItemId: 'm_c', name: 'Chai', price: 20, quantity: 1 }]),
    rows: [
      ['order_items', NEW, 'CREATE', undefined],
      ['orders', 'o1', 'UPDATE', TOTALS],
    ],
  },
  {
    name: 'a dish raised',
    run: (orderService) => orderService.syncItems('o1', [cartLine('l1', 3), cartLine('l2', 1)], { changed: ['l1'], removed: [] }),
    rows: [
      ['order_items', 'l1', 'UPDATE', LINE_L1],
      ['orders', 'o1', 'UPDATE', TOTALS],
    ],
  },
  {
    name: 'a note on a dish',
    run: (orderService) => orderService.syncItems('o1', [cartLine('l1', 2, 'less spicy'), cartLine('l2', 1)], { changed: ['l1'], removed: [] }),
    rows: [
      ['order_items', 'l1', 'UPDATE', LINE_L1],
      ['orders', 'o1', 'UPDATE', TOTALS],
    ],
  },
  {
    name: 'a dish removed: its removal keeps none',
    run: (orderService) => orderService.syncItems('o1', [cartLine('l1', 2)], { changed: [], removed: ['l2'] }),
    rows: [
      ['order_items', 'l2', 'DELETE', undefined],
      ['orders', 'o1', 'UPDATE', TOTALS],
    ],
  },
  {
    name: 'a discount',
    run: (orderService) => orderService.applyDiscount('o1', 50),
    rows: [['orders', 'o1', 'UPDATE', { discount_amount: 30, gst_amount: 13.5, total_amount: 283.5 }]],
  },
  {
    name: 'a move to another table',
    run: (orderService) => orderService.changeTable('o1', 't2', 'T-2'),
    rows: [['orders', 'o1', 'UPDATE', { table_id: 't1', table_name: 'T-1', section_name: null, order_type: 'DINE_IN' }]],
  },
  {
    name: 'a split: the new bill is made here, so the push sends its starts for none of it',
    run: (orderService) => orderService.splitBill('o1', [{ id: 'l1', quantity: 1 }, { id: 'l2', quantity: 1 }]),
    rows: [
      ['orders', NEW, 'CREATE', undefined],
      ['order_items', 'l1', 'UPDATE', { quantity: 2 }],
      ['order_items', NEW, 'CREATE', undefined],
      ['order_items', 'l2', 'UPDATE', { order_id: 'o1' }],
      ['orders', 'o1', 'UPDATE', TOTALS],
      ['orders', NEW, 'UPDATE', { subtotal: 0, discount_amount: 0, discount_type: null, discount_reason: null, gst_amount: 0, total_amount: 0 }],
    ],
  },
  {
    // The payment's own row keeps the mode it started from, as the status row does; the stock
    // consumption stamp that follows keeps none.
    name: 'a settle',
    run: (orderService) => orderService.updateStatus('o1', 'PAID', { payment: { mode: 'CASH' } }),
    rows: [
      ['orders', 'o1', 'UPDATE', { payment_mode: null }],
      ['orders', 'o1', 'UPDATE', expect.objectContaining({ status: 'ACTIVE', payment_mode: null, settle_id: null, settled_by: null, ...TOTALS, table_id: 't1' })],
      ['orders', 'o1', 'UPDATE', undefined],
    ],
  },
  {
    // Each mark starts from the row as read: l2 not yet in the kitchen, the order's earlier stamp.
    name: 'the marks of a kitchen ticket',
    run: async () => (await import('../../print/printMarks')).writeKotMarks('o1', null, { requireOrder: true }),
    rows: [
      ['order_items', 'l1', 'UPDATE', { order_id: 'o1', kot_printed: 1, printed_quantity: 2 }],
      ['order_items', 'l2', 'UPDATE', { order_id: 'o1', kot_printed: 0, printed_quantity: 0 }],
      ['orders', 'o1', 'UPDATE', { kot_printed_at: KOT_AT }],
    ],
  },
];

describe('the column starts each order write queues', { timeout: 60000 }, () => {
  const h = useOrderHarness();

  beforeEach(async () => {
    h.modules.useAuthStore.setState({ currentStaffRole: 'OWNER', currentStaffId: 's1', currentStaffName: 'Asha' } as never);
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1' },
      { id: 't2', name: 'T-2' },
    ]);
    await h.orders([{ id: 'o1', order_number: 2705100001, table_id: 't1', table_name: 'T-1', order_type: 'DINE_IN', kot_printed_at: KOT_AT, ...TOTALS }]);
    await h.lines([
      { id: 'l1', order_id: 'o1', menu_item_id: 'm_l1', name: 'Dish l1', quantity: 2, kot_printed: 1, printed_quantity: 2 },
      { id: 'l2', order_id: 'o1', menu_item_id: 'm_l2', name: 'Dish l2', quantity: 1 },
    ]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  it.each(CASES)('$name', async ({ run, rows }) => {
    await run(h.modules.orderService);
    const queued = (await h.queued()).filter((row) => row.entity_type === 'orders' || row.entity_type === 'order_items');
    expect(queued.map((row) => [row.entity_type, row.entity_id, row.operation, row.payload.base_columns])).toEqual(rows);
  });
});
