/*
 * What the KOT and the bill read of an order, and the header pieces both print the same way.
 * Records mapped from the database carry camelCase fields with some snake_case twins; the
 * formatters read exactly the names listed here.
 */
import type { OrderNumberSource } from '../shell/kit/formatting';
import { bracketed, printableText } from './ticketText';

export interface TicketItem {
  name?: string | null;
  quantity: number;
  price?: number | null;
  notes?: string | null;
  printedQuantity?: number | null;
  kotPrinted?: boolean | null;
  kot_printed?: number | boolean | null;
}

export interface TicketOrder extends OrderNumberSource {
  items?: TicketItem[] | null;
  orderType?: string | null;
  tableName?: string | null;
  table_name?: string | null;
  sectionName?: string | null;
  section_name?: string | null;
  /** An ISO date-time text or a date. */
  createdAt: string | Date;
  staffName?: string | null;
  /** On the record of a second payment of an order: the order it paid again. */
  duplicateOf?: string | null;
}

export const isDineIn = (order: TicketOrder) => order.orderType === 'DINE_IN';

/** "Dine In" or "Takeaway", printed under the title. */
export const serviceLabel = (order: TicketOrder) => (isDineIn(order) ? 'Dine In' : 'Takeaway');

/** The table as the kitchen and the guest read it: "T4 [Roof Top]", "N/A" without a table. */
export function tableLabel(order: TicketOrder): string {
  const table = printableText(order.tableName || order.table_name) || 'N/A';
  const section = printableText(order.sectionName || order.section_name);
  return section ? `${table} ${bracketed(section)}` : table;
}

export const TAKEAWAY_HEADING = 'Takeaway / Delivery';
