// The lobby token board in Asia/Kolkata: its day start, tokens and columns, and the screen on the
// real core under a fake clock (the query, newest first, the paid window, refresh and the clock).
import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { SHIFT_CUTOFF_HOUR_KEY } from '../shell/kit/formatting';
import { startRealCore, type RealCore } from '../test/realCore';
import { untilReal } from '../test/realTimeWait';
import { isShownOnBoard, tokenColumns, tokenDayStart, toTokenEntry } from './tokenBoard';
import { TokenDisplayScreen } from './TokenDisplayScreen';

const MIN = 60_000;
/** A local time in the test zone on 14 December 2026 (day 13 for the day before). */
const at = (day: number, hour: number, minute = 0, second = 0) => new Date(2026, 11, day, hour, minute, second).getTime();

describe('token board rules', () => {
  it('starts the day at 06:00, the day before while the clock is earlier, whatever the shift setting', () => {
    localStorage.setItem(SHIFT_CUTOFF_HOUR_KEY, '4');
    const cases: Array<[number, number]> = [
      [at(14, 5, 30), at(13, 6)],
      [at(14, 5, 59, 59), at(13, 6)],
      [at(14, 6), at(14, 6)],
      [at(14, 23, 59), at(14, 6)],
      [at(14, 0, 0), at(13, 6)],
    ];
    for (const [now, start] of cases) expect(new Date(tokenDayStart(new Date(now))).toString(), new Date(now).toString()).toBe(new Date(start).toString());
    expect(new Date(at(14, 5, 30)).getTimezoneOffset()).toBe(-330);
  });

  it('names each order by its token, else by its daily sequence', () => {
    const now = at(14, 12);
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ token_number: '17', daily_seq: 3 }, '17'],
      [{ token_number: 17 }, '17'],
      [{ token_number: '', daily_seq: 3, order_number: 26121400003 }, '#3'],
      [{ order_number: 26121400012 }, '#12'],
      [{}, '#New'],
    ];
    for (const [row, token] of cases) expect(toTokenEntry({ id: 'o', status: 'ACTIVE', created_at: now, ...row }, now).tokenNumber, JSON.stringify(row)).toBe(token);
    expect(toTokenEntry({ id: 'o', status: 'ACTIVE', created_at: now - 9.9 * MIN, table_name: 'T4' }, now)).toEqual({
      id: 'o',
      tokenNumber: '#New',
      status: 'preparing',
      orderType: 'DINE_IN',
      tableName: 'T4',
      minutesWaiting: 9,
      rawStatus: 'ACTIVE',
      isRecentPaid: false,
    });
  });

  it('keeps ACTIVE and BILLED orders, and PAID ones for five minutes after their creation', () => {
    const now = at(14, 12);
    // [status, minutes since creation, column or null when not shown]
    const cases: Array<[string, number, string | null]> = [
      ['ACTIVE', 30, 'preparing'],
      ['BILLED', 180, 'ready'],
      ['PAID', 2, 'ready'],
      ['PAID', 4.99, 'ready'],
      ['PAID', 5, null],
      ['PAID', 10, null],
      ['ON_HOLD', 1, null],
      ['PENDING_ACCEPTANCE', 1, null],
      ['MERGED', 1, null],
    ];
    for (const [status, minutes, column] of cases) {
      const entry = toTokenEntry({ id: 'o', status, created_at: now - minutes * MIN }, now);
      const columns = tokenColumns([entry].filter(isShownOnBoard));
      const shownIn = columns.preparing.length ? 'preparing' : columns.ready.length ? 'ready' : null;
      expect(shownIn, `${status} after ${minutes} min`).toBe(column);
    }
  });
});

