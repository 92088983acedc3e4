/*
 * The customer directory's list read a page at a time. A directory may hold hundreds of thousands
 * of guests, far more than one answer of the core may carry: the screen asks for the number of
 * guests a search or segment holds (one COUNT) and then for the pages of them it brings into view.
 *
 * A search looks for its text anywhere in a guest's name or phone, which no index can seek, so it
 * visits every guest of the restaurant. It visits them in `idx_customers_search`, a narrow copy of
 * the name and phone in phone order, and reads from the table only the guests of the page.
 *
 * The pages are read by statement, since only a statement can start a page at a position: each
 * names the columns of a `Customer`, the active restaurant and the soft-delete rule the query
 * language adds by itself, and the same filter as `searchCustomers`, `getAllCustomers` and
 * `getSegment`. The order is total (the row's own number breaks ties), so a guest keeps her place
 * from one page to the next. Reads answer the data bridge's error text when they fail.
 */
import { database, getActiveRestaurantId, Q } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { CUSTOMER_COLUMNS, toCustomer, type Customer } from './customerRecords';
import { segmentSql } from './customerSegments';

export type ListingSegment = 'all' | 'vip' | 'frequent' | 'lapsed';

/** Which guests a directory list holds: a search's when its trimmed text is not empty, else a segment's. */
export interface CustomerListing {
  search: string;
  segment: ListingSegment;
}

const COLUMNS = CUSTOMER_COLUMNS.join(', ');
/**
 * A search or segment, which has no order of its own, lists by phone: the order of the
 * restaurant's phone index, so its first page is read without sorting every guest it holds.
 */
const BY_PHONE = 'phone, rowid';

/** The narrow index of the guests' names and phones, in the order a search lists them. */
const SEARCH_INDEX = 'idx_customers_search';

interface Filter {
  where: string;
  params: unknown[];
  order: string;
  /** The index the listing's guests are found in: a search's, which the planner would pass over. */
  index?: string;
}

/** The statement parts of a listing: its conditions with their values, and its order. */
export function listingFilter({ search, segment }: CustomerListing, now = Date.now()): Filter {
  const clauses = ['deleted_at IS NULL'];
  const params: unknown[] = [];
  const restaurantId = getActiveRestaurantId();
  if (restaurantId) {
    clauses.push('restaurant_id = ?');
    params.push(restaurantId);
  }
  const text = search.trim();
  if (text !== '') {
    const pattern = `%${Q.sanitizeLikeString(text)}%`;
    clauses.push("(phone LIKE ? ESCAPE '\\' OR name LIKE ? ESCAPE '\\')");
    params.push(pattern, pattern);
    return { where: clauses.join(' AND '), params, order: BY_PHONE, index: SEARCH_INDEX };
  }
  if (segment === 'all') {
    // Descending order puts the never-visited guests (no last visit) at the end, the newest first.
    return { where: clauses.join(' AND '), params, order: 'last_visit_at DESC, rowid DESC' };
  }
  const condition = segmentSql(segment, now);
  if (condition) {
    clauses.push(condition.sql);
    params.push(...condition.params);
  }
  return { where: clauses.join(' AND '), params, order: BY_PHONE };
}

async function selectRows(sql: string, params: unknown[]): Promise<Row[]> {
  const answer = await database.executeRaw(sql, params);
  if (!Array.isArray(answer)) throw new Error('The customer list read answered no rows');
  return answer;
}

const indexedBy = (index: string | undefined) => (index ? ` INDEXED BY ${index}` : '');

/** How many guests the listing holds. */
export async function countCustomers(listing: CustomerListing): Promise<number> {
  const { where, params, index } = listingFilter(listing);
  const [row] = await selectRows(`SELECT COUNT(*) AS count FROM customers${indexedBy(index)} WHERE ${where}`, params);
  return Number(row?.count ?? 0);
}

/** The listing's guests from position `offset` (from 0), at most `limit` of them. */
export async function getCustomerPage(listing: CustomerListing, offset: number, limit: number): Promise<Customer[]> {
  const { where, params, order, index } = listingFilter(listing);
  // A search picks the page's guests in its index alone, then reads only them from the table. By
  // its statistics the planner would rather walk the phone index, which lists in the same order
  // but reads each guest's whole row for her name: every row of the restaurant, for a few found.
  const sql = index
    ? `SELECT ${COLUMNS} FROM customers WHERE rowid IN (SELECT rowid FROM customers${indexedBy(index)} WHERE ${where} ORDER BY ${order} LIMIT ? OFFSET ?) ORDER BY ${order}`
    : `SELECT ${COLUMNS} FROM customers WHERE ${where} ORDER BY ${order} LIMIT ? OFFSET ?`;
  const rows = await selectRows(sql, [...params, limit, offset]);
  return rows.map(toCustomer);
}

/** The guest with this id while the listing holds her, else null. */
export async function getListedCustomer(listing: CustomerListing, id: string): Promise<Customer | null> {
  const { where, params } = listingFilter(listing);
  const [row] = await selectRows(`SELECT ${COLUMNS} FROM customers WHERE ${where} AND id = ? LIMIT 1`, [...params, id]);
  return row ? toCustomer(row) : null;
}
