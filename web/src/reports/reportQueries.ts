/*
 * The statements the reports ask the database, through the data bridge's guarded raw read
 * (`database.executeRaw`, SELECT only). Each answers sums, counts and groups over the window,
 * never whole rows, so a month of orders costs a handful of small answers.
 *
 * Every statement keeps to the rules the record reads follow: the current restaurant only (when
 * one is signed in) and no soft-deleted rows. Parameters are numbered: ?1 the restaurant id ("" when
 * none), ?2 and ?3 the window's ends (both included). Local hours and dates are worked out here from
 * the page's own time zone (see `localTime`), so they match what the page would show.
 *
 * "First met" orders the reports keep are carried as sort keys: orders by `created_at`, order lines
 * in the order they were written (row id), stock rows by `created_at`.
 */
import { database, getActiveRestaurantId } from '../shell/bridge/dbBridge';

export type SqlRow = Record<string, unknown>;

export const COUNTED_STATUSES = "('PAID', 'BILLED')";
export const CONSUMPTION_TYPES = "('CONSUMPTION', 'SALE')";
export const FOOD_COST_TYPES = "('CONSUMPTION', 'SALE', 'WASTE')";

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
/** Clock changes never come closer together than this; the window is probed at this step. */
const PROBE_MS = 6 * HOUR_MS;

/** The page's offset from UTC at `at`, in ms (what `Date#getHours` adds). */
const offsetAt = (at: number) => Math.round(-new Date(at).getTimezoneOffset() * 60_000);

/**
 * The local clock over a window as SQL: `created_at` plus the page's offset, which changes only at
 * the clock changes found inside the window (each located to the millisecond).
 */
export function localTime(column: string, from: number, to: number): string {
  const changes: Array<{ at: number; offset: number }> = [];
  let offset = offsetAt(from);
  const first = offset;
  for (let probe = from; probe < to; ) {
    const next = Math.min(probe + PROBE_MS, to);
    if (offsetAt(next) !== offset) {
      let low = probe;
      let high = next;
      while (high - low > 1) {
        const middle = Math.floor((low + high) / 2);
        if (offsetAt(middle) === offset) low = middle;
        else high = middle;
      }
      offset = offsetAt(high);
      changes.push({ at: high, offset });
    }
    probe = next;
  }
  const at = `CAST(${column} AS INTEGER)`;
  if (changes.length === 0) return `(${at} + ${first})`;
  // Latest change first: the first WHEN that holds gives the offset in force.
  const cases = [...changes].reverse().map((change) => `WHEN ${at} >= ${change.at} THEN ${change.offset}`);
  return `(${at} + CASE ${cases.join(' ')} ELSE ${first} END)`;
}

/** Local hour (0–23) of a local-clock expression. */
export const localHourSql = (local: string) => `((${local} / ${HOUR_MS}) % 24)`;
/** Local calendar day of a local-clock expression, as whole days since 1970-01-01. */
export const localDaySql = (local: string) => `(${local} / ${DAY_MS})`;

