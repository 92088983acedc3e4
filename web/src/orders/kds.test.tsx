// The kitchen display: its board rules, and the screen against the real core on fake intervals
// with a fake audio context (which orders show, the filter, the incremental reload, the item
// cycle, order-wide changes with their queued rows, failed writes, tones and scrolling).
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { useAlertStore } from '../shell/kit/alertStore';
import { syncService } from '../sync/syncService';
import { FakeAudioContext } from '../test/fakeAudioContext';
import { startRealCore, type RealCore } from '../test/realCore';
import { untilReal } from '../test/realTimeWait';
import { applyLoad, cardUrgency, formatAge, kindLabel, kitchenStatusOf, nextKitchenStatus, toKdsCard, visibleCards, type KdsCard } from './kdsBoard';
import { KDS_MUTED_KEY, KDSScreen } from './KDSScreen';
import { kdsService } from './kdsService';

const MIN = 60_000;
type Row = Record<string, unknown>;


const card = (orderId: string, statuses: string[], createdAt = 0): KdsCard => ({
  orderId,
  orderNumber: 1,
  tableName: 'T1',
  orderType: 'DINE_IN',
  items: statuses.map((status, i) => ({ id: `${orderId}-${i}`, name: 'Dish', quantity: 1, status })),
  createdAt,
  elapsedMinutes: 0,
});

describe('kitchen board rules', () => {
  it('reads a card from its rows, with the defaults for what is missing', () => {
    const now = 1_000_000_000;
    const bare = toKdsCard({ id: 'o1', order_number: 26121400000 + 42 }, [{ id: 'i1', name: '', quantity: null, notes: '', kot_status: '' }], now);
    expect(bare).toEqual({
      orderId: 'o1',
      orderNumber: 26121400042,
      dailySeq: 42,
      tableName: 'Takeaway',
      orderType: 'TAKEAWAY',
      items: [{ id: 'i1', name: 'Unknown Item', quantity: 1, status: 'PENDING' }],
      createdAt: now,
      elapsedMinutes: 0,
    });
    const full = toKdsCard(
      { id: 'o2', order_number: 7, daily_seq: 3, table_name: 'T9', order_type: 'DINE_IN', token_number: '12', source: 'APP', created_at: now - 9.5 * MIN },
      [{ id: 'i2', name: 'Dal', quantity: 2, notes: 'less salt', kot_status: 'READY' }],
      now,
    );
    expect(full).toMatchObject({ dailySeq: 3, tableName: 'T9', tokenNumber: '12', source: 'APP', elapsedMinutes: 9 });
    expect(full.items[0]).toEqual({ id: 'i2', name: 'Dal', quantity: 2, notes: 'less salt', status: 'READY' });
    // a future creation time (another terminal's clock) never gives a negative age
    expect(toKdsCard({ id: 'o3', created_at: now + MIN }, [], now).elapsedMinutes).toBe(0);
  });

  it('cycles PENDING, PREPARING, READY and back; anything else starts again at PENDING', () => {
    const cases: Array<[unknown, string]> = [
      ['PENDING', 'PREPARING'],
      ['PREPARING', 'READY'],
      ['READY', 'PENDING'],
      ['SERVED', 'PENDING'],
      ['COOKING', 'PENDING'],
      ['', 'PREPARING'],
      [null, 'PREPARING'],
    ];
    for (const [stored, next] of cases) expect(nextKitchenStatus(kitchenStatusOf(stored)), String(stored)).toBe(next);
  });

  it('shows cards with a line to serve, narrowed by the filter', () => {
    const cards = [card('pending', ['PENDING']), card('mixed', ['PREPARING', 'READY']), card('served', ['SERVED', 'SERVED']), card('ready', ['READY', 'SERVED'])];
    const ids = (filter: 'ALL' | 'PENDING' | 'PREPARING') => visibleCards(cards, filter).map((c) => c.orderId);
    expect(ids('ALL')).toEqual(['pending', 'mixed', 'ready']);
    expect(ids('PENDING')).toEqual(['pending']);
    expect(ids('PREPARING')).toEqual(['mixed']);
  });

  it('folds a load into the cards: gone orders drop, reread orders replace, empty rereads keep the old card', () => {
    const now = 100 * MIN;
    const previous = [card('a', ['PENDING'], 10 * MIN), card('b', ['PENDING'], 20 * MIN), card('gone', ['PENDING'], 5 * MIN)];
    const live = [{ id: 'a', created_at: 10 * MIN }, { id: 'b', created_at: 20 * MIN }, { id: 'new', created_at: 1 * MIN }];
    const reread = new Map<string, Row[]>([
      ['b', []],
      ['new', [{ id: 'n1', name: 'Naan', kot_status: 'PREPARING' }]],
    ]);
    const folded = applyLoad(previous, live, reread, now);
    expect(folded.map((c) => c.orderId)).toEqual(['new', 'a', 'b']);
    expect(folded.find((c) => c.orderId === 'b')?.items).toEqual(previous[1].items);
    expect(folded.map((c) => c.elapsedMinutes)).toEqual([99, 90, 80]);
    // nothing reread: only the gone card drops and the ages move on
    expect(applyLoad(previous, live, new Map(), now).map((c) => [c.orderId, c.elapsedMinutes])).toEqual([
      ['a', 90],
      ['b', 80],
    ]);
  });

  it('ages as minutes:seconds, amber from 8 and red from 15 minutes, and the kind of order', () => {
    const ages: Array<[number, string, string]> = [
      [-5_000, '00:00', 'normal'],
      [65_000, '01:05', 'normal'],
      [8 * MIN - 1_000, '07:59', 'normal'],
      [8 * MIN, '08:00', 'late'],
      [15 * MIN - 1_000, '14:59', 'late'],
      [15 * MIN, '15:00', 'urgent'],
      [125 * MIN + 7_000, '125:07', 'urgent'],
    ];
    for (const [age, text, urgency] of ages) {
      expect(formatAge(0, age)).toBe(text);
      expect(cardUrgency(Math.max(0, Math.floor(age / MIN)))).toBe(urgency);
    }
    const kinds: Array<[string | undefined, string, string]> = [
      ['APP', 'TAKEAWAY', '📱 QR Standee'],
      ['WEB', 'DINE_IN', '💻 Online Web'],
      ['POS', 'TAKEAWAY', '🥡 Takeaway'],
      [undefined, 'DELIVERY', '🪑 Dine-In'],
    ];
    for (const [source, orderType, label] of kinds) expect(kindLabel({ source, orderType })).toBe(label);
  });
});

