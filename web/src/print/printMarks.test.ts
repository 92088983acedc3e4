// The printed marks on the real core: a KOT's snapshot rule and its per-line sync rows, a queued
// KOT whose order is gone, a bill's stamp with the reprint audit entry, and marks that leave the
// other columns alone when the row changed after it was read.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ModelRecord, orderCollection, orderItemCollection, type Query } from '../shell/bridge/dbBridge';
import { startRealCore, type RealCore } from '../test/realCore';
import { writeBillMarks, writeKotMarks } from './printMarks';

const R = 'rest_marks';

/** Makes the next line query answer rows as they were read earlier. */
function orderItemCollectionQuery(rows: Record<string, unknown>[]) {
  return vi
    .spyOn(orderItemCollection, 'query')
    .mockReturnValueOnce({ fetch: async () => rows.map((row) => new ModelRecord('order_items', row)) } as unknown as Query);
}

describe('printed marks on the real core', () => {
  let core: RealCore;

  const insert = (table: string, data: Record<string, unknown>) => core.invoke('db_insert', { table, data: { restaurant_id: R, created_at: 1, ...data } });
  const syncRows = async (ids: string[]) =>
    (
      await core.query<{ entity_type: string; entity_id: string; payload: string }>(
        `SELECT entity_type, entity_id, payload FROM sync_queue WHERE entity_id IN (${ids.map(() => '?').join(',')}) ORDER BY entity_type, entity_id`,
        ids,
      )
    ).map((row) => [row.entity_type, row.entity_id, JSON.parse(row.payload)]);

  beforeAll(async () => {
    core = await startRealCore();
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(() => {
    localStorage.setItem('restaurant.id', R);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('marks by the snapshot, keeps lines it does not name, and queues one row per marked line', async () => {
    await insert('orders', { id: 'k1', order_number: 1, status: 'ACTIVE' });
    await insert('order_items', { id: 'k1a', menu_item_id: 'm_k1a', order_id: 'k1', name: 'Tikka', price: 100, quantity: 3, printed_quantity: 1 });
    await insert('order_items', { id: 'k1b', menu_item_id: 'm_k1b', order_id: 'k1', name: 'Lassi', price: 60, quantity: 1 });
    await insert('order_items', { id: 'k1c', menu_item_id: 'm_k1c', order_id: 'k1', name: 'Naan', price: 30, quantity: 2, printed_quantity: 2, kot_printed: 1 });

    await writeKotMarks('k1', { k1a: 2, k1b: 1 }, { requireOrder: true });

    const lines = await core.query('SELECT id, kot_printed, printed_quantity FROM order_items WHERE order_id = ? ORDER BY id', ['k1']);
    expect(lines).toEqual([
      { id: 'k1a', kot_printed: 0, printed_quantity: 2 },
      { id: 'k1b', kot_printed: 1, printed_quantity: 1 },
      { id: 'k1c', kot_printed: 1, printed_quantity: 2 },
    ]);
    const [order] = await core.query<{ kot_printed_at: number }>('SELECT kot_printed_at FROM orders WHERE id = ?', ['k1']);
    expect(order.kot_printed_at).toBeGreaterThan(0);
    expect(await syncRows(['k1', 'k1a', 'k1b', 'k1c'])).toEqual([
      ['order_items', 'k1a', { order_id: 'k1', kot_printed: 0, printed_quantity: 2, updated_at: expect.any(Number), base_columns: { order_id: 'k1', kot_printed: 0, printed_quantity: 1 } }],
      ['order_items', 'k1b', { order_id: 'k1', kot_printed: 1, printed_quantity: 1, updated_at: expect.any(Number), base_columns: { order_id: 'k1', kot_printed: 0, printed_quantity: 0 } }],
      ['orders', 'k1', { kot_printed_at: order.kot_printed_at, base_columns: { kot_printed_at: null } }],
    ]);
  });

  it('a direct print of a missing order writes nothing; a queued one still marks the lines', async () => {
    await insert('order_items', { id: 'gone_a', menu_item_id: 'm_gone_a', order_id: 'gone', name: 'Tea', price: 20, quantity: 2 });
    await expect(writeKotMarks('gone', null, { requireOrder: true })).rejects.toThrow();
    expect(await syncRows(['gone', 'gone_a'])).toEqual([]);

    await writeKotMarks('gone', null, { requireOrder: false });
    expect(await core.query('SELECT kot_printed, printed_quantity FROM order_items WHERE id = ?', ['gone_a'])).toEqual([
      { kot_printed: 1, printed_quantity: 2 },
    ]);
    // The stamp of an order this terminal no longer holds has nothing to start from.
    expect(await syncRows(['gone', 'gone_a'])).toEqual([
      ['order_items', 'gone_a', { order_id: 'gone', kot_printed: 1, printed_quantity: 2, updated_at: expect.any(Number), base_columns: { order_id: 'gone', kot_printed: 0, printed_quantity: 0 } }],
      ['orders', 'gone', { kot_printed_at: expect.any(Number) }],
    ]);
  });

  it('stamps the bill and audits a second print as a reprint', async () => {
    await insert('orders', { id: 'b1', order_number: 27051000009, status: 'BILLED' });
    await writeBillMarks('b1', { text: 'TAX INVOICE', auditReprints: true });
    await writeBillMarks('b1', { text: 'TAX INVOICE', auditReprints: true });
    const audits = await core.query<{ action: string; payload: string }>("SELECT action, payload FROM audit_logs WHERE entity_id = 'b1'");
    expect(audits.map((a) => [a.action, JSON.parse(a.payload)])).toEqual([['REPRINT_BILL', { orderId: 'b1', isReprint: true, orderNumber: 27051000009 }]]);
    const [order] = await core.query<{ bill_printed_at: number }>('SELECT bill_printed_at FROM orders WHERE id = ?', ['b1']);
    expect(order.bill_printed_at).toBeGreaterThan(0);
    expect((await syncRows(['b1'])).filter(([type]) => type === 'orders')).toHaveLength(2);
  });

  // The marks run in the background after a print while the screen moves the order on (the
  // tracker's "Print Bill" bills it at once): the row they read may be stale by the time they write.
  it.each([
    ['bill', (id: string) => writeBillMarks(id, { text: 'TAX INVOICE', auditReprints: true }), 'bill_printed_at'],
    ['KOT', (id: string) => writeKotMarks(id, null, { requireOrder: true }), 'kot_printed_at'],
  ])('a %s mark written from a stale read keeps the newer status and lines', async (kind, mark, column) => {
    const id = `stale-${kind}`;
    await insert('orders', { id, order_number: 31, status: 'ACTIVE', discount_amount: 0 });
    await insert('order_items', { id: `${id}-a`, menu_item_id: 'm_a', order_id: id, name: 'Dal', price: 100, quantity: 1 });
    const [stale] = await core.query<Record<string, unknown>>('SELECT * FROM orders WHERE id = ?', [id]);
    const staleLines = await core.query<Record<string, unknown>>('SELECT * FROM order_items WHERE order_id = ?', [id]);
    await core.invoke('db_execute_raw', { sql: "UPDATE orders SET status = 'BILLED', discount_amount = 20 WHERE id = ?", params: [id] });
    await core.invoke('db_execute_raw', { sql: 'UPDATE order_items SET quantity = 3 WHERE order_id = ?', params: [id] });
    vi.spyOn(orderCollection, 'find').mockResolvedValueOnce(new ModelRecord('orders', stale));
    const query = orderItemCollectionQuery(staleLines);

    await mark(id);

    const [order] = await core.query<Record<string, unknown>>(`SELECT status, discount_amount, ${column} AS stamp FROM orders WHERE id = ?`, [id]);
    expect(order).toMatchObject({ status: 'BILLED', discount_amount: 20 });
    expect(order.stamp).toBeGreaterThan(0);
    const [line] = await core.query<Record<string, unknown>>('SELECT quantity FROM order_items WHERE order_id = ?', [id]);
    expect(line.quantity).toBe(3);
    query.mockRestore();
  });
});
