/*
 * The LAN client of a terminal that is not the Cashier Hub, used while the internet is down: finds
 * the hub on the local subnet, pushes the orders and order lines it queued for the cloud, then pulls
 * the ones changed there (new ones are created, newer copies of held ones written over them), every
 * 15 seconds while offline; the hub then carries them to the cloud. The hub judges every change this
 * terminal made before this terminal takes the hub's copy: the push goes first, and the pull leaves
 * alone a row whose change still waits in the queue.
 *
 * Reads web storage "tamrix.cached_hub_ip" (written here by the scan), "tamrix.mesh_auth_token"
 * (the pairing token, typed in on the settings screen) and "tamrix.last_mesh_sync" (the pull
 * cursor, written here); the subnet from `net_get_local_subnet`; the unsynced `sync_queue` rows
 * and the local `orders` / `order_items` rows through the data bridge. Every request (ping, GET
 * "/api/mesh/pull", POST "/api/mesh/push" on port 8090) goes through the core's `net_request`
 * relay, since the page's content policy admits no direct request to another machine. Gives the
 * hub address in use and whether an exchange completed; writes pulled rows without queue rows and
 * marks the pushed orders' and lines' queue rows synced; a live order the pulled rows touched is
 * totalled again from its stored lines, and the tables are brought in line. An order taken on another
 * terminal keeps that terminal's name in `origin_terminal`, so the order lists can tell two "#1"s
 * apart. Every push says, in its header "X-Mesh-Bills-Unbilled", that this terminal bills the dishes
 * the answer names; dishes whose change the hub kept off a settled bill are told to the cashier, and
 * the pull that follows brings the hub's record of a second payment. A push the hub refuses (a row
 * it cannot take, or a body over its size limit) is split until the rows it cannot take are found:
 * the rest lands, and the cashier is shown the hub's reason for the rows that wait. Each pushed order
 * and line carries what its unsent changes started from (`columnStarts`), and the members only a
 * hub of the current exchange takes go only to a hub that said so ("exchange" in its ping, pull and
 * push answers; a hub not heard from yet is pinged before the push).
 */
import { toast } from '../shell/kit/toastStore';
import { database, getActiveRestaurantId, type PreparedOperation, type WriteScope } from '../shell/bridge/dbBridge';
import { orderTotalsFromLines } from '../model/gstCalculator';
import { kitchenMarksOfCopy, type KitchenMarked } from '../model/kitchenMarks';
import type { NetResponse } from '../shell/bridge/nativeTypes';
import { isNewerCopy } from './syncConflict';
import { chunked, markRowsSynced, placeholders, readUnsyncedRows, updateStep } from './syncQueue';
import { connectedSyncParticipant, type UnbilledLineNotice } from './syncLinks';
import { unbilledLinesOf } from './unbilledNotices';
import { BILLED_LINES_KEY, type SyncQueueRow } from './syncTypes';
import {
  announcePaidTwice,
  handBacksRefusedOf,
  keptPaidLinesOf,
  paidOrdersKeptOf,
  tellHandBacksRefused,
  tellPaidLinesKept,
  tellPaidMovesKept,
  tellPaidOrdersKept,
  tellSplitsShortened,
  type KeptPaidLine,
} from './lanSettleNotices';
import { dispatchWindowEvent, refreshTableState } from './pullAftermath';
import { runApartFromCloudPushes } from './syncPush';
import { noteSentHere, sentHereSince } from './sentHere';
import { overruledChangesOf, startingPoints, tellOverruledChanges, withStartingPoint } from './crossedChanges';
import { forHubOfExchange, pushedColumnStarts, withColumnStarts } from './columnStarts';
import { refusedStockMoves } from './refusedStock';
import { namesThisTerminal, TERMINAL_NAME_KEY, terminalName } from './terminalIdentity';

/** Sent with every push: this terminal bills the lines the hub names in "unbilledLines" itself. */
export const BILLS_UNBILLED_HEADER = 'X-Mesh-Bills-Unbilled';

export const HUB_PORT = 8090;
export const HUB_NODE_NAME = 'Tamrix-Cashier-Hub';
export const CACHED_HUB_KEY = 'tamrix.cached_hub_ip';
export const MESH_TOKEN_KEY = 'tamrix.mesh_auth_token';
export const LAST_MESH_SYNC_KEY = 'tamrix.last_mesh_sync';
export { TERMINAL_NAME_KEY, terminalName };
/** The origin of an order that the hub's own terminal took. */
export const HUB_TERMINAL_NAME = 'Cashier Hub';
export const CACHED_PING_TIMEOUT_MS = 150;
export const SCAN_PING_TIMEOUT_MS = 120;
/** The ping that asks a hub not heard from yet which exchange it takes, before a push. */
export const EXCHANGE_PING_TIMEOUT_MS = 1000;
export const SCAN_BATCH_SIZE = 20;
export const SCAN_INTERVAL_MS = 60_000;
export const SYNC_LOOP_INTERVAL_MS = 15_000;

type Row = Record<string, unknown>;

let hubAddress: string | null = null;
let loopTimer: ReturnType<typeof setInterval> | null = null;
/** The loop's latest exchange; it runs to its end when the loop stops. */
let loopExchange: Promise<boolean> = Promise.resolve(true);
let lastScanAt = 0;
/** What the hub at `address` last said of the exchange it takes (0: an answer that said nothing of it). */
let hubExchange: { address: string; exchange: number } | null = null;
/** The orders the exchange under way has already told its cashier of, from its push's answer. */
const toldByThisPush = new Set<string>();

function netBridge() {
  const net = typeof window === 'undefined' ? undefined : window.electronAPI?.net;
  return typeof net?.request === 'function' ? net : undefined;
}

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage refused: the hub is found again or the rows pulled again next time
  }
}

function parsed(data: unknown): unknown {
  if (typeof data !== 'string') return data;
  try {
    return JSON.parse(data);
  } catch {
    return data;
  }
}


