// Two cashiers act on one order between two exchanges of the real LAN hub, in every order: the
// hub's cashier first, the other terminal's first, both within a few milliseconds, and the hub cut
// off by a power failure half-way through the other terminal's push. Whatever the order, both
// terminals end alike: every payment collected is on record once, each paid bill holds the dishes
// its cashier collected (less what Edit Bill handed back), no dish is billed twice or nowhere, both
// days close with the same takings per payment mode, the next orders still cross, and each cashier
// whose change did not reach a settled bill is told, once (a cashier whose lowered dish a settle
// overtook is then back on the dine-in floor she works from, not on an empty takeaway cart).
//
// One pair of programs serves the whole table: terminal A runs the hub (its owner is signed in and
// the cloud is out of reach), terminal B is paired with it. Every row starts from an order both hold, on a table of its own.
// B stays online between exchanges, so its client loop runs one only when the test has it go
// offline for a moment.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import {
  LIVE,
  addTo,
  alertsShownOn,
  hideAlert,
  recordAlerts,
  createOn,
  go,
  hubPing,
  insert,
  insertRows,
  ordersNotAddingUp,
  pairedPeerPage,
  round2,
  rows,
  runExchange,
  setNetwork,
  startExchange,
  stopHub,
  watchHubCalls,
  withExport,
} from './lanPair.mjs';
import {
  animationsSettled,
  artifactsDir,
  evaluateWithExports,
  freshDir,
  ipc,
  lockHubPort,
  signInStaff,
  startProgram,
  startStack,
  waitFor,
} from './support.mjs';

/**
 * Checks of one row that go on after one fails: `problem(what, body)` notes what `body` threw,
 * and the row fails once, listing every one of them.
 */
function problemList() {
  const problems = [];
  const problem = async (what, body) => {
    try {
      await body();
    } catch (error) {
      problems.push(`${what}: ${error.message}`);
    }
  };
  return { problems, problem };
}

const RESTAURANT = 'r-orderings';
const PAID_TWICE = 'Order Paid Twice';
const ALREADY_SETTLED = 'Bill Already Settled';
const DISHES_NOT_BILLED = 'Dishes Not Billed';
/** How long a state that follows an exchange (an alert, a dish billed anew) may take to show. */
const SETTLING_MS = 10_000;

const KEBAB = { id: 'kebab', name: 'Seekh Kebab', price: 200 };
const PANEER = { id: 'paneer', name: 'Paneer Tikka', price: 250 };
const DAL = { id: 'dal', name: 'Dal Makhani', price: 220 };
const NAAN = { id: 'naan', name: 'Garlic Naan', price: 90 };
const CHAI = { id: 'chai', name: 'Masala Chai', price: 40 };
/** What every row's order holds on both terminals before the two cashiers act. */
const WHOLE_ORDER = { 'Seekh Kebab': 1, 'Paneer Tikka': 1, 'Dal Makhani': 2 };

/**
 * Readies an action in the page: `prepare(found, arg)` (with the store or service that has
 * `method`) does what comes before it and answers the action itself. The answer starts it, so two
 * pages' actions can start together; it resolves to the action's result and the page time it began.
 */
async function arm(page, method, prepare, arg) {
  await withExport(
    page,
    method,
    async (found, { prepare, arg }) => {
      const act = await new Function('found', 'arg', `return (${prepare})(found, arg);`)(found, arg);
      window.__armedAction = async () => {
        const startedAt = Date.now();
        return { startedAt, ...(await act()) };
      };
    },
    { prepare: prepare.toString(), arg },
  );
  return () => page.evaluate(() => window.__armedAction());
}

/** The titles of the alerts among `alerts` that name order `number`, in the order shown. */
function alertsAbout(alerts, number) {
  const names = new RegExp(`Order ${number}(?!\\d)`);
  return alerts.filter((alert) => names.test(alert.message)).map((alert) => alert.title);
}


/** The number a cashier reads for an order ("#12"), as the interface writes it. */
async function orderNumberOf(program, orderId) {
  const [order] = await rows(program, 'SELECT order_number, daily_seq FROM orders WHERE id = ?', [orderId]);
  if (order.daily_seq > 0) return `#${order.daily_seq}`;
  // A number of the day's form carries its sequence in its last five digits.
  return `#${order.order_number > 100000 ? order.order_number % 100000 || order.order_number : order.order_number}`;
}

/** An order's dishes (quantity by name, over its lines not removed) and what its lines add up to. */
async function contentsOf(program, orderId) {
  const lines = await rows(program, 'SELECT name, price, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL', [orderId]);
  const dishes = {};
  let sum = 0;
  for (const line of lines) {
    dishes[line.name] = (dishes[line.name] ?? 0) + line.quantity;
    sum += round2(line.price * line.quantity);
  }
  return { dishes, lineSum: round2(sum) };
}

/** The paid bills of a row: its order, any second payment recorded beside it, and anything paid on its table. */
async function paidBillsOf(program, orderId, tableId) {
  const bills = await rows(
    program,
    `SELECT id, duplicate_of, payment_mode, subtotal, total_amount FROM orders
      WHERE status = 'PAID' AND deleted_at IS NULL AND (id = ? OR duplicate_of = ? OR table_id = ?) ORDER BY payment_mode, id`,
    [orderId, orderId, tableId],
  );
  return Promise.all(bills.map(async (bill) => ({ ...bill, ...(await contentsOf(program, bill.id)) })));
}

/** The live orders (all, or of one table): each with its table, its dishes and whether its figures are its lines. */
async function liveOrders(program, tableId) {
  const live = await rows(
    program,
    `SELECT id, table_id, subtotal FROM orders WHERE status IN ${LIVE} AND deleted_at IS NULL ${tableId ? 'AND table_id = ?' : ''} ORDER BY id`,
    tableId ? [tableId] : [],
  );
  return Promise.all(
    live.map(async (order) => {
      const { dishes, lineSum } = await contentsOf(program, order.id);
      return { id: order.id, table: order.table_id, dishes, addsUp: Math.abs(lineSum - order.subtotal) < 0.005 };
    }),
  );
}

const liveIds = async (program) =>
  (await rows(program, `SELECT id FROM orders WHERE status IN ${LIVE} AND deleted_at IS NULL ORDER BY id`)).map((order) => order.id);

/** A terminal's takings per payment mode, as its day-end report adds them up: its paid bills. */
async function takingsByMode(program) {
  const modes = await rows(
    program,
    "SELECT payment_mode, ROUND(SUM(total_amount), 2) AS taken FROM orders WHERE status = 'PAID' AND deleted_at IS NULL GROUP BY payment_mode ORDER BY payment_mode",
  );
  return Object.fromEntries(modes.map((mode) => [mode.payment_mode, round2(mode.taken)]));
}

// ---- The actions of a row ---------------------------------------------------------------------

/**
 * A change of one dish through the page's cart, written at once: a note when `notes` is given, else
 * a new quantity when `quantity` is, else the dish taken off.
 */
const CART_STEP = {
  method: 'loadOrder',
  prepare: async (store, { orderId, dish, quantity, notes }) => {
    await store.getState().loadOrder(orderId);
    const line = store.getState().cart.find((entry) => entry.name === dish);
    if (!line) throw new Error(`no ${dish} on the order`);
    return async () => {
      const cart = store.getState();
      if (notes !== undefined) cart.setItemNote(line.id, notes);
      else if (quantity !== undefined) cart.updateQuantity(line.id, quantity);
      else cart.removeItem(line.id);
      await store.getState().flushPendingSync();
      return {};
    };
  },
};