describe('kitchen display on the real core', () => {
  let core: RealCore;
  let restaurant = 0;
  let R = '';
  let push: ReturnType<typeof vi.spyOn>;
  let kotEvents: unknown[] = [];
  let loads: Promise<unknown>[] = [];
  const scrolls = vi.fn();
  const onKotEvent = (event: Event) => kotEvents.push((event as CustomEvent).detail);

  beforeAll(async () => {
    core = await startRealCore();
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(() => {
    restaurant += 1;
    R = `rest_kds_${restaurant}`;
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    useAuthStore.setState({ restaurantName: 'Spice Hub' });
    useAlertStore.getState().hideAlert();
    FakeAudioContext.reset();
    vi.stubGlobal('AudioContext', FakeAudioContext);
    push = vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined as never);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    scrolls.mockClear();
    HTMLElement.prototype.scrollTo = scrolls as unknown as HTMLElement['scrollTo'];
    kotEvents = [];
    loads = [];
    const realLoad = kdsService.loadKdsCards;
    vi.spyOn(kdsService, 'loadKdsCards').mockImplementation((...args) => {
      const load = realLoad(...args);
      loads.push(load);
      return load;
    });
    window.addEventListener('kot-status-updated', onKotEvent);
    // The poll and the one-second tick are driven by hand; the bridge's own waits stay real.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    core.clearCalls();
  });

  afterEach(() => {
    cleanup();
    window.removeEventListener('kot-status-updated', onKotEvent);
    vi.useRealTimers();
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  let seq = 0;
  /** One order with its lines; each line is [id, extra columns]. */
  async function seedOrder(id: string, fields: Row = {}, lines: Array<[string, Row?]> = [[`${id}-a`]], restaurantId = R) {
    seq += 1;
    const at = Date.now() - 2 * MIN;
    const operations: Row[] = [
      {
        type: 'insert',
        table: 'orders',
        id,
        data: { id, restaurant_id: restaurantId, status: 'ACTIVE', order_number: 26121400000 + seq, daily_seq: seq, order_type: 'DINE_IN', table_name: 'T1', created_at: at, updated_at: at, ...fields },
      },
      ...lines.map(([lineId, extra = {}]) => ({
        type: 'insert',
        table: 'order_items',
        id: lineId,
        data: { id: lineId, restaurant_id: restaurantId, order_id: id, menu_item_id: 'm1', name: 'Paneer Tikka', price: 100, quantity: 1, kot_printed: 0, created_at: at, updated_at: at, ...extra },
      })),
    ];
    await core.invoke('db_batch', { operations });
    return seq;
  }

  const rows = (sql: string, params: unknown[] = []) => core.query<Row>(sql, params);
  const lineStates = async (orderId: string) =>
    (await rows('SELECT id, kot_status, kot_printed FROM order_items WHERE order_id = ? ORDER BY id', [orderId])).map((r) => [r.id, r.kot_status, r.kot_printed]);
  const queued = async (ids: string[]) =>
    (await rows(`SELECT entity_type, entity_id, operation, payload, synced FROM sync_queue WHERE entity_id IN (${ids.map(() => '?').join(',')}) ORDER BY rowid`, ids)).map((r) => ({
      ...r,
      payload: JSON.parse(String(r.payload)),
    }));
  const cardLabels = () => screen.queryAllByTestId('kds-card').map((c) => c.getAttribute('aria-label'));
  const cardOf = (seqNo: number) => screen.getByRole('article', { name: `Order #${seqNo}` });
  const switchesOf = (seqNo: number) => within(cardOf(seqNo)).getAllByRole('button', { name: /^Status: / });
  const renderBoard = async () => {
    render(<KDSScreen />);
    await waitFor(() => expect(screen.queryByRole('status', { name: 'Loading' })).toBeNull());
  };
  /** Sends a reload event and waits until the board has read the database again and drawn it. */
  const reloadBoard = async () => {
    const before = loads.length;
    act(() => {
      window.dispatchEvent(new Event('cloud-data-refreshed'));
    });
    await untilReal(() => expect(loads.length).toBeGreaterThan(before));
    await act(() => loads.at(-1)!.catch(() => undefined));
  };

  it('shows the live orders oldest first, and the filter narrows them', async () => {
    const t = Date.now();
    const active = await seedOrder('k-active', { created_at: t - 5 * MIN });
    const open = await seedOrder('k-open', { status: 'OPEN', created_at: t - 4 * MIN });
    const billed = await seedOrder('k-billed', { status: 'BILLED', created_at: t - 3 * MIN }, [['k-billed-a', { kot_status: 'PREPARING' }], ['k-billed-b', { kot_status: 'READY' }]]);
    const held = await seedOrder('k-hold', { status: 'ON_HOLD', created_at: t - 2 * MIN });
    for (const status of ['PENDING_ACCEPTANCE', 'PAID', 'CANCELLED', 'MERGED']) await seedOrder(`k-${status}`, { status });
    await seedOrder('k-deleted', { deleted_at: t });
    await seedOrder('k-elsewhere', {}, undefined, `${R}_other`);
    await seedOrder('k-served', {}, [['k-served-a', { kot_status: 'SERVED' }]]);
    await seedOrder('k-no-lines', {}, []);

    await renderBoard();
    expect(cardLabels()).toEqual([active, open, billed, held].map((n) => `Order #${n}`));
    expect(screen.getByText('Active Outlet: Spice Hub')).toBeTruthy();
    expect(within(cardOf(open)).getByText('Paneer Tikka')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'PREPARING' }));
    expect(cardLabels()).toEqual([`Order #${billed}`]);
    fireEvent.click(screen.getByRole('button', { name: 'PENDING' }));
    expect(cardLabels()).toEqual([active, open, held].map((n) => `Order #${n}`));
    fireEvent.click(screen.getByRole('button', { name: 'All (4)' }));
    expect(cardLabels()).toHaveLength(4);
  });

  it('a reload rereads only the order whose line changed', async () => {
    const first = await seedOrder('r-first');
    const second = await seedOrder('r-second');
    await renderBoard();
    expect(cardLabels()).toHaveLength(2);
    await core.invoke('db_execute_raw', { sql: 'UPDATE order_items SET kot_status = ?, updated_at = ? WHERE id = ?', params: ['PREPARING', Date.now(), 'r-second-a'] });

    core.clearCalls();
    await reloadBoard();
    await waitFor(() => expect(switchesOf(second)[0].getAttribute('title')).toBe('Status: PREPARING. Click to cycle.'));
    expect(switchesOf(first)[0].getAttribute('title')).toBe('Status: PENDING. Click to cycle.');
    const lineReads = core
      .argsOf('db_query')
      .filter((args) => args.table === 'order_items')
      .map((args) => ((args.options as { where: Row[] }).where.find((c) => c.field === 'order_id' && c.operator === 'in') as Row).value);
    expect(lineReads.at(-1)).toEqual(['r-second']);

    // nothing changed: no lines are read at all
    core.clearCalls();
    await reloadBoard();
    const reads = core.argsOf('db_query').filter((args) => args.table === 'order_items');
    expect(reads.every((args) => (args.options as { where: Row[] }).where.some((c) => c.field === 'updated_at'))).toBe(true);
  });

  it('the line switch cycles through the statuses, one queued row and one event each', async () => {
    const n = await seedOrder('c-order', {}, [['c-line', { name: 'Veg Momos' }]]);
    await renderBoard();
    const expected = ['PREPARING', 'READY', 'PENDING'];
    for (const [i, status] of expected.entries()) {
      // the check box and the switch do the same
      const control = i === 1 ? within(cardOf(n)).getByRole('checkbox') : switchesOf(n)[0];
      fireEvent.click(control);
      await waitFor(() => expect(switchesOf(n)[0].getAttribute('title')).toBe(`Status: ${status}. Click to cycle.`));
    }
    expect(await lineStates('c-order')).toEqual([['c-line', 'PENDING', 0]]);
    expect(await queued(['c-line'])).toEqual(
      expected.map((status) => ({ entity_type: 'order_items', entity_id: 'c-line', operation: 'UPDATE', payload: { kot_status: status }, synced: 0 })),
    );
    expect(kotEvents).toEqual(expected.map((newStatus) => ({ itemId: 'c-line', newStatus })));
    expect(push).toHaveBeenCalledTimes(3);
  });

  it('"Ready" readies and marks every open line, "Serve" clears the card, and a cycled line brings it back', async () => {
    const n = await seedOrder('w-order', {}, [
      ['w-printed', { kot_printed: 1, printed_quantity: 1 }],
      ['w-never', { name: 'Chicken Curry' }],
      ['w-earlier', { name: 'Lassi', kot_status: 'SERVED', kot_printed: 1 }],
    ]);
    await renderBoard();
    expect(within(cardOf(n)).queryByText('Lassi')).toBeNull();

    fireEvent.click(within(cardOf(n)).getByRole('button', { name: 'Ready' }));
    await untilReal(async () => expect((await lineStates('w-order')).map((l) => l[1])).toEqual(['SERVED', 'READY', 'READY']));
    expect(await lineStates('w-order')).toEqual([
      ['w-earlier', 'SERVED', 1],
      ['w-never', 'READY', 1],
      ['w-printed', 'READY', 1],
    ]);
    const readyRows = { entity_type: 'order_items', operation: 'UPDATE', payload: { kot_status: 'READY', kot_printed: 1 }, synced: 0 };
    expect(await queued(['w-printed', 'w-never', 'w-earlier'])).toEqual([
      { ...readyRows, entity_id: 'w-printed' },
      { ...readyRows, entity_id: 'w-never' },
    ]);
    // the core shows the lines inside the write's savepoint; the event and the push follow its release
    await untilReal(() => expect(kotEvents).toEqual([{ orderId: 'w-order', newStatus: 'READY' }]));
    await untilReal(() => expect(push).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(within(cardOf(n)).getByText('Chicken Curry').closest('li')?.className).toContain('kds-item--ready'));

    fireEvent.click(within(cardOf(n)).getByRole('button', { name: 'Serve' }));
    await screen.findByText('Kitchen is Clear!');
    expect(await lineStates('w-order')).toEqual([
      ['w-earlier', 'SERVED', 1],
      ['w-never', 'SERVED', 1],
      ['w-printed', 'SERVED', 1],
    ]);
    const served = (await queued(['w-printed', 'w-never', 'w-earlier'])).slice(2);
    expect(served.map((row) => [(row as Row).entity_id, row.payload])).toEqual([
      ['w-printed', { kot_status: 'SERVED' }],
      ['w-never', { kot_status: 'SERVED' }],
      ['w-earlier', { kot_status: 'SERVED' }],
    ]);

    expect(await kdsService.cycleItemStatus('w-never', 'SERVED')).toBe('PENDING');
    await reloadBoard();
    await waitFor(() => expect(cardLabels()).toEqual([`Order #${n}`]));
    expect(within(cardOf(n)).getAllByRole('listitem').map((li) => li.textContent)).toEqual([expect.stringContaining('Chicken Curry')]);
  });

  it.each([
    ['Ready', 'Failed to update order status.'],
    ['Prep', 'Failed to update order status.'],
    ['Serve', 'Failed to serve order.'],
  ])('a failed "%s" leaves the database as it was and says so', async (button, message) => {
    const n = await seedOrder('f-order', {}, [['f-a'], ['f-b']]);
    await renderBoard();
    const before = JSON.stringify([await rows('SELECT * FROM order_items WHERE order_id = ? ORDER BY id', ['f-order']), await queued(['f-a', 'f-b'])]);
    const release = core.failWhere('db_batch', () => true);
    try {
      fireEvent.click(within(cardOf(n)).getByRole('button', { name: button }));
      await untilReal(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title: 'Error', message }));
    } finally {
      release();
    }
    const after = JSON.stringify([await rows('SELECT * FROM order_items WHERE order_id = ? ORDER BY id', ['f-order']), await queued(['f-a', 'f-b'])]);
    expect(after).toBe(before);
    expect(cardLabels()).toEqual([`Order #${n}`]);
    expect(kotEvents).toEqual([]);
  });

  it('a failed line change is only logged', async () => {
    const n = await seedOrder('fl-order', {}, [['fl-a']]);
    await renderBoard();
    const release = core.failWhere('db_batch', () => true);
    try {
      fireEvent.click(switchesOf(n)[0]);
      await untilReal(() => expect(console.error).toHaveBeenCalledWith(expect.stringContaining('[KDS] Failed to cycle item fl-a'), expect.anything()));
    } finally {
      release();
    }
    expect(useAlertStore.getState().visible).toBe(false);
    expect(await lineStates('fl-order')).toEqual([['fl-a', null, 0]]);
  });

  const ms = (seconds: number | undefined) => Math.round((seconds ?? NaN) * 1000);
  /** Each tone as [type, Hz, start ms, stop ms, gain changes with their times in ms]. */
  const tonesOf = (context: FakeAudioContext) =>
    context.tones().map((t) => [t.type, t.frequency, ms(t.start), ms(t.stop), t.gain.map(([kind, value, at]) => [kind, value, ms(at)])]);

  it('chimes for new cards, beeps once for a card gone red across reloads, and scrolls to the end', async () => {
    const t = Date.now();
    const urgent = await seedOrder('u-urgent', { created_at: t - 15 * MIN - 2_000 });
    const late = await seedOrder('u-late', { created_at: t - 8 * MIN - 2_000 });
    await renderBoard();
    expect(cardOf(urgent).dataset.urgency).toBe('urgent');
    expect(cardOf(late).dataset.urgency).toBe('late');
    expect(within(cardOf(urgent)).getByLabelText('Age').textContent).toMatch(/^15:0\d$/);

    await untilReal(() => expect(FakeAudioContext.instances).toHaveLength(2));
    const [chime, beeps] = FakeAudioContext.instances.map(tonesOf);
    expect(chime).toEqual([
      ['sine', 587.33, 0, 200, [['set', 0.25, 0], ['exponentialRamp', 0.001, 200]]],
      ['sine', 880, 120, 470, [['set', 0.25, 120], ['exponentialRamp', 0.001, 470]]],
    ]);
    expect(beeps.map(([type, frequency, start, stop]) => [type, frequency, start, stop])).toEqual([
      ['square', 880, 0, 120],
      ['square', 880, 150, 270],
      ['square', 880, 300, 520],
    ]);
    await untilReal(() => expect(scrolls).toHaveBeenCalledWith({ top: expect.any(Number), behavior: 'smooth' }));

    // reloads and ticks while the red card stays: no second beep, no chime
    await reloadBoard();
    act(() => vi.advanceTimersByTime(3_000));
    await reloadBoard();
    expect(FakeAudioContext.instances).toHaveLength(2);

    // a further order chimes again and scrolls again
    scrolls.mockClear();
    await seedOrder('u-new');
    await reloadBoard();
    await waitFor(() => expect(cardLabels()).toHaveLength(3));
    await untilReal(() => expect(FakeAudioContext.instances).toHaveLength(3));
    expect(tonesOf(FakeAudioContext.instances[2])[0][0]).toBe('sine');
    await untilReal(() => expect(scrolls).toHaveBeenCalled());
  });

  it('muted: no sound at all, yet new cards still scroll into view (at once for less motion); the button keeps the choice', async () => {
    localStorage.setItem(KDS_MUTED_KEY, 'true');
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(prefers-reduced-motion: reduce)' }));
    await seedOrder('m-urgent', { created_at: Date.now() - 20 * MIN });
    await renderBoard();
    expect(cardLabels()).toHaveLength(1);
    await untilReal(() => expect(scrolls).toHaveBeenCalledWith({ top: expect.any(Number), behavior: 'auto' }));
    expect(FakeAudioContext.instances).toHaveLength(0);

    const mute = screen.getByRole('button', { name: 'Muted' });
    expect(mute.getAttribute('title')).toBe('Unmute sound alerts');
    fireEvent.click(mute);
    expect(localStorage.getItem(KDS_MUTED_KEY)).toBe('false');
    expect(screen.getByRole('button', { name: 'Alerts ON' }).getAttribute('title')).toBe('Mute sound alerts');
    // the red card already counted as beeped while muted: unmuting does not replay it
    await reloadBoard();
    expect(FakeAudioContext.instances).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Alerts ON' }));
    expect(localStorage.getItem(KDS_MUTED_KEY)).toBe('true');
  });

  it('polls every ten seconds and stops its timers when left', async () => {
    await renderBoard();
    expect(screen.getByText('Kitchen is Clear!')).toBeTruthy();
    // a pulled order keeps its older change time, yet it is new to the board
    await seedOrder('p-order', { updated_at: Date.now() - 60 * MIN });
    act(() => vi.advanceTimersByTime(10_000));
    await waitFor(() => expect(cardLabels()).toHaveLength(1));
    cleanup();
    expect(vi.getTimerCount()).toBe(0);
  });
});