describe('token board on the real core', () => {
  let core: RealCore;
  let restaurant = 0;
  let R = '';

  beforeAll(async () => {
    core = await startRealCore();
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(() => {
    restaurant += 1;
    R = `rest_tokens_${restaurant}`;
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'], now: at(14, 5, 30) });
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function seed(rows: Array<Record<string, unknown> & { id: string }>) {
    await core.invoke('db_batch', {
      operations: rows.flatMap((row) => [
        { type: 'insert', table: 'orders', id: row.id, data: { restaurant_id: R, status: 'ACTIVE', order_type: 'TAKEAWAY', order_number: 1, updated_at: row.created_at, ...row } },
        { type: 'insert', table: 'order_items', id: `${row.id}-a`, data: { id: `${row.id}-a`, restaurant_id: R, order_id: row.id, menu_item_id: 'm', name: 'Dosa', price: 90, quantity: 1, created_at: row.created_at } },
      ]),
    });
  }

  const tokensIn = (column: string) =>
    within(screen.getByRole('region', { name: column }))
      .queryAllByRole('listitem')
      .map((card) => card.querySelector('.token-card__token')?.textContent);

  it('shows today\'s orders newest first in their columns, and moves on with the clock', async () => {
    useAuthStore.setState({ restaurantName: 'Spice Hub' });
    await seed([
      { id: 't-before-day', created_at: at(13, 5, 59), token_number: '99' },
      { id: 't-day-start', created_at: at(13, 6), token_number: '17' },
      { id: 't-dine', created_at: at(14, 5, 20), order_type: 'DINE_IN', daily_seq: 4, order_number: 26121400004, table_name: 'T2' },
      { id: 't-kitchen-ready', created_at: at(14, 5, 25), token_number: '21' },
      { id: 't-billed', created_at: at(14, 3), status: 'BILLED', token_number: '9' },
      { id: 't-paid-recent', created_at: at(14, 5, 27), status: 'PAID', token_number: '30' },
      { id: 't-paid-old', created_at: at(14, 5, 20), status: 'PAID', token_number: '31' },
      { id: 't-cancelled', created_at: at(14, 5, 29), status: 'CANCELLED', token_number: '32' },
      { id: 't-held', created_at: at(14, 5, 29), status: 'ON_HOLD', token_number: '33' },
      { id: 't-deleted', created_at: at(14, 5, 29), token_number: '34', deleted_at: at(14, 5, 29) },
      { id: 't-elsewhere', created_at: at(14, 5, 29), token_number: '35', restaurant_id: `${R}_other` },
    ]);
    // the kitchen has every line of this order ready: the board still waits for its bill
    await core.invoke('db_execute_raw', { sql: "UPDATE order_items SET kot_status = 'READY' WHERE order_id = ?", params: ['t-kitchen-ready'] });

    render(<TokenDisplayScreen />);
    await waitFor(() => expect(tokensIn('PREPARING')).toEqual(['21', '#4', '17']));
    expect(tokensIn('READY TO COLLECT')).toEqual(['30', '9']);
    expect(screen.getByText('3 active')).toBeTruthy();
    expect(screen.getByText('2 completed')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Spice Hub' })).toBeTruthy();
    const waits = screen.getAllByTestId('token-preparing').map((card) => [card.textContent, card.className.replace('token-card ', '')]);
    expect(waits).toEqual([
      ['215 mins wait', 'token-card--normal'],
      ['#410 mins wait', 'token-card--late'],
      ['171410 mins wait', 'token-card--urgent'],
    ]);
    expect(screen.getAllByTestId('token-ready').map((card) => card.textContent)).toEqual(['✓30COLLECT NOW', '✓9COLLECT NOW']);
    expect(screen.getByLabelText('Clock').textContent).toMatch(/05:30:00/);

    // 05:32:01: the paid order is past its five minutes; the next refresh drops it, the clock ticks
    vi.setSystemTime(at(14, 5, 32, 1) - 5_000);
    act(() => vi.advanceTimersByTime(5_000));
    await waitFor(() => expect(tokensIn('READY TO COLLECT')).toEqual(['9']));
    expect(screen.getByText('1 completed')).toBeTruthy();
    expect(screen.getByLabelText('Clock').textContent).toMatch(/05:32:01/);

    // a failed refresh keeps the board as it was
    const release = core.failWhere('db_query', () => true);
    act(() => vi.advanceTimersByTime(5_000));
    await untilReal(() => expect(console.error).toHaveBeenCalled());
    release();
    expect(tokensIn('PREPARING')).toEqual(['21', '#4', '17']);
  });

  it('shows both empty columns and the lobby name without a restaurant name; stops its timers when left', async () => {
    useAuthStore.setState({ restaurantName: '' });
    render(<TokenDisplayScreen />);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Refresh lobby queue' }).hasAttribute('disabled')).toBe(false));
    expect(screen.getByRole('heading', { name: 'Outlet Lobby' })).toBeTruthy();
    for (const text of ['All Caught Up', 'No orders in preparation queue right now.', 'Waiting For Orders', 'Mark orders ready at POS or KDS screens to display here.', '0 active', '0 completed']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(screen.getByText('PLEASE HAVE YOUR TOKEN RECEIPT READY • TOKENS ARE SERVED IN ORDER OF PREPARATION')).toBeTruthy();
    cleanup();
    expect(vi.getTimerCount()).toBe(0);
  });
});
