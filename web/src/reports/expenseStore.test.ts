// Manual expenses on the real core: validation, the business date, per-restaurant web storage with
// the legacy key, and the table copy written and soft-deleted outside the sync queue.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useRealCore } from '../test/realCore';
import type { useExpenseStore as ExpenseStoreHook } from './expenseStore';

vi.setConfig({ testTimeout: 30000 });

const core = useRealCore();

beforeEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A fresh store, created (and so loaded from web storage) now. */
async function freshStore(): Promise<typeof ExpenseStoreHook> {
  vi.resetModules();
  return (await import('./expenseStore')).useExpenseStore;
}

function signIn(authRestaurant: string, restaurant = authRestaurant): void {
  localStorage.setItem('auth.restaurant_id', authRestaurant);
  localStorage.setItem('restaurant.id', restaurant);
}

const row = async (id: string) => (await core.query('SELECT * FROM expenses WHERE id = ?', [id]))[0];
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

describe('adding', () => {
  it('stores the trimmed label under the business date, in web storage and the table, never queued', async () => {
    signIn('rest_exp_a', 'rest_exp_other');
    const store = await freshStore();
    vi.useFakeTimers({ toFake: ['Date'] });

    vi.setSystemTime(new Date(2026, 2, 10, 5, 0));
    const early = store.getState().addExpense({ label: '  Rent  ', amount: 15000, note: 'March' });
    vi.setSystemTime(new Date(2026, 2, 10, 6, 0));
    const late = store.getState().addExpense({ label: 'Power', amount: 2300.5 });
    const given = store.getState().addExpense({ label: 'Gas', amount: 900, date: '2026-01-31', createdAt: 42, id: 'exp_given' });

    expect(early).toMatchObject({ label: 'Rent', amount: 15000, date: '2026-03-09', createdAt: new Date(2026, 2, 10, 5, 0).getTime(), note: 'March' });
    expect(early.id).toMatch(/^exp_\d+_\d{1,4}$/);
    expect(late.date).toBe('2026-03-10');
    expect(given).toMatchObject({ id: 'exp_given', date: '2026-01-31', createdAt: 42 });
    expect(store.getState().expenses).toEqual([early, late, given]);
    // "auth.restaurant_id" names the list.
    expect(stored('expenses.rest_exp_a')).toEqual([early, late, given]);

    await vi.waitFor(async () => {
      for (const id of [early.id, late.id, 'exp_given']) expect(await row(id)).toBeTruthy();
    }, { timeout: 5000 });
    expect(await row(early.id)).toMatchObject({
      restaurant_id: 'rest_exp_a', label: 'Rent', amount: 15000, date: '2026-03-09', created_at: early.createdAt, updated_at: early.createdAt, deleted_at: null,
    });
    expect(await row('exp_given')).toMatchObject({ created_at: 42, updated_at: 42 });
    expect(await core.query("SELECT * FROM sync_queue WHERE entity_type = 'expenses' OR entity_id IN (?, ?)", [early.id, 'exp_given'])).toEqual([]);
  });

  it.each([
    [{ label: '   ', amount: 10 }, 'Expense label cannot be empty.'],
    [{ amount: 10 }, 'Expense label cannot be empty.'],
    [{ label: 'Rent', amount: 0 }, 'Expense amount must be greater than zero.'],
    [{ label: 'Rent', amount: -5 }, 'Expense amount must be greater than zero.'],
    [{ label: 'Rent', amount: Number.NaN }, 'Expense amount must be greater than zero.'],
    [{ label: 'Rent', amount: '500' }, 'Expense amount must be greater than zero.'],
  ])('refuses %j with its message and stores nothing', async (input, message) => {
    signIn('rest_exp_invalid');
    const store = await freshStore();
    expect(() => store.getState().addExpense(input as never)).toThrow(message);
    expect(store.getState().expenses).toEqual([]);
    expect(localStorage.getItem('expenses.rest_exp_invalid')).toBeNull();
  });

  it('keeps the expense in the list when the table write fails', async () => {
    signIn('rest_exp_fail');
    const store = await freshStore();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const stop = core.failWhere('db_insert', (args) => args.table === 'expenses', 'Database error: disk full');
    try {
      const expense = store.getState().addExpense({ label: 'Salaries', amount: 40000 });
      await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[ExpenseStore] Failed to write expense to SQLite:', expect.anything()), { timeout: 5000 });
      expect(store.getState().expenses).toEqual([expense]);
      expect(stored('expenses.rest_exp_fail')).toEqual([expense]);
      expect(await row(expense.id)).toBeUndefined();
    } finally {
      stop();
    }
  });
});

