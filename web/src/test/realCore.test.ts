// The real-core harness itself: the bridge's savepoint writes reach the shipped schema in order,
// a failed write leaves nothing, and injected failures reject without reaching the core.
import { describe, expect, it } from 'vitest';
import { database, orderCollection } from '../shell/bridge/dbBridge';
import { useRealCore } from './realCore';

describe('real core harness', () => {
  const core = useRealCore();

  it('runs savepoint writes on the real database and rolls back a failed one', async () => {
    localStorage.setItem('restaurant.id', 'rest_harness');
    await database.write(async () => {
      await orderCollection.create((row) => {
        row.id = 'order_harness_1';
        row.order_number = 4294967297; // above 2^31: crosses the bridge as an exact integer
        row.status = 'ACTIVE';
        row.total_amount = 0;
      });
    });
    await expect(
      database.write(async () => {
        await orderCollection.create((row) => {
          row.id = 'order_harness_2';
          row.order_number = 2;
          row.status = 'ACTIVE';
        });
        throw new Error('abandon');
      }),
    ).rejects.toThrow('abandon');

    const rows = await core.query<{ id: string; order_number: number; restaurant_id: string }>(
      'SELECT id, order_number, restaurant_id FROM orders ORDER BY id',
    );
    expect(rows).toEqual([{ id: 'order_harness_1', order_number: 4294967297, restaurant_id: 'rest_harness' }]);
    expect(core.argsOf('db_execute_raw').map((a) => String(a.sql).split(' ')[0])).toContain('SAVEPOINT');
  });

  it('rejects an injected failure without reaching the core', async () => {
    core.failOnce('db_count', 'Database error: injected');
    await expect(window.electronAPI!.db.count('orders', {})).rejects.toBe('Database error: injected');
    await expect(window.electronAPI!.db.count('orders', {})).resolves.toBe(1);
  });
});
