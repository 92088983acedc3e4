// The hub page's watch of the lines a settle from another terminal left off: it bills what the hub
// noted when told so, and also after any push the hub applied, so a page that missed the one event
// naming them (its socket was reconnecting) does not leave them unbilled.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { HUB_EXCHANGE_APPLIED_EVENT } from './hubExchangeWatch';
import { connectSyncParticipant } from './syncLinks';
import { HUB_UNBILLED_LINES_EVENT, watchHubUnbilledLines } from './unbilledNotices';

vi.mock('./lanSettleNotices', async (importOriginal) => ({
  ...(await importOriginal<typeof import('./lanSettleNotices')>()),
  announcePaidTwice: vi.fn(async () => undefined),
  linesRestoredHere: vi.fn(async () => []),
  tellPaidLinesKept: vi.fn(async () => undefined),
}));

let shell: FakeShell;
let stop: (() => void) | null;
const billHubUnbilledLines = vi.fn(async () => undefined);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  shell = installFakeShell();
  billHubUnbilledLines.mockClear();
  connectSyncParticipant({ billHubUnbilledLines });
  stop = watchHubUnbilledLines();
  await flush(); // the subscriptions' ids arrive
});

afterEach(() => {
  stop?.();
  removeShell();
});

describe("the hub page's look at the lines it noted", () => {
  it.each([
    ['the event naming them', HUB_UNBILLED_LINES_EVENT, { lines: [{ id: 'l1', order_id: 'o1' }] }],
    ['a push applied, its own event missed', HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1'], cancelsOverruled: [], linesRestored: [] }],
  ])('bills what is noted on %s', async (_, event, payload) => {
    shell.emit(event, payload);
    await vi.waitFor(() => expect(billHubUnbilledLines).toHaveBeenCalledTimes(1));
  });

  it('looks no more once stopped', async () => {
    stop?.();
    stop = null;
    shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1'] });
    shell.emit(HUB_UNBILLED_LINES_EVENT, { lines: [] });
    await flush();
    expect(billHubUnbilledLines).not.toHaveBeenCalled();
  });
});