describe('removing', () => {
  it('by position, by id (soft-deleting the row) and by label, amount and creation time', async () => {
    signIn('rest_exp_remove');
    const store = await freshStore();
    const { addExpense } = store.getState();
    const a = addExpense({ label: 'Rent', amount: 100, createdAt: 1 });
    const b = addExpense({ label: 'Power', amount: 200, createdAt: 2 });
    const c = addExpense({ label: 'Water', amount: 300, createdAt: 3 });
    await vi.waitFor(async () => expect(await row(c.id)).toBeTruthy(), { timeout: 5000 });

    store.getState().removeExpense(1);
    expect(store.getState().expenses).toEqual([a, c]);
    store.getState().removeExpense({ id: c.id });
    expect(store.getState().expenses).toEqual([a]);
    expect(stored('expenses.rest_exp_remove')).toEqual([a]);
    await vi.waitFor(async () => expect((await row(c.id)).deleted_at).not.toBeNull());
    expect((await row(b.id)).deleted_at).not.toBeNull();
    expect((await row(a.id)).deleted_at).toBeNull();

    // Records without an id (older lists) go by label, amount and creation time, every match.
    store.setState({ expenses: [{ label: 'Tips', amount: 5, createdAt: 9 } as never, a, { label: 'Tips', amount: 5, createdAt: 9 } as never] });
    store.getState().removeExpense({ label: 'Tips', amount: 5, createdAt: 9 });
    expect(store.getState().expenses).toEqual([a]);
  });

  it('logs a row that cannot be marked deleted and still removes it from the list', async () => {
    signIn('rest_exp_missing');
    const store = await freshStore();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.setState({ expenses: [{ id: 'exp_never_written', label: 'Old', amount: 1, date: '2026-01-01', createdAt: 1 }] });
    store.getState().removeExpense(0);
    expect(store.getState().expenses).toEqual([]);
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith('[ExpenseStore] Failed to mark expense as deleted in SQLite:', expect.anything()),
    { timeout: 5000 });
  });
});

describe('loading and reset', () => {
  it.each([
    ['the scoped key first', { 'expenses.rest_exp_load': '[{"id":"e1","label":"Rent","amount":1}]', expenses: '[{"id":"old"}]' }, ['e1']],
    ['the legacy key when the scoped one is absent', { expenses: '[{"id":"old","label":"Rent","amount":1}]' }, ['old']],
    ['nothing', {}, []],
  ])('reads %s', async (_, keys, ids) => {
    signIn('rest_exp_load');
    for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
    const store = await freshStore();
    expect(store.getState().expenses.map((expense) => expense.id)).toEqual(ids);
  });

  it('starts empty on unreadable JSON, with its console line', async () => {
    signIn('rest_exp_broken');
    localStorage.setItem('expenses.rest_exp_broken', '{not json');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const store = await freshStore();
    expect(store.getState().expenses).toEqual([]);
    expect(error).toHaveBeenCalledWith('Failed to parse expenses from storage:', expect.anything());
  });

  it('follows the restaurant signed in after the store was created, never writing one list under another key', async () => {
    // Created at start-up, before the session put the restaurant into web storage.
    localStorage.removeItem('auth.restaurant_id');
    localStorage.removeItem('restaurant.id');
    localStorage.removeItem('expenses');
    const rent = { id: 'exp_rent', label: 'Rent', amount: 1500, date: '2026-03-01', createdAt: 1 };
    const water = { id: 'exp_water', label: 'Water', amount: 90, date: '2026-03-01', createdAt: 2 };
    localStorage.setItem('expenses.rest_exp_follow_a', JSON.stringify([rent]));
    localStorage.setItem('expenses.rest_exp_follow_b', JSON.stringify([water]));
    const store = await freshStore();
    expect(store.getState().expenses).toEqual([]);

    signIn('rest_exp_follow_a');
    store.getState().followRestaurant();
    expect(store.getState().expenses).toEqual([rent]);
    // After a sign-out, a change made before anything was shown reads the list first, too.
    store.getState().reset();
    const power = store.getState().addExpense({ label: 'Electricity', amount: 200, id: 'exp_power' });
    expect(stored('expenses.rest_exp_follow_a')).toEqual([rent, power]);

    // The owner signs out and another restaurant signs in, in the same page.
    store.getState().reset();
    signIn('rest_exp_follow_b');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    store.getState().removeExpense({ id: 'exp_missing' });
    expect(store.getState().expenses).toEqual([water]);
    expect(stored('expenses.rest_exp_follow_b')).toEqual([water]);
    expect(stored('expenses.rest_exp_follow_a')).toEqual([rent, power]);
    await vi.waitFor(async () => expect(await row('exp_power')).toBeTruthy(), { timeout: 5000 });
    // The soft delete of the unknown id fails in its own write; it ends before the next test's store
    // (a second copy of the data bridge on the same core) starts writing.
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[ExpenseStore] Failed to mark expense as deleted in SQLite:', expect.any(Error)), { timeout: 5000 });
  });

  it('reset empties the list in memory only', async () => {
    signIn('rest_exp_reset');
    const store = await freshStore();
    const expense = store.getState().addExpense({ label: 'Rent', amount: 10 });
    store.getState().reset();
    expect(store.getState().expenses).toEqual([]);
    expect(stored('expenses.rest_exp_reset')).toEqual([expense]);
    await vi.waitFor(async () => expect(await row(expense.id)).toBeTruthy(), { timeout: 5000 });
  });
});
