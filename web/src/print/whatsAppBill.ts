/*
 * The bill as a WhatsApp message: the chat's emphasis marks (*bold*, _italic_) and emoji in place
 * of printer markup. A pure function of the order, the restaurant and the customer.
 *
 * It reads only the camelCase order fields. Unlike a ticket it never reaches a printer, so its
 * values are written as they stand.
 */
import { splitGst, halfRateText, type BillOrder, type RestaurantHeader } from './billFormatter';
import { lineAmount } from '../model/gstCalculator';
import { formatAmount } from './ticketText';

export interface WhatsAppBillCustomer {
  name?: string | null;
  phone?: string | null;
  /** The customer's points balance. */
  loyaltyPoints?: number | null;
}

const RULE = '-'.repeat(34);
const LOYALTY_REDEMPTION_REASON = 'Loyalty Points Redemption';
/** Points earned per rupee of the total, and rupees of discount per point redeemed. */
const POINTS_PER_RUPEE = 0.1;
const RUPEES_PER_POINT = 0.1;

/** "05 Jan 2024, 09:05 pm": two-digit day, short month, full year, two-digit 12-hour time. */
function chatDateTime(value: string | Date): string {
  return new Date(value).toLocaleString('en-IN', {
    day: '2-digit',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    hour12: true,
  });
}

export function formatBillForWhatsApp(
  order: BillOrder,
  restaurant: RestaurantHeader,
  customer?: WhatsAppBillCustomer | null,
): string {
  const discount = order.discountAmount ?? 0;
  const gstAmount = order.gstAmount ?? 0;
  const total = order.totalAmount ?? 0;

  const lines = [`🌟 *RECEIPT FROM ${restaurant.name.toUpperCase()}* 🌟`];
  if (restaurant.address) lines.push(`📍 _${restaurant.address}_`);
  if (restaurant.gstNumber) lines.push(`🧾 *GSTIN:* ${restaurant.gstNumber}`);
  lines.push(
    RULE,
    `*Bill No:* #${String(order.orderNumber ?? '').padStart(4, '0')}`,
    `*Date & Time:* ${chatDateTime(order.createdAt)}`,
  );
  if (order.staffName) lines.push(`*Staff:* ${order.staffName}`);

  lines.push(RULE, '📦 *ITEMS ORDERED:*');
  for (const item of order.items ?? []) {
    const price = item.price ?? 0;
    const amount = formatAmount(lineAmount(price, item.quantity));
    lines.push(`• *${item.name ?? ''}* (Qty: ${item.quantity}) - Rs.${formatAmount(price)} = *Rs.${amount}*`);
  }

  lines.push(RULE, '💵 *SUMMARY:*', `*Subtotal:* Rs.${formatAmount(order.subtotal ?? 0)}`);
  if (discount > 0) lines.push(`*Discount:* -Rs.${formatAmount(discount)}`);
  if (gstAmount > 0) {
    const { cgst, sgst } = splitGst(gstAmount);
    const half = halfRateText(order.gstRate ?? 0);
    lines.push(`*CGST (${half}%):* Rs.${formatAmount(cgst)}`, `*SGST (${half}%):* Rs.${formatAmount(sgst)}`);
  }
  lines.push(`*TOTAL AMOUNT:* *Rs.${formatAmount(total)}*`, RULE);

  const mode = order.paymentMode === 'DUE' ? 'Udhaar / Credit' : order.paymentMode || 'Unpaid';
  lines.push(`💳 *Payment Mode:* *${mode}*`);

  if (customer) {
    lines.push(
      RULE,
      '🎁 *LOYALTY ACCOUNT:*',
      `👤 *Customer:* ${customer.name ?? ''}`,
      `📞 *Phone:* ${customer.phone ?? ''}`,
      `✨ *Points Earned:* ${Math.floor(total * POINTS_PER_RUPEE)} pts`,
    );
    if (order.discountReason === LOYALTY_REDEMPTION_REASON) {
      lines.push(`⭐ *Points Redeemed:* ${Math.floor(discount / RUPEES_PER_POINT)} pts`);
    }
    lines.push(`⭐ *Points Balance:* ${(customer.loyaltyPoints ?? 0).toFixed(2)} pts`);
  }

  lines.push(RULE, '🙏 *Thank you! Visit again!*', '_Powered by Tamrix_');
  return lines.join('\n');
}
