/*
 * Notices of lines left off a bill settled without them. A paired terminal reads them from its
 * push's answer ("unbilledLines"). The hub keeps its own in its database; its event
 * "mesh-unbilled-lines" says that new ones are there, and billing bills what is noted.
 */
import { listenNativeEvent } from '../shell/bridge/nativeBridge';
import { connectedSyncParticipant, type UnbilledLineNotice } from './syncLinks';
import { HUB_EXCHANGE_APPLIED_EVENT } from './hubExchangeWatch';
import { namesThisTerminal } from './terminalIdentity';
import { announcePaidTwice, linesRestoredHere, paidOrdersKeptOf, tellPaidLinesKept, tellPaidOrdersKept } from './lanSettleNotices';

/** The core's event naming the hub's own lines a settle from another terminal left off. */
export const HUB_UNBILLED_LINES_EVENT = 'mesh-unbilled-lines';
/** The core's event saying a push recorded a second payment of an order the hub holds paid. */
export const HUB_PAID_TWICE_EVENT = 'mesh-paid-twice';


type Row = Record<string, unknown>;

function numberOrNaN(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : NaN;
}

/** The well-formed notices of a list: each names a line and its order, with the quantities when given. */
export function unbilledLinesOf(listed: unknown): UnbilledLineNotice[] {
  if (!Array.isArray(listed)) return [];
  return listed
    .filter((line): line is Row => line !== null && typeof line === 'object')
    .map((line) => {
      const notice: UnbilledLineNotice = { id: String(line.id ?? ''), orderId: String(line.order_id ?? '') };
      const quantity = numberOrNaN(line.quantity);
      if (quantity > 0) notice.quantity = quantity;
      const printed = numberOrNaN(line.printed_quantity);
      if (printed >= 0) notice.printedQuantity = printed;
      return notice;
    })
    .filter((line) => line.id !== '' && line.orderId !== '');
}

/**
 * The overruled cancels this terminal's cashier made: each names who cancelled, and only she is
 * told. A cancel that names nobody (made before cancels were signed) is told here, on the hub.
 */
function ownCancelsOf(listed: unknown): string[] {
  if (!Array.isArray(listed)) return [];
  const own = listed.filter((entry) => {
    if (entry === null || typeof entry !== 'object') return true;
    const closedBy = (entry as Row).closed_by;
    return closedBy === undefined || closedBy === null || closedBy === '' || namesThisTerminal(closedBy);
  });
  return paidOrdersKeptOf(own);
}

/**
 * While the hub runs, bills the hub's own lines that a settle from another terminal left off (the
 * hub already took them off the paid bill) each time the hub says it noted more; what was noted
 * while nobody listened is billed when the signed-in screens open. Answers the function that
 * stops listening.
 */
export function watchHubUnbilledLines(): () => void {
  const billNoted = () => {
    const bill = connectedSyncParticipant('billHubUnbilledLines');
    bill?.().catch((error: unknown) => console.error('[LocalSync] Could not bill the lines a settle left off:', error));
  };
  const stopLines = listenNativeEvent<Row | null>(HUB_UNBILLED_LINES_EVENT, billNoted);
  // A push recorded a second payment of an order this terminal holds paid: its cashier is told too.
  const stopPaidTwice = listenNativeEvent<Row | null>(HUB_PAID_TWICE_EVENT, () => {
    announcePaidTwice().catch((error: unknown) => console.error('[LocalSync] Could not tell of orders paid twice:', error));
  });
  // The hub's cashier is told of a cancel or a change of theirs that a settle from the other
  // terminal did not let stand.
  const stopApplied = listenNativeEvent<Row | null>(HUB_EXCHANGE_APPLIED_EVENT, (payload) => {
    const overruled = ownCancelsOf(payload?.cancelsOverruled);
    if (overruled.length > 0) {
      tellPaidOrdersKept(overruled).catch((error: unknown) => console.error('[LocalSync] Could not tell of the cancels a payment overruled:', error));
    }
    linesRestoredHere(payload?.linesRestored)
      .then((restored) => tellPaidLinesKept(restored))
      .catch((error: unknown) => console.error('[LocalSync] Could not tell of the lines a settle set back:', error));
    // The notes are in the database, the event that named them is not: a page that missed it
    // (its socket was reconnecting) bills them with the next push instead of never.
    billNoted();
    // A settle may have billed a dish this terminal's cashier had moved to a bill she collected.
    announcePaidTwice().catch((error: unknown) => console.error('[LocalSync] Could not tell of dishes paid twice:', error));
  });
  return () => {
    stopLines();
    stopPaidTwice();
    stopApplied();
    connectedSyncParticipant('stopHubBillingRetries')?.();
  };
}
