// The table's other live orders on the real core: which orders count as on the table (its id, any
// spelling of its name in its room), and that the read asks only for that table's live orders and
// the columns the notice draws, never every open bill with its lines.
import { describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe("the table's other live orders on the real core", { timeout: 60000 }, () => {
  const h = useOrderHarness();

  it('finds them by id and by name in the room, newest first, reading only the candidates and no lines', async () => {
    const minute = 60_000;
    const at = (ago: number) => Date.now() - ago * minute;
    await h.orders([
      { id: 'open', table_id: 't5', table_name: 'T-5', order_number: 1, created_at: at(9) },
      { id: 'by_id', table_id: 't5', table_name: 'Renamed', order_number: 2, total_amount: 210, origin_terminal: 'Counter 2', created_at: at(5) },
      { id: 'by_name', table_name: 'table 5', order_number: 3, total_amount: 105, status: 'BILLED', created_at: at(3) },
      { id: 'other_room', table_name: 'T5', section_name: 'Garden', order_number: 4 },
      { id: 'fifteen', table_id: 't15', table_name: 'T-15', order_number: 5 },
      { id: 'paid', table_id: 't5', table_name: 'T-5', order_number: 6, status: 'PAID' },
      { id: 'pending', table_name: 'T-5', order_number: 7, status: 'PENDING_ACCEPTANCE' },
      // Open bills elsewhere, each with lines: none of them may be read.
      ...Array.from({ length: 30 }, (_, i) => ({ id: `elsewhere_${i}`, table_id: `t${100 + i}`, table_name: `Patio ${i + 100}`, order_number: 100 + i })),
    ]);
    await h.lines(Array.from({ length: 30 }, (_, i) => ({ id: `line_${i}`, order_id: `elsewhere_${i}`, menu_item_id: 'm1' })));
    const { otherLiveOrdersOnTable } = await import('./tableOrders');
    h.core.clearCalls();

    const others = await otherLiveOrdersOnTable({ id: 'open', tableId: 't5', tableName: 'T-5', sectionName: undefined });

    expect(others.map((order) => [order.id, order.orderNumber, order.totalAmount, order.originTerminal ?? null])).toEqual([
      ['by_name', 3, 105, null],
      ['by_id', 2, 210, 'Counter 2'],
    ]);
    // One statement, answering the four orders that may stand on the table and nothing else.
    const reads = h.core.calls.filter((call) => call.cmd.startsWith('db_'));
    expect(reads.map((call) => call.cmd)).toEqual(['db_execute_raw']);
    const { sql, params } = reads[0].args as { sql: string; params: unknown[] };
    expect(sql).not.toMatch(/order_items|\*|subtotal/);
    expect((await h.core.query<{ id: string }>(sql, params)).map((row) => row.id).sort()).toEqual(['by_id', 'by_name', 'open', 'other_room']);
  });
});