/** Each action: the page export it works through, and how it is readied and done there. */
const ACTIONS = {
  settle: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, mode }) => async () => {
      const order = await service.updateOrderStatus(orderId, 'PAID', { settleOnce: true, payment: { mode } });
      return { total: order.totalAmount };
    },
  },
  cancel: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId }) => async () => {
      await service.updateOrderStatus(orderId, 'CANCELLED');
      return {};
    },
  },
  /** Lines of a dish go to a new order of the table: all of them (a move) or some (a split). */
  split: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, dish, quantity }) => {
      const line = (await service.getOrder(orderId)).items.find((entry) => entry.name === dish);
      if (!line) throw new Error(`no ${dish} on the order`);
      return async () => ({ child: (await service.splitBill(orderId, [{ id: line.id, quantity }])).id });
    },
  },
  /** Edit Bill on a paid bill: a dish removed (quantity 0) or lowered; the answer is the new total. */
  refund: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, dish, quantity }) => async () => {
      const order = await service.getOrder(orderId);
      const items = order.items.flatMap((line) => (line.name !== dish ? [line] : quantity > 0 ? [{ ...line, quantity }] : []));
      return { total: (await service.updateSettledOrder(orderId, { items })).totalAmount };
    },
  },
  /** Edit Bill changing only how the bill was paid: its total stays. */
  payBy: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, mode }) => async () => ({ total: (await service.updateSettledOrder(orderId, { paymentMode: mode })).totalAmount }),
  },
  /** The paid bill deleted, where the restaurant lets its managers delete bills. */
  deleteBill: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId }) => {
      localStorage.setItem('auth.feature_flags', JSON.stringify({ billDelete: true }));
      return async () => {
        if (!(await service.deleteOrder(orderId))) throw new Error('the bill was not deleted');
        return {};
      };
    },
  },
  /** A dish's quantity changed through the page's cart, written at once. */
  lower: CART_STEP,
  /** A note on a dish through the page's cart, written at once. */
  note: CART_STEP,
  /** A dish taken off the bill through the page's cart, written at once. */
  remove: CART_STEP,
  /** The bill moved to another table. */
  move: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, to }) => async () => {
      await service.changeTable(orderId, to.toLowerCase(), to);
      return {};
    },
  },
  /** A discount in rupees on the bill, as the settlement panel gives it. */
  discount: {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { orderId, amount }) => async () => {
      await service.applyCustomDiscount(orderId, amount, 'FLAT', 'Regular guest');
      return {};
    },
  },
  /** A dish added through the page's cart, written at once. */
  add: {
    method: 'loadOrder',
    prepare: async (store, { orderId, dish }) => {
      await store.getState().loadOrder(orderId);
      return async () => {
        store.getState().addItem(dish);
        await store.getState().flushPendingSync();
        return {};
      };
    },
  },
};

// The actions of a row. `tells`: the alert of the cashier whose action did not reach the bill
// the other cashier had settled.
const settle = { kind: 'settle', label: 'settle', says: 'settles' };
const cancel = { kind: 'cancel', label: 'cancel', says: 'cancels the order', tells: ALREADY_SETTLED };
const lower = { kind: 'lower', label: 'lower', dish: DAL.name, quantity: 1, says: 'lowers Dal Makhani to 1', tells: ALREADY_SETTLED };
const splitOff = { kind: 'split', label: 'split', dish: DAL.name, quantity: 1, says: 'splits one Dal Makhani off to a new bill', tells: ALREADY_SETTLED };
const moveOff = { kind: 'split', label: 'move', dish: PANEER.name, quantity: 1, says: 'moves Paneer Tikka to a new bill', tells: ALREADY_SETTLED };
// A dish added to a settled bill is billed on a new order of its table, and its cashier is told so.
const add = { kind: 'add', label: 'add', dish: NAAN, says: 'adds Garlic Naan', tells: DISHES_NOT_BILLED };
const handBackPaneer = { kind: 'refund', dish: PANEER.name, quantity: 0, says: 'hands back Paneer Tikka' };
const handBackDal = { kind: 'refund', dish: DAL.name, quantity: 1, says: 'hands back one Dal Makhani' };

/** The titles of the notices of a race between two cashiers. */
const NOTICE_TITLES = new Set([PAID_TWICE, ...[cancel, lower, splitOff, moveOff, add].map((action) => action.tells)]);

/** Checks that a cashier was told each notice it must once, and no other (`told`: every alert naming the order). */
function assertToldOnce(told, expected) {
  assert.deepEqual(told.filter((title) => NOTICE_TITLES.has(title)), expected, `the alerts naming the order: ${JSON.stringify(told)}`);
}

const HUB = "the hub's cashier";
const PEER = 'the other terminal';

/**
 * A row: its steps, each a list of [terminal, action] started together. The second action is done
 * by a cashier who has not seen the first: no exchange runs between them.
 */
function settleThen(other) {
  return [
    { name: `settle / ${other.label}: ${HUB} settles, then ${PEER} ${other.says}`, steps: [[['A', settle]], [['B', other]]] },
    { name: `settle / ${other.label}: ${PEER} settles, then ${HUB} ${other.says}`, steps: [[['B', settle]], [['A', other]]] },
    { name: `settle / ${other.label}: both within 10 ms, ${HUB} settling while ${PEER} ${other.says}`, steps: [[['A', settle], ['B', other]]] },
    { name: `settle / ${other.label}: both within 10 ms, ${PEER} settling while ${HUB} ${other.says}`, steps: [[['B', settle], ['A', other]]] },
  ];
}

// A split and a move each run once on each terminal, once in turn and once together.
const [peerSplits, , , hubSplits] = settleThen(splitOff);
const [, hubMoves, peerMoves] = settleThen(moveOff);

const ROWS = [
  { name: `settle / settle: ${HUB} first`, steps: [[['A', settle]], [['B', settle]]] },
  { name: `settle / settle: ${PEER} first`, steps: [[['B', settle]], [['A', settle]]] },
  { name: 'settle / settle: both within 10 ms', steps: [[['A', settle], ['B', settle]]] },
  ...settleThen(cancel),
  ...settleThen(lower),
  peerSplits,
  hubMoves,
  peerMoves,
  hubSplits,
  ...settleThen(add),
  {
    name: `settle / Edit Bill: ${HUB} settles and its manager ${handBackPaneer.says}`,
    steps: [[['A', settle]], [['A', handBackPaneer]]],
  },
  {
    name: `settle / Edit Bill: ${PEER} settles and its manager ${handBackDal.says}`,
    steps: [[['B', settle]], [['B', handBackDal]]],
  },
  {
    name: 'settle / Edit Bill: both within 10 ms, each terminal settling and its manager handing back a dish',
    steps: [[['A', settle], ['B', settle]], [['A', handBackPaneer], ['B', handBackDal]]],
  },
];

// Both cashiers split one Dal Makhani off the same bill (of two), neither having seen the other's
// split: each split stands as what it moved, so the table's bills hold the two Dal Makhani once.
const SPLIT_ROWS = [
  { name: `split / split: ${HUB} splits one Dal Makhani off, then ${PEER} does the same`, table: 'S1', steps: [[['A', splitOff]], [['B', splitOff]]] },
  { name: `split / split: ${PEER} splits one Dal Makhani off, then ${HUB} does the same`, table: 'S2', steps: [[['B', splitOff]], [['A', splitOff]]] },
  { name: 'split / split: both within 10 ms', table: 'S3', steps: [[['A', splitOff], ['B', splitOff]]] },
  // The hub's cashier moves both Dal Makhani to a new bill first: the move stands, and the other
  // terminal's split of one of them is a split of nothing, its new bill cancelled and its cashier told.
  {
    name: `dish move / split: ${HUB} moves both Dal Makhani to a new bill, then ${PEER} splits one off`,
    table: 'S4',
    steps: [[['A', { ...splitOff, quantity: 2 }]], [['B', splitOff]]],
    hubMovesAll: true,
  },
  // The hub's cashier removes the Dal Makhani first: the removal stands, and the other terminal's
  // split of one of them is a split of nothing, its new bill cancelled and its cashier told.
  {
    name: `remove / split: ${HUB} removes the Dal Makhani, then ${PEER} splits one off`,
    table: 'S5',
    steps: [[['A', { kind: 'remove', dish: DAL.name }]], [['B', splitOff]]],
    hubRemoves: true,
  },
];

