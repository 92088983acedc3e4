// Who shares a write's outcome, on the real core: only work given the write's handle. Unrelated
// record calls and writes wait for an owned write to end, so its failure never undoes them, and
// two order-number allocations never interleave.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { generateOrderNumber } from '../../billing/orders/orderNumbering';
import { useRealCore } from '../../test/realCore';
import { database, orderCollection, expenseCollection, STUCK_WRITE_MS } from './dbBridge';

const RESTAURANT = 'rest_ownership';

describe('write ownership on the real core', () => {
  const core = useRealCore();

  beforeEach(async () => {
    localStorage.setItem('restaurant.id', RESTAURANT);
    localStorage.setItem('auth.restaurant_id', RESTAURANT);
    for (const table of ['orders', 'expenses', 'order_sequences']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
    }
    core.clearCalls();
  });

  const expenseIds = async () =>
    (await core.query<{ id: string }>('SELECT id FROM expenses ORDER BY id')).map((row) => row.id);

  it('a record call made while an unrelated write is open waits for it and survives its failure', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const failing = database.write(async (tx) => {
      await orderCollection.create((row) => {
        Object.assign(row, { id: 'order_doomed', order_number: 1, status: 'ACTIVE', total_amount: 0 });
      }, tx);
      await held;
      throw new Error('Cannot edit a paid order');
    });
    await vi.waitFor(() => expect(core.argsOf('db_insert')).toHaveLength(1));

    // Unrelated work: a plain create, a batch and a write of the older form, all started while
    // the failing write is open.
    const plain = expenseCollection.create((row) => {
      Object.assign(row, { id: 'exp_plain', label: 'Milk', amount: 10, date: '2026-12-14' });
    });
    const batch = database.batch(expenseCollection.prepareCreate((row) => {
      Object.assign(row, { id: 'exp_batch', label: 'Gas', amount: 20, date: '2026-12-14' });
    }));
    const shared = database.write(() =>
      expenseCollection.create((row) => {
        Object.assign(row, { id: 'exp_write', label: 'Ice', amount: 30, date: '2026-12-14' });
      }),
    );
    release();
    await expect(failing).rejects.toThrow('Cannot edit a paid order');
    await Promise.all([plain, batch, shared]);
    expect(await expenseIds()).toEqual(['exp_batch', 'exp_plain', 'exp_write']);
    expect(await core.query('SELECT id FROM orders')).toEqual([]);

    // None of them reached the core before the failing write had rolled back and ended.
    const sent = core.calls.map((call) => (call.cmd === 'db_execute_raw' ? String(call.args.sql).split(' ')[0] : call.cmd));
    const ended = sent.indexOf('RELEASE');
    expect(sent.indexOf('ROLLBACK')).toBeLessThan(ended);
    expect(sent.slice(0, ended).filter((cmd) => cmd === 'db_insert' || cmd === 'db_batch')).toHaveLength(1);
  });

  it('work given the handle shares the write: nested writes and calls roll back with it', async () => {
    await expect(
      database.write(async (tx) => {
        await expenseCollection.create((row) => {
          Object.assign(row, { id: 'exp_inner', label: 'Salt', amount: 1, date: '2026-12-14' });
        }, tx);
        await tx.write(async () => {
          await tx.executeRaw('INSERT INTO expenses (id, restaurant_id, label, amount, date, created_at) VALUES (?, ?, ?, ?, ?, ?)', ['exp_nested', RESTAURANT, 'Oil', 2, '2026-12-14', 1]);
        });
        throw new Error('abandon');
      }),
    ).rejects.toThrow('abandon');
    expect(await expenseIds()).toEqual([]);
    // One savepoint for the whole write, nested parts included.
    expect(core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('SAVEPOINT'))).toHaveLength(1);
  });

  it('background work started during a cashier write that fails runs after it, in its own write, and keeps its rows', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    // The cashier's write, of the form that takes no handle.
    const cashier = database.write(async () => {
      await orderCollection.create((row) => {
        Object.assign(row, { id: 'order_paid', order_number: 2, status: 'PAID', total_amount: 0 });
      });
      await held;
      throw new Error('Cannot edit a paid order');
    });
    await vi.waitFor(() => expect(core.argsOf('db_insert')).toHaveLength(1));
    const background = database.writeAlone((tx) =>
      tx.batch(expenseCollection.prepareCreate((row) => {
        Object.assign(row, { id: 'exp_pulled', label: 'Rice', amount: 5, date: '2026-12-14' });
      })),
    );
    release();
    await expect(cashier).rejects.toThrow('Cannot edit a paid order');
    await background;
    expect(await expenseIds()).toEqual(['exp_pulled']);
    expect(await core.query('SELECT id FROM orders')).toEqual([]);
  });

  it('a record call started as an owned write begins is sent before it or after it, never inside it', async () => {
    // The write's turn comes in the same tick as the calls: their check for an open write and
    // their sending must not be split by it.
    const failing = database.writeAlone(async (tx) => {
      await tx.executeRaw('SELECT 1');
      throw new Error('Cannot edit a paid order');
    });
    const plain = expenseCollection.create((row) => {
      Object.assign(row, { id: 'exp_same_tick', label: 'Milk', amount: 10, date: '2026-12-14' });
    });
    const batch = database.batch(expenseCollection.prepareCreate((row) => {
      Object.assign(row, { id: 'exp_batch_same_tick', label: 'Gas', amount: 20, date: '2026-12-14' });
    }));
    const raw = database.executeRaw('INSERT INTO expenses (id, restaurant_id, label, amount, date, created_at) VALUES (?, ?, ?, ?, ?, ?)', [
      'exp_raw_same_tick', RESTAURANT, 'Oil', 2, '2026-12-14', 1,
    ]);
    await expect(failing).rejects.toThrow('Cannot edit a paid order');
    await Promise.all([plain, batch, raw]);
    expect(await expenseIds()).toEqual(['exp_batch_same_tick', 'exp_raw_same_tick', 'exp_same_tick']);
  });

  it('a call inside an owned write that was not given the handle fails at once instead of waiting for ever', async () => {
    await expect(
      database.write(async (tx) => {
        await tx.executeRaw('SELECT 1');
        await expenseCollection.create((row) => {
          Object.assign(row, { id: 'exp_lost', label: 'Tea', amount: 3, date: '2026-12-14' });
        });
      }),
    ).rejects.toThrow('was not given its handle');
    expect(await expenseIds()).toEqual([]);
    // The write after it runs as usual.
    await database.write((tx) => tx.executeRaw('SELECT 1'));
  });

  it('in production a call inside an owned write that forgot its handle runs inside it once the write has sent nothing for a while', async () => {
    // Production: the check that throws at once is off there.
    vi.stubEnv('DEV', false);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const expense = (id: string) => (row: Record<string, unknown>) => {
      Object.assign(row, { id, label: 'Tea', amount: 3, date: '2026-12-14' });
    };
    try {
      let forgotten!: () => void;
      const waiting = new Promise<void>((resolve) => (forgotten = resolve));
      const write = database.write(async (tx) => {
        await expenseCollection.create(expense('exp_given'), tx);
        const calls = Promise.all([
          expenseCollection.create(expense('exp_forgot')),
          database.write(() => expenseCollection.create(expense('exp_nested'))),
        ]);
        forgotten();
        await calls;
        throw new Error('abandon');
      });
      await waiting;

      await vi.advanceTimersByTimeAsync(STUCK_WRITE_MS - 1);
      expect(core.argsOf('db_insert')).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      await expect(write).rejects.toThrow('abandon');
      // Both ran inside the write: its rollback took them too.
      expect(core.argsOf('db_insert')).toHaveLength(3);
      expect(await expenseIds()).toEqual([]);
      expect(logged).toHaveBeenCalledWith(expect.stringContaining('not given its handle'), expect.anything());
    } finally {
      vi.useRealTimers();
      vi.unstubAllEnvs();
      logged.mockRestore();
    }
    // The queue goes on: the next write gets its own transaction.
    await database.write((tx) => expenseCollection.create(expense('exp_after'), tx));
    expect(await expenseIds()).toEqual(['exp_after']);
  });

  it('a write of its own asked for inside a write fails at once in production too, naming its caller', async () => {
    vi.stubEnv('DEV', false);
    try {
      for (const outer of [(work: Parameters<typeof database.write>[0]) => database.write(work), (work: Parameters<typeof database.write>[0]) => database.writeAlone(work)]) {
        await expect(
          outer(async (tx) => {
            await tx.executeRaw('SELECT 1');
            await database.writeAlone((inner) => inner.executeRaw('SELECT 1'), 'The fast pull');
          }),
        ).rejects.toThrow("[dbBridge] The fast pull asked for a write of its own from inside another write, which would wait for that write for ever: pass the write's tx instead");
      }
    } finally {
      vi.unstubAllEnvs();
    }
    // The queue goes on.
    await database.writeAlone((tx) => expenseCollection.create((row) => Object.assign(row, { id: 'exp_alone', label: 'Tea', amount: 3, date: '2026-12-14' }), tx));
    expect(await expenseIds()).toEqual(['exp_alone']);
  });

  it('where no async stack shows the write, a write of its own waiting on a write that sends nothing fails after a while', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    try {
      let alone: Promise<unknown> | undefined;
      let asked!: () => void;
      const started = new Promise<void>((resolve) => (asked = resolve));
      const write = database.write(async (tx) => {
        await tx.executeRaw('SELECT 1');
        // Started from a queued task, its stack no longer shows the write it is inside.
        queueMicrotask(() => {
          alone = database.writeAlone((inner) => inner.executeRaw('SELECT 1'), 'The table clean-up');
          asked();
        });
        await started;
        await alone;
      });
      write.catch(() => undefined);
      await started;
      alone!.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(STUCK_WRITE_MS);
      await expect(alone).rejects.toThrow('[dbBridge] The table clean-up asked for a write of its own from inside another write');
      await expect(write).rejects.toThrow('The table clean-up');
    } finally {
      vi.useRealTimers();
    }
    await database.write((tx) => tx.executeRaw('SELECT 1'));
  });

  // SQLite ends the whole transaction on its own when a write is cut short (a statement stopped
  // at the time limit, a full disk, an I/O error; here the same through INSERT OR ROLLBACK). A
  // retry of that statement, or the body's next step, once ran outside the write and committed
  // alone while the write reported failure.
  describe('a write whose transaction SQLite ended on its own commits nothing of itself', () => {
    const insertA = (verb: string) =>
      `${verb} INTO expenses (id, restaurant_id, label, amount, date, created_at) VALUES ('exp_a', '${RESTAURANT}', 'Milk', 1, '2026-12-14', 1)`;
    const cutShort = insertA('INSERT OR ROLLBACK');
    const sentCutShort = () => core.argsOf('db_execute_raw').filter((args) => args.sql === cutShort);

    it('the failed statement is not tried again outside the write', async () => {
      await expect(
        database.write(async (tx) => {
          await tx.executeRaw(insertA('INSERT'));
          await tx.executeRaw(cutShort);
        }),
      ).rejects.toMatch(/UNIQUE constraint failed/);
      expect(sentCutShort()).toHaveLength(1);
      expect(await expenseIds()).toEqual([]);
    });

    it('the body\'s later steps are refused until the write ends, and the next write commits', async () => {
      await expect(
        database.write(async (tx) => {
          await tx.executeRaw(insertA('INSERT'));
          await tx.executeRaw(cutShort).catch(() => undefined);
          await expenseCollection.create((row) => {
            Object.assign(row, { id: 'exp_b', label: 'Gas', amount: 2, date: '2026-12-14' });
          }, tx);
        }),
      ).rejects.toMatch(/rolled back by SQLite when one of its statements failed \(Database error: UNIQUE constraint/);
      expect(await expenseIds()).toEqual([]);
      await database.write((tx) =>
        expenseCollection.create((row) => {
          Object.assign(row, { id: 'exp_next', label: 'Ice', amount: 3, date: '2026-12-14' });
        }, tx),
      );
      expect(await expenseIds()).toEqual(['exp_next']);
    });
  });

  it('two concurrent order-number allocations give two consecutive numbers', async () => {
    const [first, second] = await Promise.all([generateOrderNumber(), generateOrderNumber()]);
    expect(second.orderNumber - first.orderNumber).toBe(1);
    expect(second.dailySeq).toBe(first.dailySeq + 1);
    const sequences = core.argsOf('db_execute_raw').map((args) => String(args.sql).split(' ')[0]);
    // Each allocation's statements sit between its own SAVEPOINT and RELEASE.
    const firstRelease = sequences.indexOf('RELEASE');
    expect(sequences.lastIndexOf('SAVEPOINT')).toBeGreaterThan(firstRelease);
  });
});
