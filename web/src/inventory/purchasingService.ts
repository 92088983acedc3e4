/*
 * Purchasing: suppliers, purchase orders and the goods receipt that turns an order into stock.
 *
 * It reads and writes `suppliers`, `purchase_orders`, `purchase_order_items`, `inventory_items`
 * and `stock_transactions` through the data bridge, keeping to the inventory restaurant rule for
 * reads, and adds the `sync_queue` rows of every change in the same `database.write`, so a failed
 * change leaves neither rows nor queue entries. It gives suppliers, orders and order lines in
 * their interface shapes. Part of `inventoryService`.
 */
import { checkBounded } from '../model/amountLimits';
import {
  database,
  inventoryCollection,
  purchaseOrderCollection,
  purchaseOrderItemCollection,
  Q,
  stockTransactionCollection,
  supplierCollection,
  supplierItemPriceCollection,
  type ModelRecord,
  type PreparedOperation,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { getInventoryWriteRestaurantId, inventoryRestaurantClause, isActiveFlag } from './inventoryRecords';
import { prepareQueueRow, stampChange, stampNewRow, type QueuePayload } from './inventorySyncQueue';
import { numberOr } from './numbers';

// ---- Shapes ------------------------------------------------------------------------------

export interface Supplier {
  id: string;
  serverId: string | null;
  name: string;
  contactPerson: string | null;
  phone: string | null;
  email: string | null;
  address: string | null;
  gstNumber: string | null;
  isActive: boolean;
  createdAt: number;
}

export interface SupplierForm {
  id?: string;
  name: string;
  phone: string;
  contactPerson?: string | null;
  email?: string | null;
  address?: string | null;
  gstNumber?: string | null;
  isActive?: boolean;
}

export interface PurchaseOrder {
  id: string;
  serverId: string | null;
  supplierId: string;
  orderDate: number;
  totalAmount: number;
  status: string;
  invoiceNo: string | null;
  receivedAt: number | null;
  notes: string | null;
  createdAt: number;
}

export interface PurchaseOrderItem {
  id: string;
  serverId: string | null;
  purchaseOrderId: string;
  inventoryItemId: string;
  quantity: number;
  unitCost: number;
}

/** A contract price the cloud brings for one item of one supplier. */
export interface SupplierItemPrice {
  id: string;
  inventoryItemId: string;
  unitPrice: number;
  isPreferred: boolean;
  lastPurchaseDate: number | null;
}

export interface PurchaseOrderHeader {
  supplierId: string;
  invoiceNo?: string | null;
  notes?: string | null;
}

export interface PurchaseOrderLine {
  itemId: string;
  quantity: number;
  unitCost: number;
}

/** Orders in these states were received and can no longer change. */
const LOCKED_STATUSES: ReadonlySet<string> = new Set(['RECEIVED', 'COMPLETED']);

// ---- Conversions -------------------------------------------------------------------------

const isEmpty = (value: unknown) => value === undefined || value === null || value === '';
const textOrNull = (value: unknown): string | null => (isEmpty(value) ? null : String(value));
const trimmedOrNull = (value: unknown): string | null =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
const timeOr = (value: unknown, fallback: number) => numberOr(value, fallback);

// Below this a pulled time is taken as seconds: as milliseconds it would fall before 2001.
const SECONDS_BELOW = 1e12;

/**
 * A pulled `last_purchase_date` as epoch milliseconds: the cloud sends ISO date text, milliseconds
 * or seconds; anything else (or a time not after 1970) is null, shown as "N/A".
 */
export function purchaseDateMillis(value: unknown): number | null {
  if (isEmpty(value) || typeof value === 'boolean') return null;
  const text = String(value).trim();
  const number = typeof value === 'number' ? value : /^[+-]?\d+(\.\d+)?$/.test(text) ? Number(text) : Number.NaN;
  const millis = Number.isFinite(number) ? (Math.abs(number) < SECONDS_BELOW ? number * 1000 : number) : Date.parse(text);
  return Number.isFinite(millis) && millis > 0 ? millis : null;
}

export function toSupplier(row: Row): Supplier {
  return {
    id: String(row.id),
    serverId: textOrNull(row.server_id),
    name: String(row.name ?? ''),
    contactPerson: textOrNull(row.contact_person),
    phone: row.phone === undefined ? null : (row.phone as string | null),
    email: textOrNull(row.email),
    address: textOrNull(row.address),
    gstNumber: textOrNull(row.gst_number),
    isActive: isActiveFlag(row.is_active),
    createdAt: timeOr(row.created_at, Date.now()),
  };
}

export function toPurchaseOrder(row: Row): PurchaseOrder {
  const now = Date.now();
  return {
    id: String(row.id),
    serverId: textOrNull(row.server_id),
    supplierId: String(row.supplier_id ?? ''),
    orderDate: timeOr(row.order_date, now),
    totalAmount: numberOr(row.total_amount, 0),
    status: isEmpty(row.status) ? 'PENDING' : String(row.status),
    invoiceNo: textOrNull(row.invoice_no),
    receivedAt: isEmpty(row.received_at) ? null : numberOr(row.received_at, now),
    notes: textOrNull(row.notes),
    createdAt: timeOr(row.created_at, now),
  };
}

function toPurchaseOrderItem(row: Row): PurchaseOrderItem {
  return {
    id: String(row.id),
    serverId: textOrNull(row.server_id),
    purchaseOrderId: String(row.purchase_order_id ?? ''),
    inventoryItemId: String(row.inventory_item_id ?? ''),
    quantity: numberOr(row.quantity, 0),
    unitCost: numberOr(row.unit_cost, 0),
  };
}

function stampRestaurant(row: Row): void {
  const restaurantId = getInventoryWriteRestaurantId();
  row.restaurant_id = restaurantId;
  row.restaurantId = restaurantId;
}

// ---- Suppliers ---------------------------------------------------------------------------

async function getAllSuppliers(): Promise<Supplier[]> {
  const rows = await supplierCollection.query(inventoryRestaurantClause(), Q.sortBy('name', Q.asc)).fetch();
  return rows.map((row) => toSupplier(row));
}

/** The supplier by id, or null when it is missing or belongs to another restaurant. */
async function getSupplierForCurrentRestaurant(id: string): Promise<Supplier | null> {
  let row: Row;
  try {
    row = await supplierCollection.find(id);
  } catch {
    return null;
  }
  // A lookup by id ignores the restaurant, so an address naming another restaurant's supplier stops here.
  if (String(row.restaurant_id ?? '') !== getInventoryWriteRestaurantId()) return null;
  return toSupplier(row);
}

async function getSupplierItemPrices(supplierId: string): Promise<SupplierItemPrice[]> {
  const rows = await supplierItemPriceCollection
    .query(inventoryRestaurantClause(), Q.where('supplier_id', supplierId))
    .fetch();
  return rows.map((row) => ({
    id: String(row.id),
    inventoryItemId: String(row.inventory_item_id ?? ''),
    unitPrice: numberOr(row.unit_price, 0),
    isPreferred: isActiveFlag(row.is_preferred),
    lastPurchaseDate: purchaseDateMillis(row.last_purchase_date),
  }));
}

async function createOrUpdateSupplier(form: SupplierForm): Promise<Supplier> {
  return database.write(async (tx) => {
    const now = Date.now();
    const fields: Row = {
      name: form.name,
      phone: form.phone,
      contact_person: textOrNull(form.contactPerson),
      email: textOrNull(form.email),
      address: textOrNull(form.address),
      gst_number: textOrNull(form.gstNumber),
    };
    let step: PreparedOperation;
    let operation: 'CREATE' | 'UPDATE';
    if (form.id) {
      const existing = await supplierCollection.find(form.id);
      if (form.isActive !== undefined) fields.is_active = form.isActive;
      step = existing.prepareUpdate((row) => {
        Object.assign(row, fields);
        stampChange(row, now);
      });
      operation = 'UPDATE';
    } else {
      fields.is_active = form.isActive ?? true;
      step = supplierCollection.prepareCreate((row) => {
        stampNewRow(row, now);
        stampRestaurant(row);
        Object.assign(row, fields);
      });
      operation = 'CREATE';
    }
    const stored = step.record as Row;
    const payload: QueuePayload = {
      name: stored.name,
      phone: stored.phone,
      contact_person: stored.contact_person ?? null,
      email: stored.email ?? null,
      address: stored.address ?? null,
      gst_number: stored.gst_number ?? null,
      is_active: isActiveFlag(stored.is_active),
      updated_at: now,
    };
    await tx.batch(step, prepareQueueRow('suppliers', step.id, operation, payload, now));
    return toSupplier(await supplierCollection.find(step.id));
  });
}

async function deactivateSupplier(id: string): Promise<void> {
  await database.write(async (tx) => {
    const supplier = await supplierCollection.find(id);
    const now = Date.now();
    const updated = supplier.prepareUpdate((row) => {
      row.is_active = false;
      stampChange(row, now);
    });
    await tx.batch(updated, prepareQueueRow('suppliers', id, 'UPDATE', { is_active: false, updated_at: now }, now));
  });
}

// ---- Purchase orders ---------------------------------------------------------------------

async function getAllPurchaseOrders(): Promise<PurchaseOrder[]> {
  const rows = await purchaseOrderCollection
    .query(inventoryRestaurantClause(), Q.sortBy('created_at', Q.desc))
    .fetch();
  return rows.map((row) => toPurchaseOrder(row));
}

async function getPurchaseOrderItems(orderId: string): Promise<PurchaseOrderItem[]> {
  const rows = await purchaseOrderItemCollection
    .query(inventoryRestaurantClause(), Q.where('purchase_order_id', orderId))
    .fetch();
  return rows.map((row) => toPurchaseOrderItem(row));
}

async function createPurchaseOrder(header: PurchaseOrderHeader, lines: PurchaseOrderLine[]): Promise<PurchaseOrder> {
  for (const line of lines) {
    checkBounded(line.quantity, 'Quantity');
    checkBounded(line.unitCost, 'Unit cost');
  }
  return database.write(async (tx) => {
    const now = Date.now();
    const total = lines.reduce((sum, line) => sum + line.quantity * line.unitCost, 0);
    const order = {
      supplier_id: header.supplierId,
      order_date: now,
      total_amount: total,
      status: 'PENDING',
      invoice_no: trimmedOrNull(header.invoiceNo),
      notes: trimmedOrNull(header.notes),
      received_at: null,
    };
    const created = purchaseOrderCollection.prepareCreate((row) => {
      stampNewRow(row, now);
      stampRestaurant(row);
      Object.assign(row, order);
    });
    const steps: PreparedOperation[] = [
      created,
      prepareQueueRow(
        'purchase_orders',
        created.id,
        'CREATE',
        {
          supplier_id: order.supplier_id,
          order_date: now,
          total_amount: total,
          status: order.status,
          invoice_no: order.invoice_no,
          notes: order.notes,
          created_at: now,
          updated_at: now,
        },
        now,
      ),
    ];
    for (const line of lines) {
      const fields = {
        purchase_order_id: created.id,
        inventory_item_id: line.itemId,
        quantity: line.quantity,
        unit_cost: line.unitCost,
        created_at: now,
      };
      const lineRow = purchaseOrderItemCollection.prepareCreate((row) => {
        stampNewRow(row, now);
        stampRestaurant(row);
        Object.assign(row, fields);
      });
      steps.push(lineRow, prepareQueueRow('purchase_order_items', lineRow.id, 'CREATE', fields, now));
    }
    await tx.batch(steps);
    return toPurchaseOrder(created.record as Row);
  });
}

/**
 * The goods receipt: adds every line to its item's stock at the line's cost and writes the
 * PURCHASE rows, all in one batch. Lines naming one item twice add up on a running stock, so
 * the item gets one update with the summed quantity (the last line's cost wins).
 */
async function receivePurchaseOrder(orderId: string): Promise<void> {
  await database.write(async (tx) => {
    let order: ModelRecord;
    try {
      order = await purchaseOrderCollection.find(orderId);
    } catch {
      throw new Error(`Purchase order not found (ID: ${orderId})`);
    }
    const status = isEmpty(order.status) ? '' : String(order.status);
    if (LOCKED_STATUSES.has(status)) {
      throw new Error(`Purchase order is locked (status: ${status}) and cannot be modified.`);
    }
    const lines = await purchaseOrderItemCollection.query(Q.where('purchase_order_id', orderId)).fetch();
    const now = Date.now();
    const invoiceRef = textOrNull(order.invoice_no) ?? orderId;
    const note = `Received PO: invoice #${invoiceRef}`;

    const steps: PreparedOperation[] = [];
    const orderChange = { status: 'RECEIVED', received_at: now, updated_at: now };
    steps.push(
      order.prepareUpdate((row) => {
        Object.assign(row, orderChange);
        stampChange(row, now);
      }),
      prepareQueueRow('purchase_orders', orderId, 'UPDATE', orderChange, now),
    );

    const itemChanges = new Map<string, { item: ModelRecord; stock: number; cost: number }>();
    for (const line of lines) {
      const itemId = String(line.inventory_item_id);
      let entry = itemChanges.get(itemId);
      if (!entry) {
        const item = await inventoryCollection.find(itemId);
        entry = { item, stock: numberOr(item.current_stock, 0), cost: numberOr(item.cost_per_unit, 0) };
        itemChanges.set(itemId, entry);
      }
      const quantity = numberOr(line.quantity, 0);
      const unitCost = numberOr(line.unit_cost, 0);
      entry.stock += quantity;
      entry.cost = unitCost;

      const purchase = {
        inventory_item_id: itemId,
        transaction_type: 'PURCHASE',
        quantity_delta: quantity,
        note,
        unit_cost: unitCost,
        supplier_invoice_no: invoiceRef,
        created_at: now,
      };
      const ledgerRow = stockTransactionCollection.prepareCreate((row) => {
        stampNewRow(row, now);
        stampRestaurant(row);
        Object.assign(row, purchase);
      });
      steps.push(ledgerRow, prepareQueueRow('stock_transactions', ledgerRow.id, 'CREATE', purchase, now));
    }
    for (const [itemId, { item, stock, cost }] of itemChanges) {
      const itemChange = { current_stock: stock, cost_per_unit: cost, updated_at: now };
      steps.push(
        item.prepareUpdate((row) => {
          Object.assign(row, itemChange);
          stampChange(row, now);
        }),
        prepareQueueRow('inventory_items', itemId, 'UPDATE', itemChange, now),
      );
    }
    await tx.batch(steps);
  });
}

export const purchasingService = {
  getAllSuppliers,
  getSupplierForCurrentRestaurant,
  getSupplierItemPrices,
  createOrUpdateSupplier,
  deactivateSupplier,
  getAllPurchaseOrders,
  getPurchaseOrderItems,
  createPurchaseOrder,
  receivePurchaseOrder,
};
