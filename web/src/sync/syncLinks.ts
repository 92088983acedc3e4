/**
 * What sync needs from the areas built on top of it, without importing them: after a pull the tables
 * are brought in line (billing), while the event stream is down the scheduler fetches pending online
 * orders (billing) and asks whether the stream is up (orders); a screen below orders (the billing floor)
 * keeps the stream open while it shows; the LAN client hands billing the lines the hub could not put
 * on a bill already settled. Those areas connect their calls here when
 * they load; the app loads them at start-up (app/boot/areaLinks.ts). A call not connected
 * yet counts as a failed step, which each caller already logs and survives.
 */
import type { RefusedStockMove } from './refusedStock';

/**
 * A line left off a bill settled without it: ids of the line and of the settled order, how much
 * of its quantity is unbilled (all of it when not given) and how much of that the kitchen had.
 */
export interface UnbilledLineNotice {
  id: string;
  orderId: string;
  quantity?: number;
  printedQuantity?: number;
  /** This terminal's queue rows of the line, which leave the queue in the write that bills it. */
  queueRowIds?: readonly string[];
}

export interface SyncParticipantCalls {
  /** Clears stuck tables and rewrites the shared table cache from the table rows. */
  reconcileTables(): Promise<void>;
  /** Reloads the table store the floor screens draw from (nothing to reload before it has loaded). */
  reloadTables(): Promise<void>;
  fetchPendingOnlineOrders(): Promise<unknown>;
  /** Whether the cloud event stream is connected. */
  isStreamConnected(): boolean;
  /** Keeps the event stream open for a screen until it lets go. */
  subscribeToOrderStream(screen: string): void;
  unsubscribeFromOrderStream(screen: string): void;
  /**
   * Bills lines this terminal pushed that the LAN hub left off a bill settled without them (they
   * still sit on this terminal's copy of the bill and are taken off it), and tells the cashier.
   */
  billUnbilledLines(lines: readonly UnbilledLineNotice[]): Promise<void>;
  /** Bills the hub's own lines it noted as left off a bill another terminal settled, and tells the cashier. */
  billHubUnbilledLines(): Promise<void>;
  /** Stops trying again on its own to bill the hub's noted lines (the hub stopped). */
  stopHubBillingRetries(): void;
  /** Moves back the stock this terminal's changes moved when the hub did not let them stand. */
  moveBackRefusedStock(moves: readonly RefusedStockMove[]): Promise<void>;
}

const participantCalls: Partial<SyncParticipantCalls> = {};

export function connectSyncParticipant(calls: Partial<SyncParticipantCalls>): void {
  Object.assign(participantCalls, calls);
}

/** The connected call, or undefined: for steps that have nothing to do until their area has loaded. */
export function connectedSyncParticipant<K extends keyof SyncParticipantCalls>(name: K): SyncParticipantCalls[K] | undefined {
  return participantCalls[name];
}

export function syncParticipant<K extends keyof SyncParticipantCalls>(name: K): SyncParticipantCalls[K] {
  const call = participantCalls[name];
  if (!call) throw new Error(`No area has connected "${name}" to sync`);
  return call;
}

/** Holds the event stream open for `screen`; the returned function lets go. Does nothing while no stream is connected. */
export function watchOrderStream(screen: string): () => void {
  participantCalls.subscribeToOrderStream?.(screen);
  return () => participantCalls.unsubscribeFromOrderStream?.(screen);
}
