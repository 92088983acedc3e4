import { describe, expect, it } from 'vitest';
import type { BillOrder, RestaurantHeader } from './billFormatter';
import { formatBillForWhatsApp, type WhatsAppBillCustomer } from './whatsAppBill';

const RULE = '-'.repeat(34);
const spiceRoute: RestaurantHeader = { name: 'Spice Route', address: '12 MG Road, Bengaluru', gstNumber: 'N/A' };

const loyaltyOrder: BillOrder = {
  orderNumber: 7,
  createdAt: '2024-01-05T14:35:00Z',
  staffName: 'Ravi',
  items: [
    { name: 'Paneer Tikka', quantity: 2, price: 240 },
    { name: 'Masala Chai', quantity: 1, price: 19.99 },
  ],
  subtotal: 499.99,
  discountAmount: 0.3,
  discountReason: 'Loyalty Points Redemption',
  gstAmount: 25,
  gstRate: 5,
  totalAmount: 459.99,
  paymentMode: 'DUE',
};
const asha: WhatsAppBillCustomer = { name: 'Asha', phone: '9876543210', loyaltyPoints: 120 };

describe('formatBillForWhatsApp', () => {
  it.each<[string, BillOrder, RestaurantHeader, WhatsAppBillCustomer | undefined, string[]]>([
    [
      'short bill number, DUE, points earned and redeemed, GSTIN "N/A" printed',
      loyaltyOrder,
      spiceRoute,
      asha,
      [
        '🌟 *RECEIPT FROM SPICE ROUTE* 🌟',
        '📍 _12 MG Road, Bengaluru_',
        '🧾 *GSTIN:* N/A',
        RULE,
        '*Bill No:* #0007',
        '*Date & Time:* 05 Jan 2024, 08:05 pm',
        '*Staff:* Ravi',
        RULE,
        '📦 *ITEMS ORDERED:*',
        '• *Paneer Tikka* (Qty: 2) - Rs.240.00 = *Rs.480.00*',
        '• *Masala Chai* (Qty: 1) - Rs.19.99 = *Rs.19.99*',
        RULE,
        '💵 *SUMMARY:*',
        '*Subtotal:* Rs.499.99',
        '*Discount:* -Rs.0.30',
        '*CGST (2.5%):* Rs.12.50',
        '*SGST (2.5%):* Rs.12.50',
        '*TOTAL AMOUNT:* *Rs.459.99*',
        RULE,
        '💳 *Payment Mode:* *Udhaar / Credit*',
        RULE,
        '🎁 *LOYALTY ACCOUNT:*',
        '👤 *Customer:* Asha',
        '📞 *Phone:* 9876543210',
        '✨ *Points Earned:* 45 pts',
        '⭐ *Points Redeemed:* 2 pts',
        '⭐ *Points Balance:* 120.00 pts',
        RULE,
        '🙏 *Thank you! Visit again!*',
        '_Powered by Tamrix_',
      ],
    ],
    [
      'full-length bill number, no customer, no staff, address or GSTIN, GST without a rate, unpaid',
      {
        orderNumber: 24010500007,
        createdAt: '2024-01-05T03:35:00Z',
        items: [{ name: 'Masala Dosa', quantity: 2, price: 90 }],
        gstAmount: 10,
        totalAmount: 190,
      },
      { name: 'Spice Route', address: '', gstNumber: '' },
      undefined,
      [
        '🌟 *RECEIPT FROM SPICE ROUTE* 🌟',
        RULE,
        '*Bill No:* #24010500007',
        '*Date & Time:* 05 Jan 2024, 09:05 am',
        RULE,
        '📦 *ITEMS ORDERED:*',
        '• *Masala Dosa* (Qty: 2) - Rs.90.00 = *Rs.180.00*',
        RULE,
        '💵 *SUMMARY:*',
        '*Subtotal:* Rs.0.00',
        '*CGST (0%):* Rs.5.00',
        '*SGST (0%):* Rs.5.00',
        '*TOTAL AMOUNT:* *Rs.190.00*',
        RULE,
        '💳 *Payment Mode:* *Unpaid*',
        RULE,
        '🙏 *Thank you! Visit again!*',
        '_Powered by Tamrix_',
      ],
    ],
    [
      'customer with a discount that is not a redemption: no points redeemed',
      {
        orderNumber: 123,
        createdAt: '2024-01-05T14:35:00Z',
        items: [{ name: 'Lassi', quantity: 3, price: 60 }],
        subtotal: 180,
        discountAmount: 20,
        discountReason: 'Happy hour',
        totalAmount: 160,
        paymentMode: 'UPI',
      },
      spiceRoute,
      { name: 'Asha', phone: '9876543210', loyaltyPoints: 6.150000000000006 },
      [
        '🌟 *RECEIPT FROM SPICE ROUTE* 🌟',
        '📍 _12 MG Road, Bengaluru_',
        '🧾 *GSTIN:* N/A',
        RULE,
        '*Bill No:* #0123',
        '*Date & Time:* 05 Jan 2024, 08:05 pm',
        RULE,
        '📦 *ITEMS ORDERED:*',
        '• *Lassi* (Qty: 3) - Rs.60.00 = *Rs.180.00*',
        RULE,
        '💵 *SUMMARY:*',
        '*Subtotal:* Rs.180.00',
        '*Discount:* -Rs.20.00',
        '*TOTAL AMOUNT:* *Rs.160.00*',
        RULE,
        '💳 *Payment Mode:* *UPI*',
        RULE,
        '🎁 *LOYALTY ACCOUNT:*',
        '👤 *Customer:* Asha',
        '📞 *Phone:* 9876543210',
        '✨ *Points Earned:* 16 pts',
        '⭐ *Points Balance:* 6.15 pts',
        RULE,
        '🙏 *Thank you! Visit again!*',
        '_Powered by Tamrix_',
      ],
    ],
  ])('%s', (_name, order, restaurant, customer, lines) => {
    const text = formatBillForWhatsApp(order, restaurant, customer);
    expect(text.split('\n')).toEqual(lines);
    expect(text.endsWith('\n')).toBe(false);
  });

  it('uses exactly the specified emoji code points, in order, with no variation selectors', () => {
    const text = formatBillForWhatsApp(loyaltyOrder, spiceRoute, asha);
    const leading = text
      .split('\n')
      .map((line) => line.codePointAt(0) ?? 0)
      .filter((codePoint) => codePoint > 0x7f)
      .map((codePoint) => codePoint.toString(16).toUpperCase());
    expect(leading).toEqual([
      '1F31F', '1F4CD', '1F9FE', '1F4E6', '2022', '2022', '1F4B5', '1F4B3',
      '1F381', '1F464', '1F4DE', '2728', '2B50', '2B50', '1F64F',
    ]);
    const heading = text.split('\n')[0];
    expect(heading.codePointAt(heading.length - 2)).toBe(0x1f31f);
    expect(text).not.toContain('\uFE0F');
  });
});
