import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../../test/fakeShell';
import { STARTUP_INDEX_STATEMENTS } from './startupIndexes';

// The "already ran" flag lives with the page, so every test takes a fresh copy of the module.
async function freshEnsure() {
  vi.resetModules();
  return (await import('./startupIndexes')).ensurePerformanceIndexes;
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  removeShell();
  vi.restoreAllMocks();
});

describe('ensurePerformanceIndexes', () => {
  it('sends the seven statements one after another, then never again in this page', async () => {
    const shell = installFakeShell();
    const ensure = await freshEnsure();

    shell.hold('db_execute_raw');
    const running = ensure();
    await Promise.resolve();
    expect(shell.rawSql()).toEqual([STARTUP_INDEX_STATEMENTS[0]]); // waits for each answer
    shell.release('db_execute_raw');
    await running;

    expect(shell.rawSql()).toEqual([...STARTUP_INDEX_STATEMENTS]);
    expect(STARTUP_INDEX_STATEMENTS).toHaveLength(7);
    expect(shell.argsOf('db_execute_raw').every((args) => Array.isArray(args.params) && args.params.length === 0)).toBe(true);
    expect(console.log).toHaveBeenCalledWith(
      '[DbIndexes] ✅ SQLite composite performance indexes initialized successfully.',
    );

    await ensure();
    expect(shell.rawSql()).toHaveLength(7);
  });

  it('retries a failing statement, then skips it and goes on', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell();
    shell.on('db_execute_raw', (args) => {
      if (String(args.sql).includes('idx_orders_created')) throw 'Database error: no such table: orders';
      return { changes: 0, lastInsertRowid: 0 };
    });
    const ensure = await freshEnsure();

    const running = ensure();
    await vi.advanceTimersByTimeAsync(1000);
    await running;

    const sent = shell.rawSql();
    expect(sent.filter((sql) => sql.includes('idx_orders_created'))).toHaveLength(4);
    expect([...new Set(sent)]).toEqual([...STARTUP_INDEX_STATEMENTS]);
  });

  it('outside the shell every statement fails quietly', async () => {
    removeShell();
    const ensure = await freshEnsure();
    await expect(ensure()).resolves.toBeUndefined();
    expect(console.warn).not.toHaveBeenCalledWith('[DbIndexes] Non-fatal error initializing database indexes:', expect.anything());
  });
});