// Both cashiers change one value of the live bill from what both saw, before B's exchange: the
// change at the hub first stands on both terminals (the hub's cashier's, whichever was made first,
// for B's reaches the hub only with its exchange), and only B's cashier is told, with what stands.
const CHANGED_ELSEWHERE = 'Changed on Another Terminal';
const raise = { kind: 'lower', dish: DAL.name, quantity: 3 };
const lowerToOne = { kind: 'lower', dish: DAL.name, quantity: 1 };
const fifty = { kind: 'discount', amount: 50 };
const thirty = { kind: 'discount', amount: 30 };
const DAL_STAYS_THREE = `another terminal changed ${DAL.name} to 3 before your change to 1 reached the hub, so it stays 3.`;
const FIFTY_STAYS = 'another terminal gave a discount of ₹50.00 before your discount of ₹30.00 reached the hub, so the bill keeps ₹50.00.';
const removeDal = { kind: 'remove', dish: DAL.name };
const DAL_STAYS_THREE_OVER_REMOVAL = `another terminal changed ${DAL.name} to 3 before your removal of it reached the hub, so it stays 3.`;
const DAL_STAYS_OFF = `another terminal removed ${DAL.name} before your change of it reached the hub, so it stays off the bill.`;
const lessSpicy = { kind: 'note', dish: DAL.name, notes: 'less spicy' };
const extraButter = { kind: 'note', dish: DAL.name, notes: 'extra butter' };
const LESS_SPICY_STAYS = `another terminal wrote "less spicy" on ${DAL.name} before your note reached the hub, so it stays.`;
const movedTo = (to, stays) => `another terminal moved it to ${stays} before your move to ${to} reached the hub, so it stays at ${stays}.`;
const CROSSED_ROWS = [
  { name: `raise / lower: ${HUB} raises Dal Makhani to 3, then ${PEER} lowers it to 1`, table: 'X1', steps: [[['A', raise]], [['B', lowerToOne]]], dal: 3, discount: 0, told: DAL_STAYS_THREE },
  { name: `raise / lower: ${PEER} lowers Dal Makhani to 1, then ${HUB} raises it to 3`, table: 'X2', steps: [[['B', lowerToOne]], [['A', raise]]], dal: 3, discount: 0, told: DAL_STAYS_THREE },
  { name: 'raise / lower: both within 10 ms', table: 'X3', steps: [[['A', raise], ['B', lowerToOne]]], dal: 3, discount: 0, told: DAL_STAYS_THREE },
  { name: `remove / raise: ${HUB} removes Dal Makhani, then ${PEER} raises it to 3`, table: 'X7', steps: [[['A', removeDal]], [['B', raise]]], dal: 0, discount: 0, told: DAL_STAYS_OFF },
  { name: 'remove / raise: both within 10 ms', table: 'X8', steps: [[['A', removeDal], ['B', raise]]], dal: 0, discount: 0, told: DAL_STAYS_OFF },
  // Changes of two columns of one dish both stand, whichever copy is newer.
  {
    name: `raise / note: ${PEER} raises Dal Makhani to 3, then ${HUB} writes a note on it`,
    table: 'X11',
    steps: [[['B', raise]], [['A', lessSpicy]]],
    dal: 3, discount: 0, told: null, note: 'less spicy',
  },
  {
    name: `note / raise: ${HUB} writes a note on Dal Makhani, then ${PEER} raises it to 3`,
    table: 'X12',
    steps: [[['A', lessSpicy]], [['B', raise]]],
    dal: 3, discount: 0, told: null, note: 'less spicy',
  },
  // Two notes on one dish: the one at the hub first stays.
  { name: `note / note: ${HUB} writes "less spicy" on Dal Makhani, then ${PEER} writes "extra butter"`, table: 'X13', steps: [[['A', lessSpicy]], [['B', extraButter]]], dal: 2, discount: 0, told: LESS_SPICY_STAYS, note: 'less spicy' },
  { name: `note / note: ${PEER} writes "extra butter" on Dal Makhani, then ${HUB} writes "less spicy"`, table: 'X14', steps: [[['B', extraButter]], [['A', lessSpicy]]], dal: 2, discount: 0, told: LESS_SPICY_STAYS, note: 'less spicy' },
  { name: 'note / note: both within 10 ms', table: 'X15', steps: [[['A', lessSpicy], ['B', extraButter]]], dal: 2, discount: 0, told: LESS_SPICY_STAYS, note: 'less spicy' },
  { name: `raise / remove: ${HUB} raises Dal Makhani to 3, then ${PEER} removes it`, table: 'X9', steps: [[['A', raise]], [['B', removeDal]]], dal: 3, discount: 0, told: DAL_STAYS_THREE_OVER_REMOVAL },
  { name: 'raise / remove: both within 10 ms', table: 'X10', steps: [[['A', raise], ['B', removeDal]]], dal: 3, discount: 0, told: DAL_STAYS_THREE_OVER_REMOVAL },
  // B's cashier has the bill open on the settlement screen while her exchange brings A's discount.
  { name: `discount / discount: ${HUB} gives ₹50, then ${PEER} gives ₹30`, table: 'X6', steps: [[['A', fifty]], [['B', thirty]]], dal: 2, discount: 50, told: FIFTY_STAYS, settling: true },
  { name: `discount / discount: ${PEER} gives ₹30, then ${HUB} gives ₹50`, table: 'X4', steps: [[['B', thirty]], [['A', fifty]]], dal: 2, discount: 50, told: FIFTY_STAYS },
  { name: 'discount / discount: both within 10 ms', table: 'X5', steps: [[['A', fifty], ['B', thirty]]], dal: 2, discount: 50, told: FIFTY_STAYS },
  {
    name: `move / move: ${HUB} moves the bill to M2, then ${PEER} moves it to M3`,
    table: 'M1',
    steps: [[['A', { kind: 'move', to: 'M2' }]], [['B', { kind: 'move', to: 'M3' }]]],
    dal: 2, discount: 0, at: 'M2', told: movedTo('M3', 'M2'),
  },
  {
    name: 'move / move: both within 10 ms',
    table: 'M4',
    steps: [[['A', { kind: 'move', to: 'M5' }], ['B', { kind: 'move', to: 'M6' }]]],
    dal: 2, discount: 0, at: 'M5', told: movedTo('M6', 'M5'),
  },
];
// Both cashiers merge one bill into a different bill of another table, neither having seen the
// other's merge: the merge at the hub first stands (its dishes billed once, on that bill), the other
// bill keeps only its own dishes, and only B's cashier is told.
const MERGE_ROWS = [
  { name: `merge / merge: ${HUB} merges the bill into N2's, then ${PEER} merges it into N3's`, tables: ['N1', 'N2', 'N3'], together: false },
  { name: 'merge / merge: both within 10 ms', tables: ['N4', 'N5', 'N6'], together: true },
];
// Both cashiers move the Paneer Tikka of one bill to a new bill of its table, or one moves it and
// the other raises it to 2, neither having seen the other's change: the change at the hub first
// stands, the other terminal's new bill (left with nothing) is cancelled, and only B's cashier is told.
const DISH_MOVE_ROWS = [
  { name: `dish move / dish move: ${HUB} moves Paneer Tikka to a new bill, then ${PEER} does the same`, table: 'D1', together: false, hub: 'move', peer: 'move' },
  { name: 'dish move / dish move: both within 10 ms', table: 'D2', together: true, hub: 'move', peer: 'move' },
  { name: `dish move / raise: ${HUB} moves Paneer Tikka to a new bill, then ${PEER} raises it to 2`, table: 'D3', together: false, hub: 'move', peer: 'raise' },
  { name: `raise / dish move: ${HUB} raises Paneer Tikka to 2, then ${PEER} moves it to a new bill`, table: 'D4', together: false, hub: 'raise', peer: 'move' },
  { name: 'raise / dish move: both within 10 ms', table: 'D5', together: true, hub: 'raise', peer: 'move' },
];
// A bill B settled, held paid by both terminals; then both managers edit it with Edit Bill, neither
// having seen the other's edit: the hub's manager hands back the Paneer Tikka, B's one Dal Makhani.
// The edit at the hub first stands on both terminals, at one total, and only B's manager is told.
const EDIT_ROWS = [
  { name: `Edit Bill / Edit Bill: ${HUB}'s manager hands back Paneer Tikka, then ${PEER}'s hands back one Dal Makhani`, table: 'E1', together: false },
  { name: 'Edit Bill / Edit Bill: both within 10 ms', table: 'E2', together: true },
];
// A bill B settled, held paid by both terminals; then one manager edits it and B's deletes it, neither
// having seen the other's change. An edit of the total that reached the hub first stands, and B's
// manager is told; an edit that left the total (how it was paid) takes nothing the deletion was made
// from, and the deletion made before it stands on both terminals, whichever reached the hub first.
const DELETION_ROWS = [
  { name: `Edit Bill / deletion: ${HUB}'s manager hands back Paneer Tikka, then ${PEER}'s deletes the bill`, table: 'E3', deletionFirst: false, edit: 'refund' },
  { name: `deletion / Edit Bill: ${PEER}'s manager deletes the bill, then ${HUB}'s changes how it was paid`, table: 'E4', deletionFirst: true, edit: 'payBy' },
];
const CROSSED_TABLES = [
  ...EDIT_ROWS.map((row) => row.table),
  ...DELETION_ROWS.map((row) => row.table),
  ...DISH_MOVE_ROWS.map((row) => row.table),
  ...MERGE_ROWS.flatMap((row) => row.tables),
  ...CROSSED_ROWS.flatMap((row) => [row.table, ...row.steps.flat().flatMap(([, action]) => (action.to ? [action.to] : []))]),
];

/** The dishes a settle collected, less what its manager handed back. */
function dishesAfter(refund) {
  const dishes = { ...WHOLE_ORDER };
  if (refund) {
    if (refund.quantity > 0) dishes[refund.dish] = refund.quantity;
    else delete dishes[refund.dish];
  }
  return dishes;
}