const hubUrl = (address: string, path: string) => `http://${address}:${HUB_PORT}${path}`;

export interface MeshAnswer {
  ok: boolean;
  status: number;
  data: unknown;
}

/** One request to the hub through the relay, with the pairing token in both carriers. */
export async function meshRequest(
  url: string,
  token: string,
  options: { method?: string; body?: string; headers?: Record<string, string> } = {},
): Promise<MeshAnswer> {
  const net = netBridge();
  if (!net) throw new Error('Mesh networking bridge is unavailable in this environment');
  const response: NetResponse = await net.request({
    url,
    method: options.method ?? 'GET',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Mesh-Auth-Token': token, ...options.headers },
    ...(options.body === undefined ? {} : { body: options.body }),
  });
  return { ok: response.ok, status: response.status, data: parsed(response.data) };
}

/**
 * Notes the exchange a hub's answer says it takes. A taken answer that says nothing of it is a hub
 * of the previous exchange; any other answer says something only when it names one.
 */
function noteExchange(address: string, data: unknown, taken: boolean, headers?: Record<string, string>): void {
  let said = data !== null && typeof data === 'object' ? (data as Row).exchange : undefined;
  // The ping's body is fixed; the hub says it there in a header, as in its other answers.
  if (said === undefined || said === null) said = headerOf(headers, EXCHANGE_HEADER);
  if (said !== undefined && said !== null) hubExchange = { address, exchange: numberOr(said, 0) };
  else if (taken) hubExchange = { address, exchange: 0 };
}

const EXCHANGE_HEADER = 'x-mesh-exchange';

function headerOf(headers: Record<string, string> | undefined, name: string): string | undefined {
  if (!headers) return undefined;
  const found = Object.keys(headers).find((key) => key.toLowerCase() === name);
  return found === undefined ? undefined : headers[found];
}

/** Does a Cashier Hub answer the ping at this address within the time-out? Never rejects. */
async function answersAsHub(address: string, timeout: number): Promise<boolean> {
  try {
    const response = await netBridge()!.request({ url: hubUrl(address, '/api/mesh/ping'), method: 'GET', timeout });
    const data = parsed(response.data) as Row | null;
    const isHub = response.ok && data !== null && typeof data === 'object' && data.success === true && data.node === HUB_NODE_NAME;
    if (isHub) noteExchange(address, data, true, response.headers);
    return isHub;
  } catch {
    return false;
  }
}

/** The exchange the hub takes, as it last said; a hub not heard from yet is asked first. */
async function exchangeOfHub(hub: string): Promise<number> {
  if (hubExchange?.address !== hub) await answersAsHub(hub, EXCHANGE_PING_TIMEOUT_MS);
  return hubExchange?.address === hub ? hubExchange.exchange : 0;
}

async function scanSubnet(): Promise<string | null> {
  const subnet = String(await netBridge()!.getLocalSubnet());
  console.log(`[LocalSync] Scanning local LAN subnet: ${subnet}.X...`);
  for (let first = 1; first <= 254; first += SCAN_BATCH_SIZE) {
    const hosts = Array.from({ length: Math.min(SCAN_BATCH_SIZE, 255 - first) }, (_, i) => first + i);
    const answers = await Promise.all(hosts.map((host) => answersAsHub(`${subnet}.${host}`, SCAN_PING_TIMEOUT_MS)));
    const winner = hosts.find((_, i) => answers[i]);
    if (winner !== undefined) return `${subnet}.${winner}`;
  }
  return null;
}

/**
 * The hub address: the cached one when it answers, else a subnet scan. The background exchange scans
 * at most once a minute; `scanAtOnce` (a cashier pressed "Test LAN Connection") scans whenever asked.
 */
export async function findLocalHub(options: { scanAtOnce?: boolean } = {}): Promise<string | null> {
  if (!netBridge()) return null;
  const cached = readKey(CACHED_HUB_KEY);
  if (cached && (await answersAsHub(cached, CACHED_PING_TIMEOUT_MS))) {
    hubAddress = cached;
    console.log(`[LocalSync] Fast-connected to cached Cashier Hub at: ${cached}`);
    return cached;
  }
  if (!options.scanAtOnce && Date.now() - lastScanAt < SCAN_INTERVAL_MS) return null;
  lastScanAt = Date.now();
  try {
    const found = await scanSubnet();
    if (!found) return null;
    hubAddress = found;
    writeKey(CACHED_HUB_KEY, found);
    console.log(`[LocalSync] Found Cashier Local Hub POS at: ${found}`);
    toast.success(`Local Network POS Hub found at: ${found}`, 'Local Offline Sync');
    return found;
  } catch (error) {
    console.error('[LocalSync] Subnet scanning failed:', error);
    return null;
  }
}

// ---- Pulled rows ----------------------------------------------------------------------------

const camel = (name: string) => name.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

/** The row's value under the column name or its camelCase twin. */
function field(row: Row, name: string): unknown {
  const value = row[name];
  return value === undefined || value === null ? row[camel(name)] : value;
}

const orNull = (value: unknown) => (value === undefined ? null : value);

