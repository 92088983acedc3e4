/**
 * What printing tells, or asks of, the billing area above it without importing it: the open cart
 * follows a KOT or bill that printed, and an order that reached the printer without its lines can be
 * fetched again from the cloud. Billing connects these when its modules load; the app loads them at
 * start-up (app/boot/areaLinks.ts). Until then a print still prints: only the follow-up is
 * skipped.
 */
import type { KotSnapshot } from './printMarks';

export interface PrintParticipantCalls {
  /** The KOT of this order printed with these quantities (the cart marks its lines sent). */
  kotPrinted(orderId: string, snapshot: KotSnapshot | undefined): void;
  /** The bill of this order printed at this time. */
  billPrinted(orderId: string, printedAt: number): void;
  /** Fetches an order's lines from the cloud; the order with its lines, or null when none came. */
  reloadOrderFromCloud(orderId: string): Promise<{ items: readonly unknown[] } | null>;
}

const participantCalls: Partial<PrintParticipantCalls> = {};

export function connectPrintParticipant(calls: Partial<PrintParticipantCalls>): void {
  Object.assign(participantCalls, calls);
}

/** The connected call, or undefined while no area has connected it. */
export function printParticipant<K extends keyof PrintParticipantCalls>(name: K): PrintParticipantCalls[K] | undefined {
  return participantCalls[name];
}
