// Suppliers, purchase orders and the goods receipt against the real core, through the store.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { purchaseOrderCollection, purchaseOrderItemCollection } from '../shell/bridge/dbBridge';
import { useRealCore } from '../test/realCore';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';

vi.setConfig({ testTimeout: 20000 });

const RESTAURANT = 'rest_purchasing';
const core = useRealCore();

beforeEach(() => {
  localStorage.setItem('auth.restaurant_id', RESTAURANT);
  localStorage.setItem('restaurant.id', RESTAURANT);
  useInventoryStore.getState().reset();
});

let counter = 0;
async function newItem(stock: number, cost: number) {
  counter += 1;
  return inventoryService.createOrUpdateItem({ name: `PO item ${counter}`, unit: 'kg', currentStock: stock, costPerUnit: cost });
}

async function newSupplier() {
  counter += 1;
  await useInventoryStore.getState().saveSupplier({ name: `Vendor ${counter}`, phone: `98${counter}` });
  return useInventoryStore.getState().suppliers.find((s) => s.name === `Vendor ${counter}`)!;
}

const itemRow = async (id: string) =>
  (await core.query<Record<string, number>>('SELECT current_stock, cost_per_unit FROM inventory_items WHERE id = ?', [id]))[0];
const orderRow = async (id: string) =>
  (await core.query<Record<string, unknown>>('SELECT * FROM purchase_orders WHERE id = ?', [id]))[0];
const purchasesOf = (itemId: string) =>
  core.query<Record<string, unknown>>(
    "SELECT * FROM stock_transactions WHERE inventory_item_id = ? AND transaction_type = 'PURCHASE' ORDER BY rowid",
    [itemId],
  );
const queueOf = (entityId: string) =>
  core.query<{ entity_type: string; operation: string; payload: string }>(
    'SELECT entity_type, operation, payload FROM sync_queue WHERE entity_id = ? ORDER BY rowid',
    [entityId],
  );

async function raiseOrder(lines: Array<{ itemId: string; quantity: number; unitCost: number }>, invoiceNo?: string) {
  const supplier = await newSupplier();
  await useInventoryStore.getState().createPurchaseOrder({ supplierId: supplier.id, invoiceNo, notes: '  note  ' }, lines);
  return useInventoryStore.getState().purchaseOrders[0];
}

describe('suppliers', () => {
  it('creates, deactivates and activates again; all stay listed by name', async () => {
    const supplier = await newSupplier();
    expect(supplier).toMatchObject({ isActive: true, email: null, contactPerson: null });
    await useInventoryStore.getState().deactivateSupplier(supplier.id);
    expect(useInventoryStore.getState().suppliers.find((s) => s.id === supplier.id)?.isActive).toBe(false);
    await useInventoryStore.getState().saveSupplier({ ...supplier, phone: supplier.phone!, isActive: true });
    expect(useInventoryStore.getState().suppliers.find((s) => s.id === supplier.id)?.isActive).toBe(true);

    const ops = (await queueOf(supplier.id)).map((row) => [row.operation, JSON.parse(row.payload).is_active]);
    expect(ops).toEqual([['CREATE', true], ['UPDATE', false], ['UPDATE', true]]);
    const names = useInventoryStore.getState().suppliers.map((s) => s.name);
    expect(names).toEqual([...names].sort());
  });

  it('finds a supplier by address only within the current restaurant', async () => {
    const supplier = await newSupplier();
    expect((await inventoryService.getSupplierForCurrentRestaurant(supplier.id))?.name).toBe(supplier.name);
    localStorage.setItem('auth.restaurant_id', 'rest_other');
    localStorage.setItem('restaurant.id', 'rest_other');
    expect(await inventoryService.getSupplierForCurrentRestaurant(supplier.id)).toBeNull();
    expect(await inventoryService.getSupplierForCurrentRestaurant('nope')).toBeNull();
  });
});

