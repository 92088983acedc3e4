/*
 * The settlement panel's customer operations: linking by phone (local, then cloud, then a new
 * registration), a name-only customer kept on this terminal, and loyalty redemption written
 * together with the discount it buys. Reads and writes `customers` through the customer service
 * and the data bridge; gives back the customer and the updated order.
 */
import { crmService, getLoyaltyConfig, type Customer, type LoyaltyConfig } from '../../crm/crmService';
import { customerCollection, database, getActiveRestaurantId, orderCollection, Q } from '../../shell/bridge/dbBridge';
import { stampNewRow } from '../../inventory/inventorySyncQueue';
import type { Row } from '../../shell/bridge/nativeTypes';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';

export const LOYALTY_REDEMPTION_REASON = 'Loyalty Points Redemption';

/** The stored customer for a phone, copying a cloud-only one in; null when neither knows it. */
export async function findCustomerForPhone(phone: string): Promise<Customer | null> {
  const local = await crmService.findByPhone(phone);
  if (local) return crmService.findOrCreateCustomer(phone);
  const cloud = await crmService.fetchCustomerByPhoneFromCloud(phone);
  return cloud ? crmService.findOrCreateCustomer(phone) : null;
}

/**
 * A customer known only by name, for the bill: reuses a phone-less one of that name, else
 * creates one. It is queued for no sync, so it stays on this terminal.
 */
export async function findOrCreateNamedCustomer(name: string): Promise<Customer> {
  const existing = await customerCollection.query(Q.where('phone', ''), Q.where('name', name)).fetch();
  let id: string;
  if (existing.length > 0) {
    id = String((existing[0] as unknown as Row).id);
  } else {
    id = await database.write(async (tx) => {
      const now = Date.now();
      const create = customerCollection.prepareCreate((row) => {
        row.restaurant_id = getActiveRestaurantId();
        row.name = name;
        row.phone = '';
        row.total_visits = 1;
        row.total_spent = 0;
        row.loyalty_points = 0;
        row.due_amount = 0;
        stampNewRow(row as Row, now);
      });
      await tx.batch(create);
      return create.id;
    });
  }
  return { id, name: name || 'Guest', phone: '', totalVisits: 1, totalSpent: 0, loyaltyPoints: 0, dueAmount: 0, createdAt: Date.now() };
}

/**
 * The points a redemption deducts: what the customer asked for, but no more than the bill's
 * subtotal can absorb (never below the minimum redemption, which the customer service enforces).
 */
export function pointsToDeduct(wanted: number, subtotal: number, config: LoyaltyConfig = getLoyaltyConfig()): number {
  // The small margin keeps binary noise (0.3 / 0.1 = 2.9999…) from costing a whole point.
  const absorbable = Math.ceil(Math.max(0, subtotal) / config.redeemRate - 1e-6);
  return Math.min(wanted, Math.max(config.minRedeemPoints, absorbable));
}

/**
 * Redeems points and applies their discount in one write: both happen or neither does. Only the
 * points the bill can absorb are deducted; the answer names those and the discount applied.
 */
export async function redeemPointsAsDiscount(
  orderId: string,
  customerId: string,
  points: number,
): Promise<{ order: Order; discount: number; points: number }> {
  return database.write(async (tx) => {
    const subtotal = Number((await orderCollection.find(orderId)).subtotal) || 0;
    const used = pointsToDeduct(points, subtotal);
    const { discountAmount } = await crmService.redeemPoints(customerId, used, undefined, tx);
    const order = await orderService.applyCustomDiscount(orderId, Math.min(discountAmount, subtotal), 'FLAT', LOYALTY_REDEMPTION_REASON, tx);
    return { order, discount: order.discountAmount, points: used };
  });
}
