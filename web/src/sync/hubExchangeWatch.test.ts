// The hub's watch of the exchanges other terminals' pushes applied, over the page's fake shell and
// stand-in table steps: which payloads bring the floor in line, a burst while a refresh runs, a
// failing step, and the stop.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { HUB_EXCHANGE_APPLIED_EVENT, watchHubExchanges } from './hubExchangeWatch';
import { connectSyncParticipant } from './syncLinks';

let shell: FakeShell;
let steps: string[];
let reconcile: ReturnType<typeof vi.fn<() => Promise<void>>>;
let stop: (() => void) | null;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const onStatusChanged = () => steps.push('table-status-changed');

beforeEach(async () => {
  shell = installFakeShell();
  steps = [];
  reconcile = vi.fn(async () => void steps.push('reconcile'));
  connectSyncParticipant({ reconcileTables: reconcile, reloadTables: async () => void steps.push('reload') });
  window.addEventListener('table-status-changed', onStatusChanged);
  stop = watchHubExchanges();
  await flush(); // the subscription's id arrives
});

afterEach(() => {
  stop?.();
  window.removeEventListener('table-status-changed', onStatusChanged);
  removeShell();
  vi.restoreAllMocks();
});

describe('the floor after an exchange', () => {
  it.each([
    ['a push that wrote orders', { orders: ['o1', 'o2'], cancelsOverruled: [], linesRestored: [] }, true],
    ['only overruled cancels', { cancelsOverruled: ['o3'] }, true],
    ['only restored lines', { orders: [], cancelsOverruled: [], linesRestored: ['l1'] }, true],
    ['no payload', undefined, true],
    ['a payload that is no object', 'applied', true],
    ['lists that are not lists', { orders: 'o1', cancelsOverruled: [], linesRestored: [] }, true],
    ['a push that wrote nothing', { orders: [], cancelsOverruled: [], linesRestored: [] }, false],
  ])('%s: refreshed %s', async (_, payload, refreshed) => {
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, payload);
    await vi.waitFor(() => expect(steps).toHaveLength(refreshed ? 3 : 0));
    await flush();
    // The tables are in line (cache and store) before the screens are told to read them.
    expect(steps).toEqual(refreshed ? ['reconcile', 'reload', 'table-status-changed'] : []);
  });

  it('a burst of exchanges during a refresh gives one more refresh after it, not one each', async () => {
    let release = () => undefined as void;
    reconcile.mockImplementationOnce(
      () =>
        new Promise<void>((resolve) => {
          release = () => {
            steps.push('reconcile');
            resolve();
          };
        }),
    );
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1'] });
    await flush();
    for (const id of ['o2', 'o3', 'o4']) shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: [id] });
    await flush();
    expect(steps).toEqual([]);

    release();
    await vi.waitFor(() => expect(steps.filter((step) => step === 'table-status-changed')).toHaveLength(2));
    await flush();
    expect(steps).toEqual(['reconcile', 'reload', 'table-status-changed', 'reconcile', 'reload', 'table-status-changed']);

    // Once done, the next exchange refreshes again.
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o5'] });
    await vi.waitFor(() => expect(steps).toHaveLength(9));
  });

  it('a failing clean-up is logged, and the screens are still told to read the floor again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    reconcile.mockRejectedValueOnce(new Error('database is locked'));
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1'] });
    await vi.waitFor(() => expect(steps).toEqual(['table-status-changed']));
    expect(warn).toHaveBeenCalledWith('[LocalSync] Could not bring the tables in line after an exchange:', expect.any(Error));
  });

  it('stopping unsubscribes, and an exchange after it changes nothing', async () => {
    stop?.();
    stop = null;
    await flush();
    expect(shell.argsOf('plugin:event|unlisten')).toEqual([{ event: HUB_EXCHANGE_APPLIED_EVENT, eventId: expect.any(Number) }]);
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1'] });
    await flush();
    expect(steps).toEqual([]);
  });
});