describe('purchase orders', () => {
  it('raises an order PENDING with the unrounded total and no stock change', async () => {
    const a = await newItem(10, 50);
    const b = await newItem(0, 1);
    const order = await raiseOrder([
      { itemId: a.id, quantity: 2, unitCost: 12.5 },
      { itemId: b.id, quantity: 0.1, unitCost: 0.2 },
    ]);
    expect(order.totalAmount).toBe(2 * 12.5 + 0.1 * 0.2);
    expect(order).toMatchObject({ status: 'PENDING', notes: 'note', invoiceNo: null, receivedAt: null });
    expect((await itemRow(a.id)).current_stock).toBe(10);
    const lines = await inventoryService.getPurchaseOrderItems(order.id);
    expect(lines.map((l) => [l.inventoryItemId, l.quantity, l.unitCost])).toEqual([
      [a.id, 2, 12.5],
      [b.id, 0.1, 0.2],
    ]);
    expect((await queueOf(order.id)).map((r) => r.operation)).toEqual(['CREATE']);
  });

  it('receives once: stock up, cost replaced, PURCHASE rows and queue rows; then locked', async () => {
    const item = await newItem(10, 50);
    const order = await raiseOrder([{ itemId: item.id, quantity: 5, unitCost: 60 }], 'INV-7');
    await useInventoryStore.getState().receivePOStock(order.id);

    expect(await itemRow(item.id)).toEqual({ current_stock: 15, cost_per_unit: 60 });
    const [purchase] = await purchasesOf(item.id);
    expect(purchase).toMatchObject({
      quantity_delta: 5,
      unit_cost: 60,
      note: 'Received PO: invoice #INV-7',
      supplier_invoice_no: 'INV-7',
      restaurant_id: RESTAURANT,
    });
    expect(await orderRow(order.id)).toMatchObject({ status: 'RECEIVED' });
    expect(useInventoryStore.getState().purchaseOrders.find((o) => o.id === order.id)?.status).toBe('RECEIVED');
    expect(useInventoryStore.getState().items.find((i) => i.id === item.id)?.currentStock).toBe(15);

    const orderQueue = (await queueOf(order.id)).map((r) => [r.operation, JSON.parse(r.payload).status]);
    expect(orderQueue).toEqual([['CREATE', 'PENDING'], ['UPDATE', 'RECEIVED']]);
    const purchaseQueue = await queueOf(String(purchase.id));
    expect(purchaseQueue).toHaveLength(1);
    expect(JSON.parse(purchaseQueue[0].payload)).toMatchObject({ transaction_type: 'PURCHASE', supplier_invoice_no: 'INV-7' });
    expect(JSON.parse(purchaseQueue[0].payload)).not.toHaveProperty('restaurant_id');

    await expect(useInventoryStore.getState().receivePOStock(order.id)).rejects.toThrow(
      'Purchase order is locked (status: RECEIVED) and cannot be modified.',
    );
    expect(useInventoryStore.getState().error).toBe('Purchase order is locked (status: RECEIVED) and cannot be modified.');
    expect(await itemRow(item.id)).toEqual({ current_stock: 15, cost_per_unit: 60 });
    expect(await purchasesOf(item.id)).toHaveLength(1);
  });

  it('names the order id when there is no invoice, and treats COMPLETED as locked', async () => {
    const item = await newItem(0, 5);
    const order = await raiseOrder([{ itemId: item.id, quantity: 1, unitCost: 5 }]);
    await inventoryService.receivePurchaseOrder(order.id);
    const [purchase] = await purchasesOf(item.id);
    expect(purchase).toMatchObject({ note: `Received PO: invoice #${order.id}`, supplier_invoice_no: order.id });

    const other = await raiseOrder([{ itemId: item.id, quantity: 1, unitCost: 5 }]);
    await purchaseOrderCollection.find(other.id).then((row) => row.update((r) => void (r.status = 'COMPLETED')));
    await expect(inventoryService.receivePurchaseOrder(other.id)).rejects.toThrow(
      'Purchase order is locked (status: COMPLETED) and cannot be modified.',
    );
    await expect(inventoryService.receivePurchaseOrder('po-missing')).rejects.toThrow(
      'Purchase order not found (ID: po-missing)',
    );
  });

  it('fails the whole receipt when a line names a missing item; the order stays PENDING', async () => {
    const item = await newItem(4, 5);
    const order = await raiseOrder([
      { itemId: item.id, quantity: 1, unitCost: 6 },
      { itemId: 'gone-item', quantity: 1, unitCost: 6 },
    ]);
    await expect(useInventoryStore.getState().receivePOStock(order.id)).rejects.toThrow(
      'Record not found in inventory_items for id gone-item',
    );
    expect(await orderRow(order.id)).toMatchObject({ status: 'PENDING', received_at: null });
    expect(await itemRow(item.id)).toEqual({ current_stock: 4, cost_per_unit: 5 });
    expect(await purchasesOf(item.id)).toHaveLength(0);
  });

  it('adds both lines of an order that names one item twice, at the last line cost', async () => {
    const item = await newItem(10, 50);
    const order = await raiseOrder([{ itemId: item.id, quantity: 1, unitCost: 1 }]);
    // Only the cloud brings such an order: add the second line straight to the table.
    await purchaseOrderItemCollection.create((row) => {
      Object.assign(row, { purchase_order_id: order.id, inventory_item_id: item.id, quantity: 4, unit_cost: 70 });
    });
    await inventoryService.receivePurchaseOrder(order.id);
    expect(await itemRow(item.id)).toEqual({ current_stock: 15, cost_per_unit: 70 });
    expect((await purchasesOf(item.id)).map((row) => row.quantity_delta).sort()).toEqual([1, 4]);
    const itemUpdates = (await queueOf(item.id)).filter((row) => row.operation === 'UPDATE');
    expect(itemUpdates).toHaveLength(1);
  });
});