/** A table's name for the row at `index`. */
const tableOfRow = (index) => `R${String(index + 1).padStart(2, '0')}`;

test('two cashiers acting on one order between exchanges end alike on both terminals, whatever the order of their actions', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  // Port 8090 is held from before the hub first starts until every program that ran it has stopped.
  const releaseHubPort = await lockHubPort();
  const hubData = freshDir('orderings-hub');
  const hubPrograms = [];
  let hubStack = null;
  let peerStack = null;
  t.after(async () => {
    for (const program of hubPrograms.slice(1)) await program.stop();
    await peerStack?.stop();
    await hubStack?.stop();
    rmSync(hubData, { recursive: true, force: true });
    await releaseHubPort();
  });
  hubStack = await startStack(null, { appData: hubData });
  peerStack = await startStack(null, { browser: false });
  hubPrograms.push(hubStack.program);
  const { context } = hubStack.browser;

  const tables = [...ROWS.map((_, i) => tableOfRow(i)), 'C1', ...SPLIT_ROWS.map((row) => row.table), ...CROSSED_TABLES];
  for (const program of [hubStack.program, peerStack.program]) {
    for (const name of tables) {
      await insert(program, 'tables', { id: name.toLowerCase(), restaurant_id: RESTAURANT, name, capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 });
    }
  }

  /** Terminal A's page: its owner signs in without the cloud, so it runs the hub. */
  const hubTerminalPage = async (program) => {
    const page = await context.newPage();
    // The hub's terminal has no internet: its page starts offline, so it never waits on the cloud.
    await page.addInitScript(() => Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false }));
    await page.goto(program.launchUrl, { waitUntil: 'load' });
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: 'Meera Owner' });
    await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    await recordAlerts(page);
    await setNetwork(page, false);
    await waitFor(hubPing, { timeout: 20000, what: 'the hub to answer' });
    await go(page, '/billing');
    return page;
  };

  const A = { key: 'A', name: "the hub's terminal", mode: 'CASH', program: hubStack.program, page: await hubTerminalPage(hubStack.program) };
  const { body: pairing } = await ipc(A.program, 'mesh_get_pairing_token');
  // Terminal B: its manager signs in, and it is paired with the hub on this machine.
  const peerPage = await pairedPeerPage(hubStack.browser, peerStack.program, pairing.token, RESTAURANT);
  const B = { key: 'B', name: 'the other terminal', mode: 'UPI', program: peerStack.program, page: peerPage };
  // Its requests to the hub are noted as the relay answers them, so a case can tell when an
  // exchange has run to its end.
  await watchHubCalls(B.page);
  await recordAlerts(B.page);
  await go(B.page, '/billing');
  const terminals = { A, B };

  /** One exchange of B, to its end, with what it brings stored (`landed`, named by `what`). */
  const exchange = (landed, what) => runExchange(B.page, landed, { timeout: SETTLING_MS, what: `B's exchange to end with ${what}` });
  const holds = async (program, orderId, dishes) => {
    const [order] = await rows(program, 'SELECT id FROM orders WHERE id = ?', [orderId]);
    return order !== undefined && isDeepStrictEqual((await contentsOf(program, orderId)).dishes, dishes);
  };
  const clearCart = (page) => withExport(page, 'createOrder', (store) => store.getState().clearCart());
  /** The cashier at the billing screen, as each row begins (a row may have sent her back to the floor). */
  const atBilling = async (page) => {
    await page.evaluate(() => {
      if (location.hash !== '#/billing') location.hash = '#/billing';
    });
    await page.getByRole('heading', { name: 'Billing POS', exact: true }).waitFor({ timeout: SETTLING_MS });
  };
  /** Where the cashier is: the route and, on the floor, the chosen tab (its count left off). */
  const whereIs = (page) =>
    page.evaluate(() => ({
      route: location.hash,
      tab: document.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.replace(/ \(\d+\)$/, '') ?? null,
    }));
  const cartOrderOf = (page) => withExport(page, 'createOrder', (store) => store.getState().activeOrder?.id ?? null);

  /** Both terminals' takings per payment mode over every row: what their cashiers collected, less what was handed back. */
  const dayTakings = {};

  /**
   * Checks, on both terminals, the paid bills of a row (one per settle, keyed by payment mode: its
   * dishes and total), that the order itself stays on record with any second payment beside it,
   * and that each bill's lines add up to its subtotal. Failures go to `problem`.
   */
  const checkPaidBills = async (orderId, tableId, expected, problem) => {
    const ids = {};
    for (const terminal of [A, B]) {
      const on = `on ${terminal.name}`;
      const bills = await paidBillsOf(terminal.program, orderId, tableId);
      ids[terminal.key] = bills.map((bill) => bill.id).sort();
      await problem(`${on}, the paid bills are what each cashier collected, less what was handed back`, () =>
        assert.deepEqual(
          bills.map((bill) => ({ mode: bill.payment_mode, dishes: bill.dishes, total: round2(bill.total_amount) })),
          expected,
        ),
      );
      await problem(`${on}, the order stays paid and a second payment is a record of its own`, () => {
        assert.equal(bills.filter((bill) => bill.id === orderId).length, 1, 'the order itself is paid');
        assert.deepEqual(bills.filter((bill) => bill.id !== orderId).map((bill) => bill.duplicate_of), Array(expected.length - 1).fill(orderId));
      });
      await problem(`${on}, each paid bill's lines add up to its subtotal`, () =>
        assert.deepEqual(bills.filter((bill) => Math.abs(bill.lineSum - bill.subtotal) >= 0.005).map(({ id, subtotal, lineSum }) => ({ id, subtotal, lineSum })), []),
      );
    }
    await problem('both terminals hold the same paid records', () => assert.deepEqual(ids.A, ids.B));
  };

  /** Waits until each terminal has shown the settle notices it must; answers the titles of every alert naming the order on each. */
  const waitForNotices = async (number, expected, alertsOf) => {
    const told = {};
    const allShown = async () => {
      for (const key of ['A', 'B']) told[key] = alertsAbout(await alertsOf(key), number);
      return ['A', 'B'].every((key) => expected[key].every((title) => told[key].includes(title)));
    };
    await waitFor(allShown, { timeout: SETTLING_MS, what: `the settle notices of order ${number}` }).catch(() => {});
    return told;
  };

  for (const [index, row] of ROWS.entries()) {
    await t.test(row.name, async (rt) => {
      const table = tableOfRow(index);
      const tableId = table.toLowerCase();
      const holdsAddedDish = async (program) => (await liveOrders(program, tableId)).some((order) => order.dishes[NAAN.name] === 1);
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);

      const liveBefore = { A: await liveIds(A.program), B: await liveIds(B.program) };
      // The order both terminals hold: taken on B, then each adds dishes to it.
      const orderId = await createOn(B.page, table, [KEBAB]);
      await exchange(() => holds(A.program, orderId, { [KEBAB.name]: 1 }), 'the order on the hub');
      await addTo(A.page, orderId, [PANEER]);
      await addTo(B.page, orderId, [DAL, DAL]);
      await exchange(
        async () => (await holds(A.program, orderId, WHOLE_ORDER)) && (await holds(B.program, orderId, WHOLE_ORDER)),
        "both terminals' dishes on the order on both",
      );
      const number = await orderNumberOf(B.program, orderId);

      // The two cashiers act, neither having seen the other's action.
      const collected = {};
      const handedBack = {};
      const refunds = {};
      /** The action of each terminal's cashier that the other's settle overtook. */
      const overtaken = {};
      for (const step of row.steps) {
        const started = [];
        for (const [key, action] of step) {
          const { method, prepare } = ACTIONS[action.kind];
          started.push(await arm(terminals[key].page, method, prepare, { orderId, mode: terminals[key].mode, dish: action.dish, quantity: action.quantity }));
        }
        const answers = await Promise.all(started.map((start) => start()));
        if (answers.length === 2) rt.diagnostic(`the two actions started ${Math.abs(answers[0].startedAt - answers[1].startedAt)} ms apart`);
        step.forEach(([key, action], i) => {
          if (action.kind === 'settle') collected[key] = answers[i].total;
          else if (action.kind === 'refund') {
            handedBack[key] = round2(collected[key] - answers[i].total);
            refunds[key] = action;
          } else overtaken[key] = action;
        });
      }
      const settlers = Object.keys(collected).sort();
      const adder = row.steps.flat().find(([, action]) => action.kind === 'add')?.[0];
      const cancelled = row.steps.flat().some(([, action]) => action.kind === 'cancel');
      const expectedBills = settlers
        .map((key) => ({ mode: terminals[key].mode, dishes: dishesAfter(refunds[key]), total: round2(collected[key] - (handedBack[key] ?? 0)) }))
        .sort((a, b) => a.mode.localeCompare(b.mode));
      for (const bill of expectedBills) dayTakings[bill.mode] = round2((dayTakings[bill.mode] ?? 0) + bill.total);
      const expectedNotices = Object.fromEntries(
        ['A', 'B'].map((key) => [key, settlers.length === 2 ? [PAID_TWICE] : overtaken[key] ? [overtaken[key].tells] : []]),
      );

      // One exchange of B: both terminals then hold the paid bills, and B the dish it added anew.
      const billsAre = async (program) =>
        isDeepStrictEqual(
          (await paidBillsOf(program, orderId, tableId)).map((bill) => ({ mode: bill.payment_mode, dishes: bill.dishes, total: round2(bill.total_amount) })),
          expectedBills,
        );
      await problem("the other terminal's exchange", () =>
        exchange(
          async () => (await billsAre(A.program)) && (await billsAre(B.program)) && (adder !== 'B' || (await holdsAddedDish(B.program))),
          'the paid bills on both terminals',
        ),
      );

      // The cashiers who must act are told; a dish added to the settled order waits on a new order of its table.
      const alertsOf = (key) => alertsShownOn(terminals[key].page);
      await waitForNotices(number, expectedNotices, alertsOf);
      if (cancelled) {
        const canceller = overtaken.A ? A : B;
        await problem(`the canceller's alert on ${canceller.name} is drawn`, async () => {
          await canceller.page.getByRole('alertdialog').filter({ hasText: ALREADY_SETTLED }).waitFor({ timeout: SETTLING_MS });
          await animationsSettled(canceller.page);
          if (row.steps.length === 2) {
            await canceller.page.screenshot({ path: join(artifactsDir, `exchange-cancel-of-paid-bill-${canceller === A ? 'hub' : 'peer'}.png`) });
          }
        });
      }
      for (const [key, action] of Object.entries(overtaken)) {
        if (action.kind !== 'lower') continue;
        const { page, name } = terminals[key];
        await problem(`the cashier of ${name} is back on the dine-in floor once her order is paid elsewhere, not on an empty takeaway cart`, async () => {
          // The floor is drawn a moment after the address changes: its tabs say it is there.
          const onFloor = async () => {
            const at = await whereIs(page);
            return at.route === '#/tables' && at.tab !== null;
          };
          await waitFor(onFloor, { timeout: SETTLING_MS, what: `${name}'s page to leave the billing screen for the floor` }).catch(() => {});
          assert.deepEqual({ ...(await whereIs(page)), order: await cartOrderOf(page) }, { route: '#/tables', tab: 'Dine-In Tables', order: null });
          if (row.steps.length === 2) {
            await page.getByRole('alertdialog').filter({ hasText: ALREADY_SETTLED }).waitFor({ timeout: SETTLING_MS });
            await animationsSettled(page);
            await page.screenshot({ path: join(artifactsDir, `exchange-lowered-dish-of-paid-bill-${key === 'A' ? 'hub' : 'peer'}.png`) });
          }
        });
      }
      if (adder) {
        await problem(`the added dish is billed anew on ${terminals[adder].name}`, () =>
          waitFor(() => holdsAddedDish(terminals[adder].program), {
            timeout: SETTLING_MS,
            what: `Garlic Naan on a live order of ${table}`,
          }),
        );
      }

      // The next order of each terminal reaches the other within one exchange (which also carries
      // whatever the first one left to send).
      const nextOrders = { A: await createOn(A.page, null, [CHAI]), B: await createOn(B.page, null, [CHAI]) };
      await problem('the exchange after the row', () =>
        exchange(
          async () =>
            (await holds(A.program, nextOrders.B, { [CHAI.name]: 1 })) &&
            (await holds(B.program, nextOrders.A, { [CHAI.name]: 1 })) &&
            (!adder || ((await holdsAddedDish(A.program)) && (await holdsAddedDish(B.program)))),
          "each terminal's next order on the other",
        ),
      );
      for (const [from, to] of [[A, B], [B, A]]) {
        await problem(`the next order of ${from.name} is on ${to.name}`, async () => {
          const [order] = await rows(to.program, 'SELECT status FROM orders WHERE id = ?', [nextOrders[from.key]]);
          assert.deepEqual({ status: order?.status, ...(await contentsOf(to.program, nextOrders[from.key])) }, { status: 'ACTIVE', dishes: { [CHAI.name]: 1 }, lineSum: CHAI.price });
        });
      }

      // Both terminals end alike.
      await checkPaidBills(orderId, tableId, expectedBills, problem);
      for (const terminal of [A, B]) {
        const on = `on ${terminal.name}`;
        await problem(`${on}, no dish the settle collected is on a live order, and a dish added after it is on a new one of ${table}`, async () => {
          const left = (await liveOrders(terminal.program)).filter((order) => !liveBefore[terminal.key].includes(order.id) && !Object.values(nextOrders).includes(order.id));
          assert.deepEqual(
            left.map(({ table, dishes, addsUp }) => ({ table, dishes, addsUp })),
            adder ? [{ table: tableId, dishes: { [NAAN.name]: 1 }, addsUp: true }] : [],
          );
        });
      }
      // Told once: the notices shown by now, an exchange after they came.
      for (const terminal of [A, B]) {
        const told = alertsAbout(await alertsOf(terminal.key), number);
        await problem(`the cashier of ${terminal.name} is told once`, () => assertToldOnce(told, expectedNotices[terminal.key]));
      }

      await Promise.all([hideAlert(A.page), hideAlert(B.page), clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  for (const row of SPLIT_ROWS) {
    await t.test(row.name, async (rt) => {
      const tableId = row.table.toLowerCase();
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const orderId = await createOn(B.page, row.table, [KEBAB, DAL, DAL]);
      const held = { [KEBAB.name]: 1, [DAL.name]: 2 };
      await exchange(async () => (await holds(A.program, orderId, held)) && (await holds(B.program, orderId, held)), 'the order on both');

      const children = {};
      for (const step of row.steps) {
        const started = [];
        for (const [key, action] of step) {
          const { method, prepare } = ACTIONS[action.kind];
          started.push(await arm(terminals[key].page, method, prepare, { orderId, dish: action.dish, quantity: action.quantity }));
        }
        const answers = await Promise.all(started.map((start) => start()));
        if (answers.length === 2) rt.diagnostic(`the two splits started ${Math.abs(answers[0].startedAt - answers[1].startedAt)} ms apart`);
        step.forEach(([key], i) => {
          children[key] = answers[i].child;
        });
      }

      // The order keeps the Kebab and each split bill one Dal Makhani, on both terminals (or the
      // hub's new bill both, when it moved them all first).
      const expected = (
        row.hubRemoves
          ? [{ id: orderId, dishes: { [KEBAB.name]: 1 }, addsUp: true }]
          : row.hubMovesAll
          ? [
              { id: orderId, dishes: { [KEBAB.name]: 1 }, addsUp: true },
              { id: children.A, dishes: { [DAL.name]: 2 }, addsUp: true },
            ]
          : [
              { id: orderId, dishes: { [KEBAB.name]: 1 }, addsUp: true },
              { id: children.A, dishes: { [DAL.name]: 1 }, addsUp: true },
              { id: children.B, dishes: { [DAL.name]: 1 }, addsUp: true },
            ]
      ).sort((a, b) => a.id.localeCompare(b.id));
      const billsOf = async (program) => (await liveOrders(program, tableId)).map(({ id, dishes, addsUp }) => ({ id, dishes, addsUp }));
      await problem("the other terminal's exchange", () =>
        exchange(
          async () => isDeepStrictEqual(await billsOf(A.program), expected) && isDeepStrictEqual(await billsOf(B.program), expected),
          'the split bills on both terminals',
        ),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the two Dal Makhani are billed once over the table's bills`, async () =>
          assert.deepEqual(await billsOf(terminal.program), expected),
        );
      }
      if (row.hubMovesAll || row.hubRemoves) {
        const number = await orderNumberOf(B.program, children.B);
        await problem(`${PEER}'s cashier, whose split did not stand, is told`, () =>
          waitFor(async () => (await alertsShownOn(B.page)).some((alert) => alert.title === 'Dish Already Split' && alert.message.includes(`Order ${number} holds none of ${DAL.name}`)), {
            timeout: SETTLING_MS,
            what: '"Dish Already Split" on B',
          }),
        );
      }
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  for (const row of CROSSED_ROWS) {
    await t.test(row.name, async () => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const orderId = await createOn(B.page, row.table, [KEBAB, DAL, DAL]);
      const held = { [KEBAB.name]: 1, [DAL.name]: 2 };
      await exchange(async () => (await holds(A.program, orderId, held)) && (await holds(B.program, orderId, held)), 'the order on both');
      const number = await orderNumberOf(B.program, orderId);

      for (const step of row.steps) {
        const started = [];
        for (const [key, action] of step) {
          const { method, prepare } = ACTIONS[action.kind];
          started.push(
            await arm(terminals[key].page, method, prepare, { orderId, dish: action.dish, quantity: action.quantity, amount: action.amount, to: action.to, notes: action.notes }),
          );
        }
        await Promise.all(started.map((start) => start()));
      }
      const totalOn = async (program) => (await rows(program, 'SELECT total_amount FROM orders WHERE id = ?', [orderId]))[0]?.total_amount;
      const settleTotal = (page, total) => page.locator('.tx-settle-amount__total').filter({ hasText: `₹${total.toFixed(2)}` });
      if (row.settling) {
        await B.page.evaluate((id) => {
          location.hash = `#/billing/settle/${id}`;
        }, orderId);
        await settleTotal(B.page, await totalOn(B.program)).waitFor({ timeout: SETTLING_MS });
      }

      // What stands, on both terminals: the bill adds up to its lines less the discount it keeps.
      const heldOn = async (program) => {
        const [order] = await rows(program, 'SELECT discount_amount, table_name FROM orders WHERE id = ?', [orderId]);
        const notes = row.note ? { notes: (await rows(program, 'SELECT notes FROM order_items WHERE order_id = ? AND name = ? AND deleted_at IS NULL', [orderId, DAL.name])).map((line) => line.notes) } : {};
        return { dishes: (await contentsOf(program, orderId)).dishes, discount: order?.discount_amount, table: order?.table_name, ...notes };
      };
      const expectedHeld = {
        dishes: { [KEBAB.name]: 1, ...(row.dal > 0 ? { [DAL.name]: row.dal } : {}) },
        discount: row.discount,
        table: row.at ?? row.table,
        ...(row.note ? { notes: [row.note] } : {}),
      };
      const stands = async (program) => isDeepStrictEqual(await heldOn(program), expectedHeld);
      await problem("the other terminal's exchange", () =>
        exchange(async () => (await stands(A.program)) && (await stands(B.program)), 'what the hub took first on both terminals'),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the bill holds the change that reached the hub first`, async () => assert.deepEqual(await heldOn(terminal.program), expectedHeld));
        await problem(`on ${terminal.name}, the live bill adds up`, async () => assert.deepEqual(await ordersNotAddingUp(terminal.program), []));
      }
      await problem('both terminals show the bill at one total', async () => assert.equal(await totalOn(A.program), await totalOn(B.program)));
      if (row.told) {
        await problem(`${PEER}'s cashier, whose change did not stand, is told what stands`, () =>
          waitFor(async () => (await alertsShownOn(B.page)).some((alert) => alert.title === CHANGED_ELSEWHERE && alert.message.includes(`Order ${number}: ${row.told}`)), {
            timeout: SETTLING_MS,
            what: `"${CHANGED_ELSEWHERE}" on B`,
          }),
        );
      } else {
        await problem(`${PEER}, whose change stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(B.page), number), []));
      }

      await problem(`${HUB}, whose change stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(A.page), number), []));
      if (row.settling) {
        await problem(`${PEER}'s open settlement screen shows the bill the books hold, ready to settle at that total`, async () => {
          const stored = await totalOn(B.program);
          await settleTotal(B.page, stored).waitFor({ timeout: SETTLING_MS });
          assert.match(await B.page.getByTestId('bill-preview').textContent(), new RegExp(`Bill Total +${stored.toFixed(2)}`));
          await B.page.getByRole('alertdialog').filter({ hasText: CHANGED_ELSEWHERE }).waitFor({ timeout: SETTLING_MS });
          await animationsSettled(B.page);
          await B.page.screenshot({ path: join(artifactsDir, 'settlement-after-exchange-told.png') });
          await hideAlert(B.page);
          await B.page.getByRole('alertdialog').waitFor({ state: 'detached', timeout: SETTLING_MS });
          await animationsSettled(B.page);
          await B.page.screenshot({ path: join(artifactsDir, 'settlement-after-exchange.png') });
        });
      }
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  const mergeInto = {
    method: 'releaseClosedOrderTables',
    prepare: async (service, { from, into }) => async () => {
      await service.mergeIncomingOrderIntoActiveTab(from, into, undefined, { keepKitchenState: true });
      return {};
    },
  };
  for (const row of DISH_MOVE_ROWS) {
    await t.test(row.name, async () => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const x = await createOn(B.page, row.table, [KEBAB, PANEER]);
      const held = { [KEBAB.name]: 1, [PANEER.name]: 1 };
      await exchange(async () => (await holds(A.program, x, held)) && (await holds(B.program, x, held)), 'the bill on both');
      const start = (terminal, change) =>
        change === 'move'
          ? arm(terminal.page, ACTIONS.split.method, ACTIONS.split.prepare, { orderId: x, dish: PANEER.name, quantity: 1 })
          : arm(terminal.page, ACTIONS.lower.method, ACTIONS.lower.prepare, { orderId: x, dish: PANEER.name, quantity: 2 });
      const startA = await start(A, row.hub);
      const startB = await start(B, row.peer);
      const [hubBill, peerBill] = row.together ? (await Promise.all([startA(), startB()])).map((answer) => answer.child) : [(await startA()).child, (await startB()).child];

      const heldOn = async (program) => ({
        x: (await contentsOf(program, x)).dishes,
        ...(hubBill ? { hubBill: (await contentsOf(program, hubBill)).dishes } : {}),
        ...(peerBill ? { peerBill: (await rows(program, 'SELECT status FROM orders WHERE id = ?', [peerBill]))[0]?.status } : {}),
      });
      const expected =
        row.hub === 'move'
          ? { x: { [KEBAB.name]: 1 }, hubBill: { [PANEER.name]: 1 }, ...(peerBill ? { peerBill: 'CANCELLED' } : {}) }
          : { x: { [KEBAB.name]: 1, [PANEER.name]: 2 }, peerBill: 'CANCELLED' };
      const told = row.hub === 'move' ? `another terminal moved ${PANEER.name} to Order ` : `another terminal changed ${PANEER.name} to 2 before your move to Order `;
      await problem("the other terminal's exchange", () =>
        exchange(async () => isDeepStrictEqual(await heldOn(A.program), expected) && isDeepStrictEqual(await heldOn(B.program), expected), 'the first change on both terminals'),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the dish is as the change first at the hub left it`, async () => assert.deepEqual(await heldOn(terminal.program), expected));
        await problem(`on ${terminal.name}, the live bills add up`, async () => assert.deepEqual(await ordersNotAddingUp(terminal.program), []));
      }
      const number = await orderNumberOf(B.program, x);
      await problem(`${PEER}'s cashier, whose move did not stand, is told`, () =>
        waitFor(
          async () =>
            (await alertsShownOn(B.page)).some(
              (alert) => alert.title === CHANGED_ELSEWHERE && alert.message.includes(`Order ${number}: ${told}`),
            ),
          { timeout: SETTLING_MS, what: `"${CHANGED_ELSEWHERE}" on B` },
        ),
      );
      await problem(`${HUB}, whose move stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(A.page), number), []));
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  /** A bill of the whole order settled on B, held paid by both terminals. */
  const billPaidOnB = async (table) => {
    const x = await createOn(B.page, table, [KEBAB, PANEER, DAL, DAL]);
    await (await arm(B.page, ACTIONS.settle.method, ACTIONS.settle.prepare, { orderId: x, mode: B.mode }))();
    const paidOn = async (program) => (await rows(program, 'SELECT status FROM orders WHERE id = ?', [x]))[0]?.status === 'PAID';
    await exchange(async () => (await paidOn(A.program)) && (await holds(A.program, x, WHOLE_ORDER)), 'the paid bill on both');
    return x;
  };

  for (const row of EDIT_ROWS) {
    await t.test(row.name, async () => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const x = await billPaidOnB(row.table);
      const { method, prepare } = ACTIONS.refund;
      const startA = await arm(A.page, method, prepare, { orderId: x, dish: handBackPaneer.dish, quantity: handBackPaneer.quantity });
      const startB = await arm(B.page, method, prepare, { orderId: x, dish: handBackDal.dish, quantity: handBackDal.quantity });
      if (row.together) await Promise.all([startA(), startB()]);
      else {
        await startA();
        await startB();
      }

      const heldOn = async (program) => {
        const [order] = await rows(program, 'SELECT status, total_amount FROM orders WHERE id = ?', [x]);
        return { dishes: (await contentsOf(program, x)).dishes, status: order?.status, total: order?.total_amount };
      };
      const [hubTotal] = await rows(A.program, 'SELECT total_amount FROM orders WHERE id = ?', [x]);
      const expected = { dishes: dishesAfter(handBackPaneer), status: 'PAID', total: hubTotal.total_amount };
      // B took the payment; the day keeps it as the edit that stood left it.
      dayTakings[B.mode] = round2((dayTakings[B.mode] ?? 0) + hubTotal.total_amount);
      await problem("the other terminal's exchange", () =>
        exchange(async () => isDeepStrictEqual(await heldOn(A.program), expected) && isDeepStrictEqual(await heldOn(B.program), expected), 'the first edit on both terminals'),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the paid bill holds the edit that reached the hub first`, async () => assert.deepEqual(await heldOn(terminal.program), expected));
      }
      const number = await orderNumberOf(B.program, x);
      await problem(`${PEER}'s manager, whose edit did not stand, is told`, () =>
        waitFor(
          async () =>
            (await alertsShownOn(B.page)).some(
              (alert) => alert.title === CHANGED_ELSEWHERE && alert.message.includes(`Order ${number}: another terminal edited the bill to ₹${hubTotal.total_amount.toFixed(2)} before your edit`),
            ),
          { timeout: SETTLING_MS, what: `"${CHANGED_ELSEWHERE}" on B` },
        ),
      );
      await problem(`${HUB}, whose edit stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(A.page), number), []));
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  for (const row of DELETION_ROWS) {
    await t.test(row.name, async () => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const x = await billPaidOnB(row.table);
      const edit = ACTIONS[row.edit];
      const startA = await arm(A.page, edit.method, edit.prepare, { orderId: x, mode: A.mode, dish: handBackPaneer.dish, quantity: handBackPaneer.quantity });
      const startB = await arm(B.page, ACTIONS.deleteBill.method, ACTIONS.deleteBill.prepare, { orderId: x });
      if (row.deletionFirst) {
        await startB();
        await startA();
      } else {
        await startA();
        await startB();
      }

      const heldOn = async (program) => {
        const [order] = await rows(program, 'SELECT status, total_amount, deleted_at IS NOT NULL AS deleted FROM orders WHERE id = ?', [x]);
        return { dishes: (await contentsOf(program, x)).dishes, deleted: order?.deleted === 1, total: order?.total_amount };
      };
      const [hubTotal] = await rows(A.program, 'SELECT total_amount FROM orders WHERE id = ?', [x]);
      const deletionStands = row.edit === 'payBy';
      const expected = deletionStands ? { dishes: {}, deleted: true, total: hubTotal.total_amount } : { dishes: dishesAfter(handBackPaneer), deleted: false, total: hubTotal.total_amount };
      if (!deletionStands) dayTakings[B.mode] = round2((dayTakings[B.mode] ?? 0) + hubTotal.total_amount);
      await problem("the other terminal's exchange", () =>
        exchange(async () => isDeepStrictEqual(await heldOn(A.program), expected) && isDeepStrictEqual(await heldOn(B.program), expected), 'one bill on both terminals'),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the bill is ${deletionStands ? 'deleted' : 'the edit that reached the hub first'}`, async () =>
          assert.deepEqual(await heldOn(terminal.program), expected),
        );
      }
      const number = await orderNumberOf(B.program, x);
      if (deletionStands) {
        await problem('nobody is told', async () => {
          assert.deepEqual(alertsAbout(await alertsShownOn(A.page), number), []);
          assert.deepEqual(alertsAbout(await alertsShownOn(B.page), number), []);
        });
      } else {
        const kept = `₹${hubTotal.total_amount.toFixed(2)}`;
        await problem(`${PEER}'s manager, whose deletion did not stand, is told`, () =>
          waitFor(
            async () =>
              (await alertsShownOn(B.page)).some(
                (alert) =>
                  alert.title === CHANGED_ELSEWHERE &&
                  alert.message.includes(`Order ${number}: another terminal edited the bill to ${kept} before your deletion of it reached the hub, so it stays, at ${kept}.`),
              ),
            { timeout: SETTLING_MS, what: `"${CHANGED_ELSEWHERE}" on B` },
          ),
        );
        await problem(`${HUB}, whose edit stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(A.page), number), []));
      }
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  for (const row of MERGE_ROWS) {
    await t.test(row.name, async () => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page), atBilling(A.page), atBilling(B.page)]);
      const x = await createOn(B.page, row.tables[0], [KEBAB, DAL]);
      const p = await createOn(B.page, row.tables[1], [CHAI]);
      const q = await createOn(B.page, row.tables[2], [NAAN]);
      const everyBill = async (program) =>
        (await holds(program, x, { [KEBAB.name]: 1, [DAL.name]: 1 })) && (await holds(program, p, { [CHAI.name]: 1 })) && (await holds(program, q, { [NAAN.name]: 1 }));
      await exchange(async () => (await everyBill(A.program)) && (await everyBill(B.program)), 'the three bills on both');

      const startA = await arm(A.page, mergeInto.method, mergeInto.prepare, { from: x, into: p });
      const startB = await arm(B.page, mergeInto.method, mergeInto.prepare, { from: x, into: q });
      if (row.together) await Promise.all([startA(), startB()]);
      else {
        await startA();
        await startB();
      }

      const expected = { p: { [CHAI.name]: 1, [KEBAB.name]: 1, [DAL.name]: 1 }, q: { [NAAN.name]: 1 }, mergedInto: p };
      const heldOn = async (program) => ({
        p: (await contentsOf(program, p)).dishes,
        q: (await contentsOf(program, q)).dishes,
        mergedInto: (await rows(program, 'SELECT parent_order_id FROM orders WHERE id = ?', [x]))[0]?.parent_order_id,
      });
      await problem("the other terminal's exchange", () =>
        exchange(async () => isDeepStrictEqual(await heldOn(A.program), expected) && isDeepStrictEqual(await heldOn(B.program), expected), 'the first merge on both terminals'),
      );
      for (const terminal of [A, B]) {
        await problem(`on ${terminal.name}, the merged dishes are billed once, on the bill it was first merged into`, async () =>
          assert.deepEqual(await heldOn(terminal.program), expected),
        );
        await problem(`on ${terminal.name}, the live bills add up`, async () => assert.deepEqual(await ordersNotAddingUp(terminal.program), []));
      }
      const [nx, np, nq] = [await orderNumberOf(B.program, x), await orderNumberOf(B.program, p), await orderNumberOf(B.program, q)];
      await problem(`${PEER}'s cashier, whose merge did not stand, is told`, () =>
        waitFor(
          async () =>
            (await alertsShownOn(B.page)).some(
              (alert) =>
                alert.title === CHANGED_ELSEWHERE &&
                alert.message.includes(`Order ${nx} was already merged into Order ${np} on another terminal, so your merge into Order ${nq} did not go through`),
            ),
          { timeout: SETTLING_MS, what: `"${CHANGED_ELSEWHERE}" on B` },
        ),
      );
      await problem(`${HUB}, whose merge stood, is told nothing`, async () => assert.deepEqual(alertsAbout(await alertsShownOn(A.page), nx), []));
      await Promise.all([clearCart(A.page), clearCart(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  await t.test('both days close with the same takings per payment mode, every payment once', async () => {
    for (const terminal of [A, B]) {
      assert.deepEqual(await takingsByMode(terminal.program), dayTakings, `the takings on ${terminal.name}`);
      assert.deepEqual(await ordersNotAddingUp(terminal.program), [], `every live order on ${terminal.name} adds up to its lines`);
      assert.deepEqual(
        await rows(
          terminal.program,
          `SELECT o.id FROM orders o WHERE o.status IN ${LIVE} AND o.deleted_at IS NULL
              AND NOT EXISTS (SELECT 1 FROM order_items i WHERE i.order_id = o.id AND i.deleted_at IS NULL)`,
        ),
        [],
        `no live bill on ${terminal.name} is empty`,
      );
    }
  });

  // ---- The hub cut off half-way through a push -------------------------------------------------

  /**
   * Between two exchanges B finished 40 takeaway orders of 30 dishes each: one push of 1,240 rows,
   * which the hub writes in chunks. `settled` orders carry the settle id and billed lines of this
   * release; without them they are as the previous release left them.
   */
  const backlogOf = (prefix, status, settled, firstNumber) => {
    const now = Date.now();
    const orders = [];
    const lines = [];
    const queued = [];
    for (let n = 1; n <= 40; n++) {
      const id = `${prefix}-${String(n).padStart(2, '0')}`;
      const dishes = Array.from({ length: 30 }, (_, d) => ({
        id: `${id}-l${String(d).padStart(2, '0')}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m${d}`, name: `Dish ${d}`,
        price: 10 + d, quantity: 1, kot_printed: 1, printed_quantity: 1, created_at: now, updated_at: now,
      }));
      const subtotal = dishes.reduce((sum, dish) => sum + dish.price, 0);
      const paid = status === 'PAID';
      orders.push({
        id, restaurant_id: RESTAURANT, order_number: firstNumber + n, order_type: 'TAKEAWAY', status, subtotal, total_amount: subtotal,
        payment_mode: paid ? 'CASH' : null, settle_id: settled ? `settle-${id}` : null, settled_by: paid ? 'Ravi Cashier on Terminal B' : null,
        created_at: now, updated_at: now,
      });
      lines.push(...dishes);
      queued.push({
        id: `q-${id}`, restaurant_id: RESTAURANT, entity_type: 'orders', entity_id: id, operation: 'CREATE', synced: 0, created_at: now,
        payload: JSON.stringify(settled ? { status, billed_lines: dishes.map((dish) => ({ id: dish.id, quantity: 1 })) } : { status }),
      });
      for (const dish of dishes) {
        queued.push({ id: `q-${dish.id}`, restaurant_id: RESTAURANT, entity_type: 'order_items', entity_id: dish.id, operation: 'CREATE', synced: 0, created_at: now, payload: '{}' });
      }
    }
    return { orders, lines, queued };
  };

  const CUT_ROWS = [
    {
      name: "settle / settle with the other terminal's settle in the push the hub lost to a power cut: both payments stay on record once, both cashiers told once",
      prefix: 'cuta', status: 'PAID', settled: true, firstNumber: 3000, secondSettle: true,
    },
    {
      name: 'a backlog of voided orders sent without settle ids, cut by a power cut and sent again, keeps every line and bills nothing again',
      prefix: 'cutb', status: 'VOIDED', settled: false, firstNumber: 4000,
    },
    {
      name: "a previous release's backlog of paid orders without settle ids or billed lines, cut by a power cut and sent again, keeps every line and bills nothing again",
      prefix: 'cutc', status: 'PAID', settled: false, firstNumber: 5000,
    },
  ];

  for (const cut of CUT_ROWS) {
    await t.test(cut.name, async (ct) => {
      const { problems, problem } = problemList();
      await Promise.all([hideAlert(A.page), hideAlert(B.page)]);

      // Settled on both terminals between exchanges: A's settle is on the hub, B's waits in its queue.
      let settledTwice = null;
      if (cut.secondSettle) {
        const orderId = await createOn(B.page, 'C1', [KEBAB, PANEER]);
        await exchange(() => holds(A.program, orderId, { [KEBAB.name]: 1, [PANEER.name]: 1 }), 'the order on the hub');
        const collected = {};
        for (const terminal of [A, B]) {
          const start = await arm(terminal.page, ACTIONS.settle.method, ACTIONS.settle.prepare, { orderId, mode: terminal.mode });
          collected[terminal.key] = (await start()).total;
        }
        settledTwice = { orderId, number: await orderNumberOf(B.program, orderId), collected };
      }
      const backlog = backlogOf(cut.prefix, cut.status, cut.settled, cut.firstNumber);
      await insertRows(B.program, 'orders', backlog.orders);
      await insertRows(B.program, 'order_items', backlog.lines);
      await insertRows(B.program, 'sync_queue', backlog.queued);
      const liveBefore = { A: await liveIds(A.program), B: await liveIds(B.program) };
      const unsent = async () =>
        (await rows(B.program, 'SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0 AND entity_id LIKE ?', [`${cut.prefix}-%`]))[0].n;

      // The hub loses power once the first chunk of B's push has committed.
      const callsSince = await startExchange(B.page);
      await waitFor(
        async () => (await rows(A.program, 'SELECT COUNT(*) AS n FROM orders WHERE id LIKE ?', [`${cut.prefix}-%`]))[0].n > 0,
        { timeout: 20000, interval: 5, what: 'the first chunk of the push committed' },
      );
      A.program.child.kill('SIGKILL');
      await A.program.exited;
      await waitFor(async () => (await callsSince()).every((call) => call.done), { what: "B's requests to the hub it lost to end" });
      assert.ok((await unsent()) > 0, 'B had no answer, so its rows wait to go again');
      // What A's page was told before its program went (a page that has since left shows nothing).
      const toldBeforeTheCut = await alertsShownOn(A.page).catch(() => []);
      await A.page.close();

      // Power back: the hub's terminal starts again on its data, at its address, and B's push goes again.
      A.program = await startProgram({ appData: hubData, env: { TAMRIX_UI_PORT: new URL(A.program.origin).port } });
      hubPrograms.push(A.program);
      A.page = await hubTerminalPage(A.program);
      const [kept] = await rows(
        A.program,
        'SELECT (SELECT COUNT(*) FROM orders WHERE id LIKE ?) AS orders, (SELECT COUNT(*) FROM order_items WHERE order_id LIKE ?) AS lines',
        [`${cut.prefix}-%`, `${cut.prefix}-%`],
      );
      ct.diagnostic(`the cut left ${kept.orders} of 40 orders and ${kept.lines} of 1200 lines on the hub`);
      if (settledTwice) {
        const recorded = await rows(A.program, 'SELECT id FROM orders WHERE duplicate_of = ?', [settledTwice.orderId]);
        ct.diagnostic(`the hub ${recorded.length > 0 ? 'had recorded' : 'had not recorded'} the second payment before the cut`);
      }
      await problem('every chunk the hub committed left its live orders adding up to their lines', async () => assert.deepEqual(await ordersNotAddingUp(A.program), []));
      await problem("B's push sent again", () =>
        exchange(
          async () =>
            (await unsent()) === 0 &&
            (!settledTwice || (await rows(B.program, 'SELECT id FROM orders WHERE duplicate_of = ?', [settledTwice.orderId])).length > 0),
          'every row of the push taken',
        ),
      );

      // Every finished order has all its lines on both terminals, and nothing was billed again.
      const expected = backlog.orders.map((order) => ({ id: order.id, status: order.status, lines: 30 }));
      const paidTotal = round2(backlog.orders.filter((order) => order.status === 'PAID').reduce((sum, order) => sum + order.total_amount, 0));
      for (const terminal of [A, B]) {
        const on = `on ${terminal.name}`;
        await problem(`${on}, every order of the push has all its lines`, async () =>
          assert.deepEqual(
            await rows(
              terminal.program,
              `SELECT o.id, o.status, COUNT(i.id) AS lines FROM orders o LEFT JOIN order_items i ON i.order_id = o.id AND i.deleted_at IS NULL
                WHERE o.id LIKE ? GROUP BY o.id ORDER BY o.id`,
              [`${cut.prefix}-%`],
            ),
            expected,
          ),
        );
        await problem(`${on}, no new live order appeared`, async () => assert.deepEqual(await liveIds(terminal.program), liveBefore[terminal.key]));
        await problem(`${on}, the orders of the push are paid once`, async () => {
          const [paid] = await rows(terminal.program, "SELECT COALESCE(SUM(total_amount), 0) AS taken FROM orders WHERE status = 'PAID' AND (id LIKE ? OR duplicate_of LIKE ?)", [
            `${cut.prefix}-%`,
            `${cut.prefix}-%`,
          ]);
          assert.equal(round2(paid.taken), paidTotal);
        });
      }
      await problem('the hub notes none of their dishes as left off a bill', async () =>
        assert.deepEqual(await rows(A.program, 'SELECT line_id FROM unbilled_line_notices WHERE order_id LIKE ?', [`${cut.prefix}-%`]), []),
      );

      if (settledTwice) {
        const { orderId, number, collected } = settledTwice;
        const expectedBills = [A, B].map((terminal) => ({ mode: terminal.mode, dishes: { [KEBAB.name]: 1, [PANEER.name]: 1 }, total: collected[terminal.key] }));
        await checkPaidBills(orderId, 'c1', expectedBills, problem);
        const alertsOf = async (key) => (key === 'A' ? [...toldBeforeTheCut, ...(await alertsShownOn(A.page))] : alertsShownOn(B.page));
        const told = await waitForNotices(number, { A: [PAID_TWICE], B: [PAID_TWICE] }, alertsOf);
        for (const terminal of [A, B]) {
          await problem(`the cashier of ${terminal.name} is told of the second payment once`, () => assertToldOnce(told[terminal.key], [PAID_TWICE]));
        }
      }

      await Promise.all([hideAlert(A.page), hideAlert(B.page)]);
      assert.equal(problems.length, 0, `\n${problems.join('\n')}`);
    });
  }

  await stopHub(A.page);
});
