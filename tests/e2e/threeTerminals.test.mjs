// Three programs through the real LAN hub: terminal A runs the hub (its owner is signed in and the
// cloud is out of reach), B and C are paired with it. What the hub decides is told to the cashier
// who acted, on her own terminal, and to no other:
// - an order paid on A and on B between exchanges: A and B are told who took what, B (whose
//   payment became the second payment's record) that she hands it back, C nothing; A is not
//   offered the hand-back and is told who does it; B hands it back from History with Edit Bill, and
//   every terminal ends with the record at ₹0, off the day's takings, kept in History marked with
//   who handed it back;
// - C cancels an order B pays, C's cancel reaching the hub first: the payment stands everywhere,
//   and C's cashier is the one told, not the hub's;
// - C moves to another table a bill B has paid, not having seen the payment: the bill stays at its
//   table, and C's cashier is told;
// - C moves a bill and lowers a dish of another, both reaching the hub before B pays them: the
//   payments stand as collected, and C's cashier is the one told, not the hub's;
// - B raises a dish C lowers, neither having seen the other's change: C's, at the hub first,
//   stands everywhere, and B's cashier is the one told.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import {
  LIVE,
  alertsShownOn,
  changeLine,
  createOn,
  go,
  hideAlert,
  hubOwnerPage,
  insert,
  pairedPeerPage,
  recordAlerts,
  rows,
  runExchange,
  settleOrder,
  watchHubCalls,
  withExport,
} from './lanPair.mjs';
import { artifactsDir, ipc, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-three';
const PAID_TWICE = 'Order Paid Twice';
const ALREADY_SETTLED = 'Bill Already Settled';
const ALREADY_HANDED_BACK = 'Payment Already Handed Back';
const CHANGED_ELSEWHERE = 'Changed on Another Terminal';
/** How long a state that follows an exchange (an alert, a pulled row) may take to show. */
const SETTLING_MS = 10_000;

const KEBAB = { id: 'kebab', name: 'Seekh Kebab', price: 200 };
const PANEER = { id: 'paneer', name: 'Paneer Tikka', price: 120 };

test('three terminals through the hub: each cashier is told what the hub decided of her own act, and a second payment is handed back once', async (t) => {
  const artifacts = artifactsDir;
  mkdirSync(artifacts, { recursive: true });
  const { program: hubProgram, browser } = await startStack(t, { hubPort: true });
  const { program: bProgram } = await startStack(t, { browser: false });
  const { program: cProgram } = await startStack(t, { browser: false });
  for (const program of [hubProgram, bProgram, cProgram]) {
    for (const name of ['T1', 'T2', 'T3', 'T4', 'T5', 'T6', 'T7', 'T8', 'T9', 'T10']) {
      await insert(program, 'tables', { id: name.toLowerCase(), restaurant_id: RESTAURANT, name, capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 });
    }
  }

  const A = { name: 'A', program: hubProgram, page: await hubOwnerPage(browser, hubProgram, RESTAURANT) };
  const { body: pairing } = await ipc(hubProgram, 'mesh_get_pairing_token');
  const B = { name: 'B', program: bProgram, page: await pairedPeerPage(browser, bProgram, pairing.token, RESTAURANT, 'Ravi Cashier') };
  const C = { name: 'C', program: cProgram, page: await pairedPeerPage(browser, cProgram, pairing.token, RESTAURANT, 'Asha Manager') };
  const terminals = [A, B, C];
  for (const terminal of terminals) {
    await recordAlerts(terminal.page);
    await go(terminal.page, '/billing');
  }
  for (const peer of [B, C]) await watchHubCalls(peer.page);

  const unsent = async (program) => (await rows(program, "SELECT id FROM sync_queue WHERE synced = 0 AND entity_type IN ('orders', 'order_items')")).length;
  /** One exchange of a paired terminal, to its end: its queue sent and `landed` true. */
  const exchange = (peer, landed = async () => true, what = 'its queue sent') =>
    runExchange(peer.page, async () => (await unsent(peer.program)) === 0 && (await landed()), { timeout: SETTLING_MS, what: `${peer.name}'s exchange to end with ${what}` });
  const statusOn = async (program, orderId) => (await rows(program, 'SELECT status FROM orders WHERE id = ?', [orderId]))[0]?.status;
  /** The number a terminal's cashier reads for an order: each terminal numbers orders its own way. */
  const numberOn = async (program, orderId) => `#${(await rows(program, 'SELECT daily_seq FROM orders WHERE id = ?', [orderId]))[0].daily_seq}`;
  /** The titles of the alerts a terminal showed about an order, by the number its cashier reads. */
  const titlesAbout = async (terminal, orderId) => {
    const number = await numberOn(terminal.program, orderId);
    return (await alertsShownOn(terminal.page)).filter((alert) => new RegExp(`(Order|payment of) ${number}(?!\\d)`).test(alert.message)).map((alert) => alert.title);
  };
  /** The day's takings of a terminal: every counted bill of the restaurant, as the reports sum them. */
  const takingsOn = async (program) =>
    (await rows(program, "SELECT ROUND(TOTAL(total_amount), 2) AS taken FROM orders WHERE status IN ('PAID', 'BILLED') AND deleted_at IS NULL"))[0].taken;

  await t.test('an order paid on two terminals: its two cashiers are told, the second hands it back once, and every terminal ends alike', async () => {
    const orderId = await createOn(B.page, 'T1', [KEBAB, PANEER]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'ACTIVE', 'the order pulled');
    const number = await numberOn(B.program, orderId);

    const first = await settleOrder(A.page, orderId, 'CASH');
    const second = await settleOrder(B.page, orderId, 'UPI');
    const recordOf = async (program) => (await rows(program, 'SELECT id, status, total_amount, closed_by, origin_terminal FROM orders WHERE duplicate_of = ?', [orderId]))[0];
    await exchange(B, async () => (await recordOf(B.program)) !== undefined, 'the record of the second payment pulled');
    await exchange(C, async () => (await recordOf(C.program)) !== undefined, 'the record of the second payment pulled');

    await waitFor(async () => (await titlesAbout(A, orderId)).length > 0 && (await titlesAbout(B, orderId)).length > 0, { timeout: SETTLING_MS, what: 'the paid-twice notices' });
    const told = {};
    for (const terminal of terminals) told[terminal.name] = (await alertsShownOn(terminal.page)).filter((alert) => alert.title === PAID_TWICE);
    assert.equal(told.A.length, 1, "A's cashier took the first payment");
    assert.match(told.A[0].message, /Ravi Cashier hands the second payment back on Terminal \S+\./);
    assert.equal(told.B.length, 1, "B's cashier took the second payment");
    assert.match(told.B[0].message, /Yours is the second payment: hand it back to the guest\./);
    assert.deepEqual(told.C, [], "C's cashier took no payment");
    // B's own payment is not shown as coming from another terminal.
    assert.equal((await recordOf(B.program)).origin_terminal, null);
    await B.page.screenshot({ path: join(artifacts, 'lan-three-paid-twice-b.png') });
    await Promise.all(terminals.map((terminal) => hideAlert(terminal.page)));

    // A's cashier, whose payment was the first, is not offered the hand-back: she is told who hands it back.
    const record = await recordOf(A.program);
    const refusedOnA = await withExport(A.page, 'handBackSecondPayment', (service, id) => service.handBackSecondPayment(id).then(() => null, (error) => error.message), record.id);
    assert.match(refusedOnA, /^Ravi Cashier took this second payment on Terminal \S+ and hands it back there\.$/);
    const numberOnA = await numberOn(A.program, orderId);
    await go(A.page, '/orders/active');
    await A.page.getByRole('tab', { name: /^History/ }).click();
    await A.page.getByTestId('manager-entry').filter({ hasText: `Second payment of ${numberOnA}` }).click();
    const detailA = A.page.getByRole('region', { name: 'Order detail' });
    await detailA.getByText(/^Ravi Cashier took this second payment on Terminal \S+ and hands it back there\.$/).waitFor();
    assert.equal(await detailA.getByRole('button', { name: 'Edit Bill' }).count(), 0, "A's cashier is not offered Edit Bill on B's payment");
    await A.page.screenshot({ path: join(artifacts, 'lan-three-hand-back-elsewhere-a.png') });

    // B's cashier follows her notice on screen: Active Orders → History, the second payment, Edit
    // Bill, every dish removed, Save Changes.
    await go(B.page, '/orders/active');
    await B.page.getByRole('tab', { name: /^History/ }).click();
    await B.page.getByTestId('manager-entry').filter({ hasText: `Second payment of ${number}` }).click();
    await B.page.getByRole('button', { name: 'Edit Bill' }).first().click();
    const editor = B.page.getByRole('dialog', { name: `Edit Settled Bill (Second payment of ${number})` });
    await editor.getByText('To hand this second payment back to the guest, remove every dish with Remove Item and press Save Changes.').waitFor();
    while ((await editor.getByRole('button', { name: 'Remove Item' }).count()) > 0) await editor.getByRole('button', { name: 'Remove Item' }).first().click();
    await editor.getByText(/Press Save Changes to hand this payment back to the guest/).waitFor();
    await B.page.screenshot({ path: join(artifacts, 'lan-three-hand-back-editor.png') });
    await editor.getByRole('button', { name: 'Save Changes' }).click();
    await B.page.getByRole('alertdialog').filter({ hasText: 'is handed back to the guest' }).waitFor();
    await hideAlert(B.page);

    // The hand-back reaches every terminal; each keeps the record in History, marked with who handed it back.
    await exchange(B, async () => (await recordOf(A.program)).status === 'VOIDED', 'the hand-back at the hub');
    await exchange(C, async () => (await recordOf(C.program)).status === 'VOIDED', 'the hand-back pulled');
    for (const terminal of terminals) {
      const held = await recordOf(terminal.program);
      assert.deepEqual({ status: held.status, total: held.total_amount }, { status: 'VOIDED', total: 0 }, `on ${terminal.name}, the record is handed back at ₹0`);
      assert.match(held.closed_by, /^Ravi Cashier on /, `on ${terminal.name}, one hand-back, B's`);
      assert.equal(await takingsOn(terminal.program), first.totalAmount, `on ${terminal.name}, the day's takings are the one payment kept`);
    }
    await A.page.getByRole('button', { name: 'Refresh Orders' }).click();
    await A.page.getByTestId('manager-entry').filter({ hasText: `Second payment of ${numberOnA}` }).click();
    await detailA.getByText(/^Handed back to the guest by Ravi Cashier on Terminal \S+\.$/).waitFor();
    await A.page.screenshot({ path: join(artifacts, 'lan-three-handed-back-history-a.png') });
    for (const terminal of terminals) assert.deepEqual((await alertsShownOn(terminal.page)).filter((alert) => alert.title === ALREADY_HANDED_BACK), [], `${terminal.name} is not told`);
    assert.ok(second.totalAmount > 0);
    await Promise.all(terminals.map((terminal) => hideAlert(terminal.page)));
  });

  await t.test("C's cancel reaches the hub before B's payment: the payment stands, and C's cashier is the one told", async () => {
    const orderId = await createOn(B.page, 'T2', [KEBAB]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'ACTIVE', 'the order pulled');
    const number = await numberOn(C.program, orderId);

    await withExport(C.page, 'releaseClosedOrderTables', (service, id) => service.updateOrderStatus(id, 'CANCELLED'), orderId);
    const paid = await settleOrder(B.page, orderId, 'CARD');
    await exchange(C, async () => (await statusOn(A.program, orderId)) === 'CANCELLED', 'the cancel at the hub');
    await exchange(B, async () => (await statusOn(A.program, orderId)) === 'PAID', 'the payment at the hub');
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'PAID', 'the payment pulled');

    await waitFor(async () => (await titlesAbout(C, orderId)).includes(ALREADY_SETTLED), { timeout: SETTLING_MS, what: "C's cashier told" });
    const toldC = (await alertsShownOn(C.page)).find((alert) => alert.title === ALREADY_SETTLED);
    assert.match(toldC.message, new RegExp(`^Order ${number} was already paid on another terminal: ₹${paid.totalAmount.toFixed(2)} \\(CARD\\) by Ravi Cashier on Terminal `));
    await C.page.screenshot({ path: join(artifacts, 'lan-three-cancel-overruled-c.png') });
    for (const terminal of [A, B]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s cashier did not cancel`);
    for (const terminal of terminals) {
      assert.equal(await statusOn(terminal.program, orderId), 'PAID', `on ${terminal.name}, the payment stands`);
      assert.deepEqual(await rows(terminal.program, `SELECT id FROM orders WHERE table_id = 't2' AND status IN ${LIVE}`), [], `on ${terminal.name}, T2 holds no live order`);
    }
  });

  await t.test('C moves a bill B has paid, not having seen the payment: it stays at its table, and C is told', async () => {
    const orderId = await createOn(B.page, 'T3', [PANEER]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'ACTIVE', 'the order pulled');
    await settleOrder(B.page, orderId, 'UPI');
    await exchange(B, async () => (await statusOn(A.program, orderId)) === 'PAID', 'the payment at the hub');

    await withExport(C.page, 'releaseClosedOrderTables', (service, id) => service.changeTable(id, 't4', 'T4'), orderId);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'PAID', 'the paid bill pulled');
    await waitFor(async () => (await titlesAbout(C, orderId)).includes(ALREADY_SETTLED), { timeout: SETTLING_MS, what: "C's cashier told" });
    const toldC = (await alertsShownOn(C.page)).find((alert) => alert.title === ALREADY_SETTLED && alert.message.includes('not moved'));
    assert.match(toldC.message, /It stays at T3, where it was paid, so it was not moved\.$/);
    for (const terminal of [A, B]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s cashier moved nothing`);
    for (const terminal of terminals) {
      assert.deepEqual(await rows(terminal.program, 'SELECT status, table_id FROM orders WHERE id = ?', [orderId]), [{ status: 'PAID', table_id: 't3' }], `on ${terminal.name}`);
      assert.deepEqual(await rows(terminal.program, `SELECT id FROM orders WHERE table_id IN ('t3', 't4') AND status IN ${LIVE}`), [], `on ${terminal.name}, neither table holds a live order`);
    }
  });

  await t.test("C's move and C's lowered dish reach the hub before B's payments: each stands as collected, and C's cashier is the one told", async () => {
    const moved = await createOn(B.page, 'T5', [PANEER]);
    const lowered = await createOn(B.page, 'T6', [KEBAB, KEBAB]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, moved)) === 'ACTIVE' && (await statusOn(C.program, lowered)) === 'ACTIVE', 'the orders pulled');
    const kebabsOn = async (program) => (await rows(program, 'SELECT quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL', [lowered]))[0]?.quantity;

    await withExport(C.page, 'releaseClosedOrderTables', (service, id) => service.changeTable(id, 't7', 'T7'), moved);
    await changeLine(C.page, lowered, KEBAB.name, 1);
    await exchange(C, async () => (await kebabsOn(A.program)) === 1, "C's changes at the hub");
    const paidMove = await settleOrder(B.page, moved, 'CASH');
    const paidLower = await settleOrder(B.page, lowered, 'UPI');
    await exchange(B, async () => (await statusOn(A.program, moved)) === 'PAID' && (await statusOn(A.program, lowered)) === 'PAID', 'the payments at the hub');
    await exchange(C, async () => (await statusOn(C.program, lowered)) === 'PAID' && (await kebabsOn(C.program)) === 2, 'the paid bills pulled');

    await waitFor(async () => (await titlesAbout(C, moved)).includes(ALREADY_SETTLED) && (await titlesAbout(C, lowered)).includes(ALREADY_SETTLED), {
      timeout: SETTLING_MS,
      what: "C's cashier told of both",
    });
    const toldC = (await alertsShownOn(C.page)).filter((alert) => alert.title === ALREADY_SETTLED).map((alert) => alert.message);
    assert.ok(toldC.some((message) => /It stays at T5, where it was paid, so it was not moved\.$/m.test(message)), JSON.stringify(toldC));
    assert.ok(toldC.some((message) => /so the change to Seekh Kebab did not reach its bill\. It shows again as it was paid\.$/m.test(message)), JSON.stringify(toldC));
    await C.page.screenshot({ path: join(artifacts, 'lan-three-changes-set-back-c.png') });
    for (const terminal of [A, B]) {
      for (const orderId of [moved, lowered]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s cashier changed neither bill`);
    }
    for (const terminal of terminals) {
      assert.deepEqual(
        await rows(terminal.program, 'SELECT id, status, table_id, total_amount FROM orders WHERE id IN (?, ?) ORDER BY table_id', [moved, lowered]),
        [
          { id: moved, status: 'PAID', table_id: 't5', total_amount: paidMove.totalAmount },
          { id: lowered, status: 'PAID', table_id: 't6', total_amount: paidLower.totalAmount },
        ],
        `on ${terminal.name}, each bill is paid as collected, where it was paid`,
      );
      assert.equal(await kebabsOn(terminal.program), 2, `on ${terminal.name}, the paid bill holds the two Seekh Kebab collected`);
    }
  });
  await t.test("B raises a dish C lowers, C's change reaching the hub first: it stands on every terminal, and B's cashier is the one told", async () => {
    const orderId = await createOn(B.page, 'T8', [KEBAB, KEBAB]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'ACTIVE', 'the order pulled');
    const kebabsOn = async (program) => (await rows(program, 'SELECT quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL', [orderId]))[0]?.quantity;

    await changeLine(B.page, orderId, KEBAB.name, 3);
    await changeLine(C.page, orderId, KEBAB.name, 1);
    await exchange(C, async () => (await kebabsOn(A.program)) === 1, "C's lowered dish at the hub");
    await exchange(B, async () => (await kebabsOn(B.program)) === 1, "the hub's dish pulled");
    await waitFor(async () => (await titlesAbout(B, orderId)).includes(CHANGED_ELSEWHERE), { timeout: SETTLING_MS, what: "B's cashier told" });
    const toldB = (await alertsShownOn(B.page)).find((alert) => alert.title === CHANGED_ELSEWHERE);
    assert.match(toldB.message, /another terminal changed Seekh Kebab to 1 before your change to 3 reached the hub, so it stays 1\.$/);
    await B.page.screenshot({ path: join(artifacts, 'lan-three-change-made-elsewhere-b.png') });
    await exchange(C);
    for (const terminal of [A, C]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s change stood`);
    for (const terminal of terminals) {
      assert.equal(await kebabsOn(terminal.program), 1, `on ${terminal.name}, the bill holds the one Seekh Kebab C left`);
      assert.deepEqual(
        await rows(terminal.program, 'SELECT subtotal FROM orders WHERE id = ?', [orderId]),
        [{ subtotal: KEBAB.price }],
        `on ${terminal.name}, the bill adds up to it`,
      );
    }
  });
  await t.test("B raises a dish C removed, C's removal reaching the hub first: it stays off on every terminal, and B's cashier is the one told", async () => {
    const orderId = await createOn(B.page, 'T10', [KEBAB, PANEER]);
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'ACTIVE', 'the order pulled');
    const dishesOn = async (program) =>
      (await rows(program, 'SELECT name, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId])).map((line) => [line.name, line.quantity]);

    await changeLine(B.page, orderId, PANEER.name, 2);
    await changeLine(C.page, orderId, PANEER.name, 0);
    await exchange(C, async () => (await dishesOn(A.program)).length === 1, "C's removal at the hub");
    await exchange(B, async () => (await dishesOn(B.program)).length === 1, "the hub's removal pulled");
    await waitFor(async () => (await titlesAbout(B, orderId)).includes(CHANGED_ELSEWHERE), { timeout: SETTLING_MS, what: "B's cashier told" });
    const toldB = (await alertsShownOn(B.page)).find((alert) => alert.title === CHANGED_ELSEWHERE && alert.message.includes('removed'));
    assert.match(toldB.message, /another terminal removed Paneer Tikka before your change of it reached the hub, so it stays off the bill\.$/);
    await exchange(C);
    for (const terminal of [A, C]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s change stood`);
    for (const terminal of terminals) {
      assert.deepEqual(await dishesOn(terminal.program), [[KEBAB.name, 1]], `on ${terminal.name}, the bill holds only the Seekh Kebab`);
      assert.deepEqual(await rows(terminal.program, 'SELECT subtotal FROM orders WHERE id = ?', [orderId]), [{ subtotal: KEBAB.price }], `on ${terminal.name}, the bill adds up to it`);
    }
  });
  await t.test("B and C edit the bill B paid, C's edit reaching the hub first: it stands on every terminal, and B's manager is the one told", async () => {
    const orderId = await createOn(B.page, 'T9', [KEBAB, KEBAB, PANEER]);
    await settleOrder(B.page, orderId, 'UPI');
    await exchange(B);
    await exchange(C, async () => (await statusOn(C.program, orderId)) === 'PAID', 'the paid bill pulled');
    /** Edit Bill of the paid bill: `dish` set to `quantity` (0 takes it off). */
    const editBill = (terminal, dish, quantity) =>
      withExport(
        terminal.page,
        'updateSettledOrder',
        async (service, { orderId, dish, quantity }) => {
          const order = await service.getOrder(orderId);
          const items = order.items.flatMap((line) => (line.name !== dish ? [line] : quantity > 0 ? [{ ...line, quantity }] : []));
          await service.updateSettledOrder(orderId, { items, editedFromTotal: order.totalAmount });
        },
        { orderId, dish, quantity },
      );
    const billOn = async (program) => ({
      dishes: Object.fromEntries(
        (await rows(program, 'SELECT name, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId])).map((line) => [line.name, line.quantity]),
      ),
      total: (await rows(program, 'SELECT total_amount FROM orders WHERE id = ?', [orderId]))[0].total_amount,
    });

    await editBill(C, KEBAB.name, 1);
    await editBill(B, PANEER.name, 0);
    const cBill = await billOn(C.program);
    assert.deepEqual(cBill.dishes, { [PANEER.name]: 1, [KEBAB.name]: 1 });
    await exchange(C, async () => isDeepStrictEqual(await billOn(A.program), cBill), "C's edit at the hub");
    await exchange(B, async () => isDeepStrictEqual(await billOn(B.program), cBill), "the hub's bill pulled");
    await waitFor(async () => (await titlesAbout(B, orderId)).includes(CHANGED_ELSEWHERE), { timeout: SETTLING_MS, what: "B's manager told" });
    const toldB = (await alertsShownOn(B.page)).find((alert) => alert.title === CHANGED_ELSEWHERE && alert.message.includes('edited the bill'));
    assert.match(toldB.message, new RegExp(`another terminal edited the bill to ₹${cBill.total.toFixed(2)} before your edit to ₹[0-9.]+ reached the hub, so it stays ₹${cBill.total.toFixed(2)}\\.$`));
    await exchange(C);
    for (const terminal of [A, C]) assert.deepEqual(await titlesAbout(terminal, orderId), [], `${terminal.name}'s edit stood or was never made`);
    for (const terminal of terminals) assert.deepEqual(await billOn(terminal.program), cBill, `on ${terminal.name}, the bill is as C's edit left it`);
    const takings = await Promise.all(terminals.map((terminal) => takingsOn(terminal.program)));
    assert.deepEqual(takings, [takings[0], takings[0], takings[0]], 'every terminal takes the same day');
  });
});