function numberOr(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

const ORDER_NULLABLE = [
  'table_id', 'table_name', 'section_name', 'daily_seq', 'token_number', 'discount_type', 'discount_reason',
  'payment_mode', 'staff_id', 'staff_name', 'customer_phone', 'deleted_at', 'parent_order_id', 'customer_id',
  'settle_id', 'settled_by', 'duplicate_of', 'closed_by',
] as const;
const ORDER_AMOUNTS = ['subtotal', 'gst_rate', 'gst_amount', 'discount_amount', 'total_amount'] as const;

/** Sets a column and its camelCase twin: the bridge pre-fills some twins and the core keeps the first. */
function put(record: Row, name: string, value: unknown): void {
  record[name] = value;
  const twin = camel(name);
  if (twin !== name && twin in record) record[twin] = value;
}

function fillCommon(record: Row, row: Row, now: number): void {
  put(record, 'id', String(field(row, 'id')));
  const restaurantId = field(row, 'restaurant_id');
  if (restaurantId !== undefined && restaurantId !== null && restaurantId !== '') put(record, 'restaurant_id', restaurantId);
  put(record, 'created_at', numberOr(field(row, 'created_at'), now));
  put(record, 'updated_at', numberOr(field(row, 'updated_at'), now));
  put(record, 'server_id', orNull(field(row, 'server_id')) ?? String(field(row, 'id')));
}

function fillOrder(record: Row, row: Row, now: number): void {
  fillCommon(record, row, now);
  for (const name of ORDER_NULLABLE) put(record, name, orNull(field(row, name)));
  for (const name of ORDER_AMOUNTS) put(record, name, numberOr(field(row, name), 0));
  put(record, 'order_number', numberOr(field(row, 'order_number'), 0));
  put(record, 'source', field(row, 'source') ?? 'DIRECT');
  put(record, 'order_type', field(row, 'order_type') ?? 'DINE_IN');
  put(record, 'status', field(row, 'status') ?? 'ACTIVE');
  put(record, 'covers', numberOr(field(row, 'covers'), 1));
}

function fillOrderItem(record: Row, row: Row, now: number): void {
  fillCommon(record, row, now);
  put(record, 'order_id', orNull(field(row, 'order_id')));
  put(record, 'menu_item_id', orNull(field(row, 'menu_item_id')));
  put(record, 'name', field(row, 'name') ?? '');
  put(record, 'price', numberOr(field(row, 'price'), 0));
  put(record, 'quantity', numberOr(field(row, 'quantity') ?? row.qty, 1));
  put(record, 'notes', orNull(field(row, 'notes') ?? row.note));
  // What the kitchen has of a new line is what its sender says it has.
  const marks = kitchenMarksOfCopy(null, { ...kitchenCopyOf(row), quantity: record.quantity });
  put(record, 'kot_printed', marks.kot_printed);
  put(record, 'printed_quantity', marks.printed_quantity);
  put(record, 'kot_status', null);
  // A line removed on another terminal arrives removed.
  put(record, 'deleted_at', orNull(field(row, 'deleted_at')));
}

/** A pulled line's kitchen marks, and its quantity when it carries one. */
function kitchenCopyOf(row: Row): KitchenMarked {
  const quantity = field(row, 'quantity') ?? row.qty;
  return { quantity: quantity === undefined || quantity === null ? undefined : numberOr(quantity, 1), printed_quantity: field(row, 'printed_quantity'), kot_printed: field(row, 'kot_printed') };
}

const asRows = (value: unknown): Row[] =>
  Array.isArray(value) ? value.filter((row): row is Row => row !== null && typeof row === 'object' && field(row as Row, 'id') != null) : [];

/** The local rows (in any restaurant) with the given ids: a create over one would replace it. */
async function heldRows(table: 'orders' | 'order_items', ids: string[]): Promise<Map<string, Row>> {
  const found = new Map<string, Row>();
  const status = table === 'orders' ? ', status, settle_id, closed_by, table_id, table_name' : ', order_id, quantity, kot_printed, printed_quantity, deleted_at';
  for (const part of chunked(ids)) {
    const rows = await database.executeRaw(
      `SELECT id, restaurant_id, updated_at${status} FROM ${table} WHERE id IN (${placeholders(part.length)})`,
      part,
    );
    for (const row of rows as Row[]) found.set(String(row.id), row);
  }
  return found;
}

/** The ids among `ids` of one table whose change here waits in the queue, unsent. */
async function waitingToBeSent(table: 'orders' | 'order_items', ids: string[]): Promise<Set<string>> {
  const waiting = new Set<string>();
  for (const part of chunked(ids)) {
    const rows = await database.executeRaw(
      `SELECT DISTINCT entity_id FROM sync_queue WHERE synced = 0 AND entity_type = ? AND entity_id IN (${placeholders(part.length)})`,
      [table, ...part],
    );
    for (const row of rows as Row[]) waiting.add(String(row.entity_id));
  }
  return waiting;
}

/** The lines among `ids` that were removed here and whose removal waits to be sent. */
async function linesRemovedHere(ids: string[]): Promise<Set<string>> {
  const removed = new Set<string>();
  for (const part of chunked(ids)) {
    const rows = await database.executeRaw(
      `SELECT entity_id FROM sync_queue WHERE synced = 0 AND entity_type = 'order_items' AND operation = 'DELETE' AND entity_id IN (${placeholders(part.length)})`,
      part,
    );
    for (const row of rows as Row[]) removed.add(String(row.entity_id));
  }
  return removed;
}

const ALTERNATE_NAMES: Record<string, string> = { quantity: 'qty', notes: 'note' };
const carries = (row: Row, name: string) => name in row || camel(name) in row || (ALTERNATE_NAMES[name] ?? name) in row;

/**
 * The columns a newer copy writes over a held row: those the copy carries, read as a create reads
 * them. The order keeps this terminal's number and its origin; a line takes the sender's
 * kitchen-ticket state without lowering what this terminal knows was sent, so a printed line is
 * not printed again.
 */
function updateFields(table: 'orders' | 'order_items', row: Row, now: number, held: Row): Row {
  const fields: Row = {};
  if (table === 'orders') fillOrder(fields, row, now);
  else fillOrderItem(fields, row, now);
  for (const name of ['kot_status', 'deleted_at']) {
    if (carries(row, name)) fields[name] = orNull(field(row, name));
  }
  for (const name of Object.keys(fields)) if (!carries(row, name)) delete fields[name];
  if (table === 'order_items' && ['quantity', 'kot_printed', 'printed_quantity'].some((name) => carries(row, name))) {
    Object.assign(fields, kitchenMarksOfCopy(held, kitchenCopyOf(row)));
  }
  delete fields.id;
  delete fields.order_number;
  delete fields.origin_terminal;
  return fields;
}

/** Rows of another restaurant never enter this terminal's data. */
function ownRestaurant(row: Row, restaurantId: string): boolean {
  const rowRestaurant = field(row, 'restaurant_id');
  return rowRestaurant === undefined || rowRestaurant === null || rowRestaurant === '' || !restaurantId || rowRestaurant === restaurantId;
}

/** Whether a pulled row may be written over the held one of the same id. */
function replacesHeld(table: 'orders' | 'order_items', held: Row, row: Row, restaurantId: string): boolean {
  const heldRestaurant = String(held.restaurant_id ?? '');
  if (restaurantId && heldRestaurant && heldRestaurant !== restaurantId) return false;
  return isNewerCopy(held, { status: field(row, 'status'), updated_at: field(row, 'updated_at'), settle_id: field(row, 'settle_id') }, table);
}

const LIVE_ORDER_STATUSES = new Set(['ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE']);

/**
 * A finished copy of an order still live here: the hub has judged the finish, and no live change
 * waiting here can ever reopen it there, so it is taken even over a change not yet sent.
 */
function finishesLiveOrder(table: 'orders' | 'order_items', held: Row, row: Row): boolean {
  const status = String(field(row, 'status') ?? '').toUpperCase();
  return table === 'orders' && LIVE_ORDER_STATUSES.has(String(held.status ?? '').toUpperCase()) && status !== '' && !LIVE_ORDER_STATUSES.has(status);
}

const asRowList = (answer: unknown): Row[] => (Array.isArray(answer) ? (answer as Row[]) : []);

const tableOf = (row: Row) => String(field(row, 'table_id') ?? '') || String(field(row, 'table_name') ?? '');

/** A paid copy at another table than this terminal's live copy: a move the payment did not let stand, if it was made here. */
function paidAtAnotherTable(held: Row, row: Row): boolean {
  const heldStatus = String(held.status ?? '').toUpperCase();
  const status = String(field(row, 'status') ?? '').toUpperCase();
  return LIVE_ORDER_STATUSES.has(heldStatus) && status === 'PAID' && tableOf(row) !== '' && tableOf(held) !== tableOf(row);
}

/** A pulled copy of a line that takes back what this terminal holds of it: its quantity, its bill or its removal. */
function undoesLineChange(held: Row, row: Row): boolean {
  const quantity = field(row, 'quantity') ?? row.qty;
  const order = field(row, 'order_id');
  return (
    (quantity !== undefined && quantity !== null && Number(quantity) !== Number(held.quantity)) ||
    (order !== undefined && order !== null && String(order) !== String(held.order_id)) ||
    (carries(row, 'deleted_at') && (orNull(field(row, 'deleted_at')) === null) !== (orNull(held.deleted_at) === null))
  );
}

/**
 * Of the lines a pull took back, those on a paid bill whose change this terminal's cashier made and
 * the hub took (the copy held here is that change): a settle taken elsewhere that never saw the
 * change set it back to what was collected.
 */
async function lineChangesSetBack(candidates: ReadonlyArray<{ id: string; held: Row }>): Promise<KeptPaidLine[]> {
  const own = candidates.filter(({ id, held }) => sentHereSince('order_items', id, Number(held.updated_at) || 0) !== null);
  const setBack: KeptPaidLine[] = [];
  for (const part of chunked(own.map(({ id }) => id))) {
    const rows = asRowList(
      await database.executeRaw(
        `SELECT i.id, i.order_id,
                (SELECT json_group_array(d.settled_by) FROM orders d WHERE d.duplicate_of = o.id AND d.deleted_at IS NULL) AS records
           FROM order_items i JOIN orders o ON o.id = i.order_id AND o.status = 'PAID'
          WHERE i.id IN (${placeholders(part.length)})`,
        part,
      ),
    );
    for (const row of rows) {
      // This terminal's own payment of that order is a record of its own, and its edits stand there.
      const records = JSON.parse(String(row.records ?? '[]')) as unknown[];
      if (records.some(namesThisTerminal)) continue;
      setBack.push({ id: String(row.id), orderId: String(row.order_id) });
    }
  }
  return setBack;
}

/**
 * Of the orders a pulled payment took back to the table it was paid at, those this terminal's cashier
 * had moved there: the move was made here and the hub took it, and the copy held here is that move.
 */
function movedHere(candidates: ReadonlyArray<{ id: string; held: Row }>): string[] {
  return candidates
    .filter(({ id, held }) => {
      const sent = sentHereSince('orders', id, Number(held.updated_at) || 0);
      return sent !== null && sent.table !== undefined && sent.table !== '' && sent.table === tableOf(held);
    })
    .map(({ id }) => id);
}

/**
 * A paid copy over this terminal's own cancel or void, already sent: the hub let a payment taken
 * elsewhere stand over it, and this terminal's cashier, who cancelled, is the one to be told.
 */
function overrulesOwnCancel(held: Row, row: Row): boolean {
  const heldStatus = String(held.status ?? '').toUpperCase();
  const status = String(field(row, 'status') ?? '').toUpperCase();
  return (heldStatus === 'CANCELLED' || heldStatus === 'VOIDED') && status === 'PAID' && namesThisTerminal(held.closed_by);
}

/**
 * The pulled lines merge row by row while an order row is taken whole from the newer copy, so a
 * live order's figures may count only one terminal's dishes: each order the pull wrote to is
 * totalled again from its stored lines, as the cart totals them. An order without lines here
 * keeps the figures it came with. Like the pulled rows themselves, this queues nothing: the hub
 * totals its copy from the same lines, and `updated_at` stays as it was.
 */
async function recomputeLiveOrders(tx: WriteScope, orderIds: ReadonlySet<string>): Promise<void> {
  const steps: PreparedOperation[] = [];
  for (const id of orderIds) {
    const [order] = asRowList(
      await tx.executeRaw('SELECT gst_rate, gst_mode, subtotal, gst_amount, discount_amount, total_amount, status FROM orders WHERE id = ? AND deleted_at IS NULL', [id]),
    );
    if (!order || !LIVE_ORDER_STATUSES.has(String(order.status))) continue;
    const lines = asRowList(await tx.executeRaw('SELECT price, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY rowid', [id]));
    if (lines.length === 0) continue;
    const totals = orderTotalsFromLines(order, lines);
    const changed = (Object.keys(totals) as Array<keyof typeof totals>).some((name) => order[name] !== totals[name]);
    if (changed) steps.push(updateStep('orders', id, { ...totals }));
  }
  if (steps.length > 0) await tx.batch(steps);
}

/**
 * Stores the pulled rows. A held row whose change here still waits to be sent is left alone: the
 * hub judges that change first, at the next push. Answers whether every row was taken, so the
 * cursor moves on only past a pull taken whole and the rows left alone come again.
 */
async function storePulledRows(orders: Row[], items: Row[]): Promise<boolean> {
  const restaurantId = getActiveRestaurantId();
  const freshOrders = orders.filter((row) => ownRestaurant(row, restaurantId));
  const freshItems = items.filter((row) => ownRestaurant(row, restaurantId));
  const [haveOrders, haveItems] = await Promise.all([
    heldRows('orders', freshOrders.map((row) => String(field(row, 'id')))),
    heldRows('order_items', freshItems.map((row) => String(field(row, 'id')))),
  ]);
  const removedHere = await linesRemovedHere(freshItems.map((row) => String(field(row, 'id'))).filter((id) => !haveItems.has(id)));
  const [ordersWaiting, itemsWaiting] = await Promise.all([
    waitingToBeSent('orders', [...haveOrders.keys()]),
    waitingToBeSent('order_items', [...haveItems.keys()]),
  ]);
  let leftAlone = false;
  const now = Date.now();
  const steps: PreparedOperation[] = [];
  const seen = new Set<string>();
  const touchedOrders = new Set<string>();
  // This terminal's cancels or voids that a payment taken elsewhere overruled at the hub.
  const cancelsOverruled: string[] = [];
  // Live orders here that a payment taken elsewhere put back at the table it was paid at.
  const paidElsewhere: Array<{ id: string; held: Row }> = [];
  // Lines here whose pulled copy takes back what they held: a change a settle may have set back.
  const linesTakenBack: Array<{ id: string; held: Row }> = [];
  const touch = (table: 'orders' | 'order_items', row: Row) => {
    const orderId = table === 'orders' ? field(row, 'id') : field(row, 'order_id');
    if (orderId !== undefined && orderId !== null && orderId !== '') touchedOrders.add(String(orderId));
  };
  const apply = (
    table: 'orders' | 'order_items',
    rows: Row[],
    held: Map<string, Row>,
    waiting: Set<string>,
    fill: (record: Row, row: Row, now: number) => void,
  ) => {
    const collection = database.getCollection(table);
    // The newest copy of each id first: a pull may answer one id more than once.
    const newestFirst = [...rows].reverse();
    for (const row of newestFirst) {
      const id = String(field(row, 'id'));
      if (seen.has(`${table}:${id}`)) continue;
      seen.add(`${table}:${id}`);
      const local = held.get(id);
      if (!local) {
        // Removed here and not yet sent: the hub's copy is the one to be removed.
        if (table === 'order_items' && removedHere.has(id)) continue;
        // Removed on the hub before this terminal ever held it: nothing to remove.
        if (table === 'order_items' && orNull(field(row, 'deleted_at')) !== null && field(row, 'menu_item_id') == null) continue;
        steps.push(collection.prepareCreate((record) => fill(record, row, now)));
      } else if (waiting.has(id) && !finishesLiveOrder(table, local, row)) {
        leftAlone = true;
        continue;
      } else if (replacesHeld(table, local, row, restaurantId)) {
        steps.push(updateStep(table, id, updateFields(table, row, now, local)));
        // Told once: a cancel the push's answer already named is not told again by its pull.
        if (table === 'orders' && overrulesOwnCancel(local, row) && !toldByThisPush.has(id)) cancelsOverruled.push(id);
        if (table === 'orders' && paidAtAnotherTable(local, row) && !toldByThisPush.has(id)) paidElsewhere.push({ id, held: local });
        if (table === 'order_items' && undoesLineChange(local, row) && !toldByThisPush.has(id)) linesTakenBack.push({ id, held: local });
        // A line that moved to another order leaves its old one to be totalled again too.
        touch(table, local);
      } else {
        continue;
      }
      touch(table, row);
    }
  };
  apply('orders', freshOrders, haveOrders, ordersWaiting, (record, row, at) => {
    fillOrder(record, row, at);
    // The hub's own orders come without an origin: they were taken on the hub's terminal. A record
    // the hub made of this terminal's own payment names this terminal: it is no other's.
    const origin = orNull(field(row, 'origin_terminal')) ?? HUB_TERMINAL_NAME;
    put(record, 'origin_terminal', origin === terminalName() ? null : origin);
  });
  apply('order_items', freshItems, haveItems, itemsWaiting, fillOrderItem);
  if (steps.length === 0) return !leftAlone;
  await database.write(async (tx) => {
    await tx.batch(steps);
    await recomputeLiveOrders(tx, touchedOrders);
  });
  // An order settled or moved on the other terminal frees or takes its table here too.
  await refreshTableState({ reconcile: true, warning: '[LocalSync] Could not bring the tables in line after a pull:' });
  dispatchWindowEvent('table-status-changed');
  // The exchange ends once its cashier is told: what it says is on screen when the exchange is done.
  if (cancelsOverruled.length > 0) {
    await tellPaidOrdersKept(cancelsOverruled).catch((error: unknown) => console.error('[LocalSync] Could not tell of the cancels a payment overruled:', error));
  }
  if (linesTakenBack.length > 0) {
    await lineChangesSetBack(linesTakenBack)
      .then((lines) => tellPaidLinesKept(lines))
      .catch((error: unknown) => console.error('[LocalSync] Could not tell of the changes a payment set back:', error));
  }
  const moved = movedHere(paidElsewhere);
  if (moved.length > 0) {
    await tellPaidMovesKept(moved).catch((error: unknown) => console.error('[LocalSync] Could not tell of the moves a payment overruled:', error));
  }
  return !leftAlone;
}

// ---- Push ------------------------------------------------------------------------------------

async function readLocalRows(table: 'orders' | 'order_items', ids: string[], restaurantId: string): Promise<Row[]> {
  const rows: Row[] = [];
  for (const part of chunked(ids)) {
    const params: unknown[] = [...part];
    let sql = `SELECT * FROM ${table} WHERE id IN (${placeholders(part.length)})`;
    if (restaurantId) {
      sql += ' AND restaurant_id = ?';
      params.push(restaurantId);
    }
    rows.push(...((await database.executeRaw(sql, params)) as Row[]));
  }
  return rows;
}

const entityIds = (rows: SyncQueueRow[], type: string) => [
  ...new Set(rows.filter((row) => row.entity_type === type).map((row) => String(row.entity_id))),
];

/**
 * The lines the settle of each order billed, from its newest queued row that lists them: the
 * order's lines here may since include some pulled from the hub that the settle never billed.
 */
function billedLinesByOrder(queued: SyncQueueRow[]): Map<string, unknown> {
  const billed = new Map<string, unknown>();
  for (const row of queued) {
    if (row.entity_type !== 'orders') continue;
    try {
      const payload = JSON.parse(String(row.payload)) as Row | null;
      const lines = payload?.[BILLED_LINES_KEY];
      if (Array.isArray(lines)) billed.set(String(row.entity_id), lines);
    } catch {
      // an unreadable payload names no lines
    }
  }
  return billed;
}

/**
 * A line removed here is gone from this terminal's table and leaves only its DELETE queue row: it
 * goes to the hub as a removed line, so the hub and every terminal drop it from the order's total.
 */
function removedLines(queued: SyncQueueRow[], present: Row[], restaurantId: string): Row[] {
  const held = new Set(present.map((row) => String(row.id)));
  const removed = new Map<string, Row>();
  for (const row of queued) {
    const id = String(row.entity_id);
    if (row.entity_type !== 'order_items' || String(row.operation).toUpperCase() !== 'DELETE' || held.has(id)) continue;
    let payload: Row | null = null;
    try {
      payload = JSON.parse(String(row.payload)) as Row | null;
    } catch {
      continue;
    }
    const orderId = payload?.order_id ?? payload?.orderId;
    if (typeof orderId !== 'string' || orderId === '') continue;
    const at = numberOr(row.created_at, Date.now());
    const rowRestaurant = row.restaurant_id || restaurantId;
    if (restaurantId && rowRestaurant !== restaurantId) continue;
    removed.set(id, { id, order_id: orderId, deleted_at: at, updated_at: at, ...(rowRestaurant ? { restaurant_id: rowRestaurant } : {}) });
  }
  return [...removed.values()];
}

/** Orders taken here go out with this terminal's name, so other terminals can show where they came from. */
function withOrigin(order: Row, name: string): Row {
  const origin = order.origin_terminal;
  return origin === undefined || origin === null || origin === '' ? { ...order, origin_terminal: name } : order;
}

/** What one push sends: orders with their lines, and lines whose order is not among them. */
interface PushPart {
  orders: Row[];
  orderItems: Row[];
}

/** The push split by order, each order with its lines, so a refused push can be halved by whole orders. */
function byOrder(part: PushPart): PushPart[] {
  const groups = new Map<string, PushPart>();
  const groupOf = (orderId: string) => {
    let group = groups.get(orderId);
    if (!group) groups.set(orderId, (group = { orders: [], orderItems: [] }));
    return group;
  };
  for (const order of part.orders) groupOf(String(order.id)).orders.push(order);
  for (const line of part.orderItems) groupOf(String(line.order_id ?? line.orderId ?? '')).orderItems.push(line);
  return [...groups.values()];
}

function joined(parts: PushPart[]): PushPart {
  return { orders: parts.flatMap((part) => part.orders), orderItems: parts.flatMap((part) => part.orderItems) };
}

/** The hub's reason for a refusal: its error text, else the status. */
function refusalReason(answer: MeshAnswer): string {
  const data = answer.data as Row | string | null;
  if (typeof data === 'string' && data.trim() !== '') return data;
  if (data && typeof data === 'object' && typeof data.error === 'string' && data.error !== '') return data.error;
  return `HTTP ${answer.status}`;
}

/** The refusals this page has shown, so a row refused at every exchange is told once. */
const toldRefusals = new Set<string>();

function tellRefusal(reason: string, part: PushPart): void {
  const count = part.orders.length + part.orderItems.length;
  console.error(`[LocalSync] The Cashier Hub refused ${count} change(s), which wait to be sent again: ${reason}`);
  if (toldRefusals.has(reason)) return;
  toldRefusals.add(reason);
  toast.error(`The Cashier Hub did not take ${count} change(s); they wait here and go again: ${reason}`, 'LAN Mesh Sync');
}

interface PushContext {
  hub: string;
  token: string;
  queued: SyncQueueRow[];
  /**
   * What follows the pull: the lines the hub left off bills settled before the push are billed, and
   * the cashier told of the changes it kept off them, once the pull has brought those bills.
   */
  afterPull: Array<() => Promise<void>>;
}

/** The hub no longer knows this terminal's pairing token: nothing is exchanged until it is paired again. */
class PairingRefused extends Error {}

function tellPairingRequired(): void {
  console.warn('[LocalSync] Unauthorized: Mesh pairing token rejected by host. Re-pair this device.');
  toast.error('LAN sync rejected: this device is not paired with the Cashier Hub.', 'Pairing Required');
}

/**
 * The hub's refusals of a part that its halves may not meet: a row it cannot take (400), or a body
 * over its size limit (413), which a long offline backlog reaches.
 */
const SPLIT_REFUSALS = new Set([400, 413]);

/**
 * Sends one part; a part the hub refuses as malformed or too large is halved, by whole orders, until
 * the halves land or the one order (with its lines) it cannot take is found.
 */
async function pushPart(context: PushContext, part: PushPart): Promise<void> {
  const answer = await meshRequest(hubUrl(context.hub, '/api/mesh/push'), context.token, {
    method: 'POST',
    body: JSON.stringify(part),
    // This terminal bills the lines the answer names; the hub bills them itself for one that does not.
    headers: { [BILLS_UNBILLED_HEADER]: '1' },
  });
  const taken = answer.ok && (answer.data as Row | null)?.success === true;
  noteExchange(context.hub, answer.data, taken);
  if (taken) {
    await takePushAnswer(context, part, answer.data as Row);
    return;
  }
  if (answer.status === 401) throw new PairingRefused();
  const groups = byOrder(part);
  if (SPLIT_REFUSALS.has(answer.status) && groups.length > 1) {
    const half = Math.ceil(groups.length / 2);
    await pushPart(context, joined(groups.slice(0, half)));
    await pushPart(context, joined(groups.slice(half)));
    return;
  }
  tellRefusal(refusalReason(answer), part);
}

/**
 * What follows a push the hub took. The hub stores new rows and newer copies of held ones and
 * queues them for the cloud itself, so every queue row of a pushed order or line is done with
 * here. The queue was read before the rows, so each pushed copy holds every change those queue rows
 * stand for; later ones stay queued. A line the hub left off a bill already settled is done with
 * once it is billed here; until then its rows stay queued and it goes again with the next exchange.
 */
async function takePushAnswer(context: PushContext, part: PushPart, data: Row): Promise<void> {
  const { queued } = context;
  const kept = keptPaidLinesOf(data.paidLinesKept);
  for (const line of kept) toldByThisPush.add(line.id);
  if (kept.length > 0) {
    context.afterPull.push(() => tellPaidLinesKept(kept).catch((error: unknown) => console.error('[LocalSync] Could not tell of the kept paid lines:', error)));
  }
  const movesKept = paidOrdersKeptOf(data.paidMovesKept);
  for (const orderId of movesKept) toldByThisPush.add(orderId);
  if (movesKept.length > 0) {
    context.afterPull.push(() => tellPaidMovesKept(movesKept).catch((error: unknown) => console.error('[LocalSync] Could not tell of the paid bills kept at their tables:', error)));
  }
  const shortened = keptPaidLinesOf(data.splitsShortened);
  if (shortened.length > 0) {
    context.afterPull.push(() => tellSplitsShortened(shortened).catch((error: unknown) => console.error('[LocalSync] Could not tell of the shortened splits:', error)));
  }
  const overruled = overruledChangesOf(data.lineChangesOverruled, data.discountsOverruled, data.movesOverruled, data.mergesRefused, data.lineMovesRefused, data.billEditsRefused);
  for (const change of overruled) if (change.lineId !== '') toldByThisPush.add(change.lineId);
  // Before the queue rows that say what each refused change started from leave the queue.
  const stockMoves = refusedStockMoves(overruled, part.orderItems, queued);
  if (stockMoves.length > 0) {
    await connectedSyncParticipant('moveBackRefusedStock')?.(stockMoves).catch((error: unknown) => console.error('[LocalSync] Could not move back the stock of refused changes:', error));
  }
  if (overruled.length > 0) {
    context.afterPull.push(() => tellOverruledChanges(overruled).catch((error: unknown) => console.error('[LocalSync] Could not tell of the changes made elsewhere first:', error)));
  }
  const refusedHandBacks = handBacksRefusedOf(data.handBacksRefused);
  if (refusedHandBacks.length > 0) {
    context.afterPull.push(() => tellHandBacksRefused(refusedHandBacks).catch((error: unknown) => console.error('[LocalSync] Could not tell of the refused hand-backs:', error)));
  }
  const keptOrders = paidOrdersKeptOf(data.paidOrdersKept);
  for (const orderId of keptOrders) toldByThisPush.add(orderId);
  if (keptOrders.length > 0) {
    context.afterPull.push(() => tellPaidOrdersKept(keptOrders).catch((error: unknown) => console.error('[LocalSync] Could not tell of the orders kept paid:', error)));
  }
  const unbilled = unbilledLinesOf(data.unbilledLines);
  const refused = new Set(unbilled.map((line) => line.id));
  const pushed = new Set([...part.orders, ...part.orderItems].map((row) => String(row.id)));
  const isPushed = (row: SyncQueueRow) => (row.entity_type === 'orders' || row.entity_type === 'order_items') && pushed.has(String(row.entity_id));
  const done = queued.filter((row) => isPushed(row) && !refused.has(String(row.entity_id)));
  if (done.length > 0) {
    await markRowsSynced(done.map((row) => String(row.id)));
    noteSentHere(done);
    toast.success(`Pushed ${done.length} changes to local POS hub.`, 'LAN Mesh Sync');
  }
  if (unbilled.length > 0) {
    const queueRows = queued.filter((row) => isPushed(row) && refused.has(String(row.entity_id)));
    context.afterPull.push(() => billRefusedLines(unbilled, queueRows));
  }
}

/**
 * Pushes the queued orders and lines; marks the queue rows of what the hub took synced. Answers what
 * follows the pull (see PushContext).
 */
async function pushQueuedOrders(hub: string, token: string): Promise<PushContext['afterPull']> {
  const queued = await readUnsyncedRows();
  const orderIds = entityIds(queued, 'orders');
  const itemIds = entityIds(queued, 'order_items');
  if (orderIds.length === 0 && itemIds.length === 0) return [];

  const restaurantId = getActiveRestaurantId();
  const [orders, presentItems] = await Promise.all([
    readLocalRows('orders', orderIds, restaurantId),
    readLocalRows('order_items', itemIds, restaurantId),
  ]);
  const points = startingPoints(queued);
  const starts = pushedColumnStarts(queued);
  const removed = removedLines(queued, presentItems, restaurantId);
  if (orders.length === 0 && presentItems.length === 0 && removed.length === 0) return [];
  const exchange = await exchangeOfHub(hub);
  // A removed line goes without column starts: its removal is judged as a removal.
  const orderItems = [
    ...presentItems.map((line) => withColumnStarts('order_items', withStartingPoint('order_items', line, points), starts)),
    ...removed.map((line) => withStartingPoint('order_items', line, points)),
  ].map((line) => forHubOfExchange(line, exchange));
  const billed = billedLinesByOrder(queued);
  const outgoing = orders.map((order) => {
    const lines = billed.get(String(order.id));
    // The hub makes its own records of second payments: what this terminal pulled of them is not sent as its own.
    const sent = withColumnStarts('orders', withStartingPoint('orders', { ...order }, points), starts);
    delete sent.duplicate_of;
    return forHubOfExchange(withOrigin(lines === undefined ? sent : { ...sent, [BILLED_LINES_KEY]: lines }, terminalName()), exchange);
  });
  // Every backlog order goes in one request; it is split only when the hub refuses it.
  const context: PushContext = { hub, token, queued, afterPull: [] };
  await pushPart(context, { orders: outgoing, orderItems });
  return context.afterPull;
}

/**
 * Hands billing the refused lines, each with its queue rows: they leave the queue in the write that
 * bills the line, so a line billed once is never sent again, whatever stops billing afterwards.
 */
async function billRefusedLines(lines: UnbilledLineNotice[], queueRows: SyncQueueRow[]): Promise<void> {
  const bill = connectedSyncParticipant('billUnbilledLines');
  if (!bill) return;
  const withRows = lines.map((line) => ({
    ...line,
    queueRowIds: queueRows.filter((row) => row.entity_type === 'order_items' && String(row.entity_id) === line.id).map((row) => String(row.id)),
  }));
  try {
    await bill(withRows);
  } catch (error) {
    console.error('[LocalSync] Could not bill the lines left off a settled bill:', error);
  }
}

/** Pulls what changed on the hub since the cursor and stores it. False when the hub refused. */
async function pullFromHub(hub: string, token: string): Promise<boolean> {
  const since = readKey(LAST_MESH_SYNC_KEY) || '0';
  const pull = await meshRequest(hubUrl(hub, `/api/mesh/pull?since=${encodeURIComponent(since)}`), token);
  const data = (pull.data ?? {}) as Row;
  noteExchange(hub, data, pull.ok && data.success === true);
  if (!pull.ok) {
    if (pull.status === 401) tellPairingRequired();
    return false;
  }
  const orders = asRows(data.orders);
  const orderItems = asRows(data.orderItems);
  if (data.success === true && (orders.length > 0 || orderItems.length > 0)) {
    const whole = await storePulledRows(orders, orderItems);
    if (whole && data.timestamp !== undefined && data.timestamp !== null) writeKey(LAST_MESH_SYNC_KEY, String(data.timestamp));
    toast.info(`Pulled ${orders.length} order(s) from local POS hub.`, 'LAN Mesh Sync');
    await announcePaidTwice().catch((error: unknown) => console.error('[LocalSync] Could not tell of orders paid twice:', error));
  }
  return true;
}

/** One exchange with the hub: push, then pull. True when it completed. */
export async function syncWithLocalHub(): Promise<boolean> {
  if (!hubAddress) await findLocalHub();
  const hub = hubAddress;
  if (!hub) return false;
  const token = (readKey(MESH_TOKEN_KEY) ?? '').trim();
  if (!token) {
    console.log('[LocalSync] Device is not paired with a Cashier Hub — skipping LAN sync. Pair it from Settings.');
    return false;
  }
  try {
    // Push first: what this terminal's cashiers did reaches the hub before any copy of the hub's
    // can replace it. The pull then brings the hub's verdict (a second payment's record, a paid
    // copy kept over a stale change) with everything else.
    return await runApartFromCloudPushes(async () => {
      toldByThisPush.clear();
      const afterPull = await pushQueuedOrders(hub, token);
      try {
        return await pullFromHub(hub, token);
      } finally {
        // What the hub answered of the push is told as this exchange ends, even when its pull failed.
        for (const step of afterPull) await step();
      }
    });
  } catch (error) {
    if (error instanceof PairingRefused) {
      tellPairingRequired();
      return false;
    }
    console.error('[LocalSync] LAN offline sync failed:', error);
    return false;
  }
}

/** Runs an exchange now and then every interval, unless a loop already runs. */
export function startSyncLoop(interval = SYNC_LOOP_INTERVAL_MS): void {
  if (loopTimer) return;
  const exchange = () => {
    loopExchange = syncWithLocalHub();
  };
  loopTimer = setInterval(exchange, interval);
  exchange();
}

/**
 * Ends the loop; the hub address stays in use. The exchange under way runs to its end, everything
 * it pulled stored: the answer says when, whether it went well or not (callers need not watch it).
 */
export function stopSyncLoop(): Promise<void> {
  if (loopTimer) clearInterval(loopTimer);
  loopTimer = null;
  return loopExchange.then(
    () => undefined,
    () => undefined,
  );
}

export const getLocalHubIP = (): string | null => hubAddress;

export const isSyncLoopRunning = (): boolean => loopTimer !== null;

/** Forgets the hub, the scan time and the loop (tests start each case afresh). */
export function resetLocalSyncState(): void {
  stopSyncLoop();
  hubAddress = null;
  hubExchange = null;
  lastScanAt = 0;
  toldRefusals.clear();
}

export const localSyncService = {
  getLocalHubIP,
  findLocalHub,
  syncWithLocalHub,
  startSyncLoop,
  stopSyncLoop,
  meshRequest,
};

export default localSyncService;