/** "YYYY-MM-DD" of a day number from `localDaySql`. */
export function dayText(day: number): string {
  const date = new Date(day * DAY_MS);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

/** The restaurant and soft-delete conditions of a table read under `alias`. */
export function scoped(alias: string): string {
  const restaurant = getActiveRestaurantId() ? `${alias}.restaurant_id = ?1` : `?1 = ''`;
  return `${restaurant} AND ${alias}.deleted_at IS NULL`;
}

/**
 * Runs one statement with the restaurant bound, and the window's ends when given (statements that
 * read no window take none); rejects with the bridge's error.
 */
export async function select(sql: string, window?: { from: number; to: number }): Promise<SqlRow[]> {
  const params: unknown[] = [getActiveRestaurantId()];
  if (window) params.push(window.from, window.to);
  const answer = await database.executeRaw(sql, params);
  return Array.isArray(answer) ? answer : [];
}

export const num = (value: unknown): number => {
  if (value === undefined || value === null || value === '') return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

export const str = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

// ---- Orders -------------------------------------------------------------------------------

/** The counted orders of the window with the figures every report sums. */
function countedOrders(from: number, to: number): string {
  const local = localTime('o.created_at', from, to);
  return `counted AS MATERIALIZED (
    SELECT o.created_at AS created_at,
      COALESCE(o.subtotal, 0) AS subtotal, COALESCE(o.gst_amount, 0) AS gst, COALESCE(o.discount_amount, 0) AS discount,
      COALESCE(o.total_amount, 0) AS gross, MAX(COALESCE(o.subtotal, 0) - COALESCE(o.discount_amount, 0), 0) AS net,
      COALESCE(NULLIF(o.payment_mode, ''), 'UNKNOWN') AS mode, COALESCE(NULLIF(o.order_type, ''), 'DINE_IN') AS type,
      COALESCE(o.split_cash_amount, 0) AS split_cash, COALESCE(o.split_upi_amount, 0) AS split_upi,
      COALESCE(NULLIF(o.staff_id, ''), 'unknown') AS staff, COALESCE(o.staff_name, '') AS staff_name,
      o.id AS id, ${localHourSql(local)} AS hour, ${localDaySql(local)} AS day
    FROM orders o
    WHERE ${scoped('o')} AND o.created_at BETWEEN ?2 AND ?3 AND o.status IN ${COUNTED_STATUSES})`;
}

/** The counted orders' count and sums (gross, net, discount, GST, subtotal) alone. */
export function ordersTotalsSql(): string {
  return `SELECT COUNT(*) AS n, TOTAL(COALESCE(o.total_amount, 0)) AS a,
      TOTAL(MAX(COALESCE(o.subtotal, 0) - COALESCE(o.discount_amount, 0), 0)) AS b, TOTAL(COALESCE(o.discount_amount, 0)) AS c,
      TOTAL(COALESCE(o.gst_amount, 0)) AS d, TOTAL(COALESCE(o.subtotal, 0)) AS e
    FROM orders o
    WHERE ${scoped('o')} AND o.created_at BETWEEN ?2 AND ?3 AND o.status IN ${COUNTED_STATUSES}`;
}

/**
 * One answer of tagged rows: "total" (count; sums of gross, net, discount, GST, subtotal), "hour"
 * and "day" (count, net), "mode" (count, gross, split cash, split UPI, unallocated; first met),
 * "type" (count, net; first met) and "staff" (count, net, discount; first met, with the name on
 * that first order), the last the same figures as `staffSql`.
 */
export function ordersSummarySql(from: number, to: number): string {
  const split = `mode IN ('SPLIT', 'SPLIT_PAYMENT')`;
  const allocated = `(split_cash > 0 OR split_upi > 0)`;
  return `WITH ${countedOrders(from, to)}
    SELECT 'total' AS kind, NULL AS k, COUNT(*) AS n, TOTAL(gross) AS a, TOTAL(net) AS b, TOTAL(discount) AS c,
      TOTAL(gst) AS d, TOTAL(subtotal) AS e, NULL AS first_at, NULL AS name FROM counted
    UNION ALL SELECT 'hour', hour, COUNT(*), TOTAL(net), 0, 0, 0, 0, NULL, NULL FROM counted GROUP BY hour
    UNION ALL SELECT 'day', day, COUNT(*), TOTAL(net), 0, 0, 0, 0, NULL, NULL FROM counted GROUP BY day
    UNION ALL SELECT 'mode', mode, COUNT(*), TOTAL(gross),
      TOTAL(CASE WHEN ${split} AND ${allocated} THEN split_cash ELSE 0 END),
      TOTAL(CASE WHEN ${split} AND ${allocated} THEN split_upi ELSE 0 END),
      TOTAL(CASE WHEN ${split} AND NOT ${allocated} THEN gross ELSE 0 END), 0, MIN(created_at), NULL
      FROM counted GROUP BY mode
    UNION ALL SELECT 'type', type, COUNT(*), TOTAL(net), 0, 0, 0, 0, MIN(created_at), NULL FROM counted GROUP BY type
    UNION ALL SELECT 'staff', staff, COUNT(*), TOTAL(net), TOTAL(discount), 0, 0, 0, MIN(created_at), staff_name
      FROM counted GROUP BY staff`;
}

/** Per staff id: the name on its first order, count, net and discounts; first met first. */
export function staffSql(from: number, to: number): string {
  return `WITH ${countedOrders(from, to)}
    SELECT staff, MIN(created_at) AS first_at, staff_name, COUNT(*) AS n, TOTAL(net) AS revenue, TOTAL(discount) AS discount
    FROM counted GROUP BY staff ORDER BY first_at`;
}

// ---- Sold lines and recipes -----------------------------------------------------------------

/** A category's name as the reports show it: "Other" when unreadable, "Unknown" when blank. */
const categoryName = (menu: string, category: string) =>
  `CASE WHEN ${menu} IS NULL OR ${category}.id IS NULL THEN 'Other' WHEN COALESCE(${category}.name, '') = '' THEN 'Unknown' ELSE ${category}.name END`;

/** Menu references: every item by its `id`, and by its `server_id` where no item has that id. */
function menuRefs(): string {
  return `menu AS MATERIALIZED (SELECT m.id, m.server_id, m.category_id FROM menu_items m WHERE ${scoped('m')}),
    refs AS MATERIALIZED (
      SELECT id AS ref, id AS menu_id, category_id FROM menu
      UNION ALL
      SELECT server_id, id, category_id FROM menu
      WHERE COALESCE(server_id, '') <> '' AND server_id NOT IN (SELECT id FROM menu) GROUP BY server_id)`;
}

/** A mapping's cost: its ingredient's cost per unit (0 when unreadable), else its custom cost. */
function recipeCosts(activeOnly: boolean): string {
  const active = activeOnly ? 'AND r.is_active = 1' : '';
  return `recipe AS (
    SELECT r.menu_item_id AS item_key, TOTAL(COALESCE(r.quantity_consumed, 0) * (CASE WHEN COALESCE(r.inventory_item_id, '') <> ''
        THEN COALESCE(i.cost_per_unit, 0) ELSE COALESCE(r.custom_cost, 0) END)) AS cost
    FROM consumption_mappings r LEFT JOIN inventory_items i ON i.id = r.inventory_item_id AND ${scoped('i')}
    WHERE ${scoped('r')} ${active} AND r.menu_item_id <> ''
    GROUP BY r.menu_item_id)`;
}

/**
 * The counted orders of the window with the local hour alone: what the sold lines need. The LAN
 * hub's record of a second payment of an order is left out: its money counts with the takings,
 * but its lines are copies of dishes the kitchen made once, sold on the order it duplicates.
 */
function countedHours(from: number, to: number): string {
  return `counted AS MATERIALIZED (
    SELECT o.id AS id, ${localHourSql(localTime('o.created_at', from, to))} AS hour
    FROM orders o
    WHERE ${scoped('o')} AND o.created_at BETWEEN ?2 AND ?3 AND o.status IN ${COUNTED_STATUSES} AND o.duplicate_of IS NULL)`;
}

/**
 * The sold lines of the counted orders (second payments left out) grouped by menu item (the
 * resolved item's id, else the line's own `menu_item_id`) and local hour of the order: `k` the
 * item, `h` the hour, `n` and `p` the name and price on the first line met, `q` quantity, `r`
 * revenue, `c` category and `u` the recipe cost of one unit, in the order the groups were first
 * met. A month holds about as many groups as items × 24 hours, and each row's names are written,
 * carried and parsed once a row, so the names are one letter and the order key is not sent.
 * `activeOnly` false reads every recipe line (the fallback when the `is_active` condition cannot
 * be read).
 *
 * The lines are summed first by their own reference and hour from the covering index
 * `idx_order_items_sold` (no line row is read); only the few groups are then resolved to menu
 * items and categories, and only each group's first line is read for its name and price.
 */
export function soldGroupsSql(from: number, to: number, activeOnly = true): string {
  return `WITH ${countedHours(from, to)}, ${menuRefs()},
    ${recipeCosts(activeOnly)}
    SELECT g.item_key AS k, g.hour AS h, f.name AS n, COALESCE(f.price, 0) AS p, g.quantity AS q, g.revenue AS r, g.category AS c,
      CASE WHEN g.item_key = '' THEN 0 ELSE COALESCE(rc.cost, 0) END AS u
    FROM (SELECT COALESCE(r.menu_id, s.ref) AS item_key, s.hour AS hour, MIN(s.first_seq) AS first_seq,
        ${categoryName('r.menu_id', 'cat')} AS category, TOTAL(s.quantity) AS quantity, TOTAL(s.revenue) AS revenue
      -- The counted orders lead (CROSS JOIN keeps them outside), each finding its lines by index.
      FROM (SELECT l.menu_item_id AS ref, c.hour AS hour, MIN(l.rowid) AS first_seq,
          TOTAL(COALESCE(l.quantity, 0)) AS quantity, TOTAL(COALESCE(l.price, 0) * COALESCE(l.quantity, 0)) AS revenue
        FROM counted c CROSS JOIN order_items l ON l.order_id = c.id
        WHERE ${scoped('l')}
        GROUP BY l.menu_item_id, c.hour) s
      LEFT JOIN refs r ON r.ref = s.ref
      LEFT JOIN categories cat ON cat.id = r.category_id AND ${scoped('cat')}
      GROUP BY item_key, s.hour) g
    JOIN order_items f ON f.rowid = g.first_seq
    LEFT JOIN recipe rc ON rc.item_key = g.item_key
    ORDER BY g.first_seq`;
}

/** The available menu items (`id`, `name`), in the order they were written. */
export function availableMenuSql(): string {
  return `SELECT m.id, m.name FROM menu_items m WHERE ${scoped('m')} AND m.is_available = 1 ORDER BY m.rowid`;
}

// ---- Stock --------------------------------------------------------------------------------

/** |quantity_delta| × the row's own unit cost (a stored 0 counts), else the item's cost per unit. */
const stockCost = `ABS(COALESCE(s.quantity_delta, 0)) * (CASE WHEN s.unit_cost IS NULL OR s.unit_cost = ''
  THEN COALESCE(i.cost_per_unit, 0) ELSE s.unit_cost END)`;

/** The cost of the window's consumption and sale stock rows whose item can be read. */
export function stockCostSql(): string {
  return `SELECT TOTAL(${stockCost}) AS cost
    FROM stock_transactions s JOIN inventory_items i ON i.id = s.inventory_item_id AND ${scoped('i')}
    WHERE ${scoped('s')} AND s.created_at BETWEEN ?2 AND ?3 AND s.transaction_type IN ${CONSUMPTION_TYPES}`;
}

/**
 * Per ingredient with readable item: consumption cost and quantity (with the first consumption row's
 * time) and waste cost, over the window's consumption, sale and waste rows.
 */
export function stockByItemSql(): string {
  const waste = `s.transaction_type = 'WASTE'`;
  return `SELECT s.inventory_item_id AS item_id, i.name AS name, i.unit AS unit,
      MIN(CASE WHEN NOT ${waste} THEN s.created_at END) AS first_at,
      SUM(NOT ${waste}) AS consumption_rows,
      TOTAL(CASE WHEN NOT ${waste} THEN ${stockCost} ELSE 0 END) AS cost,
      TOTAL(CASE WHEN NOT ${waste} THEN ABS(COALESCE(s.quantity_delta, 0)) ELSE 0 END) AS quantity,
      TOTAL(CASE WHEN ${waste} THEN ${stockCost} ELSE 0 END) AS waste
    FROM stock_transactions s JOIN inventory_items i ON i.id = s.inventory_item_id AND ${scoped('i')}
    WHERE ${scoped('s')} AND s.created_at BETWEEN ?2 AND ?3 AND s.transaction_type IN ${FOOD_COST_TYPES}
    GROUP BY s.inventory_item_id ORDER BY first_at`;
}

/** Which dishes use each ingredient, with the dish's category, in the order the recipes are read. */
export function ingredientDishesSql(activeOnly = true): string {
  const active = activeOnly ? 'AND r.is_active = 1' : '';
  return `SELECT r.inventory_item_id AS item_id, r.menu_item_id AS dish, ${categoryName('d.id', 'cat')} AS category
    FROM consumption_mappings r
    LEFT JOIN menu_items d ON d.id = r.menu_item_id AND ${scoped('d')}
    LEFT JOIN categories cat ON cat.id = d.category_id AND ${scoped('cat')}
    WHERE ${scoped('r')} ${active} AND COALESCE(r.inventory_item_id, '') <> ''
    ORDER BY r.updated_at, r.rowid`;
}

/** The active inventory items at or below their minimum level, in the order the items are read. */
export function lowStockSql(): string {
  return `SELECT i.name, i.unit, COALESCE(i.current_stock, 0) AS current_stock, COALESCE(i.min_stock_level, 0) AS min_level,
      COALESCE(i.reorder_quantity, 0) AS reorder
    FROM inventory_items i
    WHERE ${scoped('i')} AND i.is_active = 1 AND COALESCE(i.current_stock, 0) <= COALESCE(i.min_stock_level, 0)
    ORDER BY i.updated_at, i.rowid`;
}
