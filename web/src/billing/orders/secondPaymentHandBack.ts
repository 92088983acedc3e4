/*
 * Handing back a second payment. When two terminals settled one order between exchanges with the
 * LAN hub, the hub keeps the second payment as a record of its own (`duplicate_of` the order). The
 * cashier whose payment became that record hands it back to the guest from the settled-bill
 * editor, on the terminal that took it (its `settled_by` names "<cashier> on <terminal>"), with the
 * same approval an edit of a settled bill asks for (a manager's override for another cashier than
 * the one named): another terminal is not offered the step and is told who hands it back, and
 * refuses a hand-back asked of it all the same. A record whose payment names no terminal (taken by
 * a terminal of the previous release) is handed back anywhere. The record is voided in the
 * name of its own payment (its `settle_id` stays), at ₹0 with its dishes taken off, and stamped
 * with who handed it back (`closed_by`). A voided order counts in no report, so the day's takings
 * then match the drawers. The hub takes one hand-back of a record and refuses any other; this
 * terminal refuses one of a record it already holds handed back.
 */
import { recordAuditLog } from '../../session/auditLog';
import { useAuthStore } from '../../session/authStore';
import { consumeOverrideGrant } from '../../session/overrideGrants';
import { database, orderCollection } from '../../shell/bridge/dbBridge';
import { actedHere, cashierOf, namesThisTerminal, terminalOf } from '../../sync/terminalIdentity';
import { applyCartLines } from './orderLines';
import { getOrder } from './orderLookup';
import { SETTLED_EDIT_REFUSED_MESSAGE, SETTLED_EDIT_ROLES } from './orderSettlement';
import { prepareColumnChange, prepareSyncRow, runAfterWrite, SYNC_PAYLOAD_KEYS } from './orderWrites';
import type { Order } from '../../model/orderTypes';

export const NOT_A_SECOND_PAYMENT_MESSAGE = 'Only a second payment of an order can be handed back.';

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** The refusal of a hand-back of a record already handed back, naming who did. */
export function alreadyHandedBackMessage(closedBy: unknown): string {
  const who = cashierOf(closedBy).trim();
  const where = text(closedBy).slice(cashierOf(closedBy).length).trim();
  return `This payment was already handed back${who ? ` by ${who}` : ''}${where ? ` ${where}` : ''}. It is not handed back again.`;
}

/** Where a second payment's record stands, as this terminal sees it. */
export type HandBackStanding =
  /** Not a second payment's record. */
  | { kind: 'none' }
  /** Still held, and this terminal took it (or no terminal is named): the hand-back is offered here. */
  | { kind: 'here' }
  /** Still held, taken on another terminal, whose cashier hands it back there. */
  | { kind: 'elsewhere'; cashier: string; terminal: string }
  /** Handed back already, by whom (as "<cashier> on <terminal>"). */
  | { kind: 'handedBack'; by: string };

export interface HandBackFields {
  duplicateOf?: unknown;
  status?: unknown;
  settledBy?: unknown;
  closedBy?: unknown;
}

export function handBackStanding(record: HandBackFields): HandBackStanding {
  if (text(record.duplicateOf) === '') return { kind: 'none' };
  const status = text(record.status).toUpperCase();
  if (status === 'VOIDED' || status === 'CANCELLED') return { kind: 'handedBack', by: text(record.closedBy).trim() };
  const terminal = terminalOf(record.settledBy);
  if (terminal === '' || namesThisTerminal(record.settledBy)) return { kind: 'here' };
  return { kind: 'elsewhere', cashier: cashierOf(record.settledBy).trim() || 'Its cashier', terminal };
}

/** What another terminal is told of a second payment it did not take: who hands it back, and where. */
export function handedBackElsewhereMessage(standing: { cashier: string; terminal: string }): string {
  return `${standing.cashier} took this second payment on ${standing.terminal} and hands it back there.`;
}

/** The mark of a record handed back: by whom, so the cashier told to hand it back sees it is done. */
export function handedBackMark(by: string): string {
  return by ? `Handed back to the guest by ${by}.` : 'Handed back to the guest.';
}

export async function handBackSecondPayment(orderId: string, options: { authorizedByManager?: string } = {}): Promise<Order> {
  const authorised = options.authorizedByManager !== undefined && consumeOverrideGrant(options.authorizedByManager) !== null;
  if (!authorised) {
    const role = text(useAuthStore.getState().currentStaffRole).toUpperCase();
    if (!SETTLED_EDIT_ROLES.includes(role)) throw new Error(SETTLED_EDIT_REFUSED_MESSAGE);
  }
  let handedBack: { total: number; mode: string } = { total: 0, mode: '' };
  await database.write(async (tx) => {
    // Read inside the write: of two hand-backs on this terminal, the second sees the first.
    const record = await orderCollection.find(orderId);
    const standing = handBackStanding({ duplicateOf: record.duplicate_of, status: record.status, settledBy: record.settled_by, closedBy: record.closed_by });
    if (standing.kind === 'none') throw new Error(NOT_A_SECOND_PAYMENT_MESSAGE);
    if (standing.kind === 'handedBack') throw new Error(alreadyHandedBackMessage(record.closed_by));
    if (standing.kind === 'elsewhere') throw new Error(handedBackElsewhereMessage(standing));
    handedBack = { total: Number(record.total_amount) || 0, mode: text(record.payment_mode) };
    const now = Date.now();
    // The record's dishes were made and counted once, on the order it duplicates: no stock moves.
    const steps = await applyCartLines(record, [], { consumed: false, removedReason: 'Second payment handed back', at: now }, tx);
    const { update, record: after } = prepareColumnChange(record, {
      status: 'VOIDED',
      subtotal: 0,
      gst_amount: 0,
      discount_amount: 0,
      total_amount: 0,
      split_cash_amount: 0,
      split_upi_amount: 0,
      closed_by: actedHere(),
      updated_at: now,
      updatedAt: now,
    });
    steps.push(update, prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: after, keys: SYNC_PAYLOAD_KEYS.statusChange, at: now }));
    await tx.batch(steps);
  });
  await runAfterWrite('updateSettledOrder');
  try {
    await recordAuditLog({
      action: 'VOID_ORDER',
      entityType: 'orders',
      entityId: orderId,
      reason: 'Second payment handed back',
      payload: { orderId, totalAmount: handedBack.total, paymentMode: handedBack.mode, previousStatus: 'PAID', reason: 'Second payment handed back' },
    });
  } catch (error) {
    console.error('[orderService] Failed to record the hand-back in the audit log:', error);
  }
  return getOrder(orderId);
}
