// The settle chain over recording stand-ins of the order, table, customer, printer, bot and push
// services: the order of its writes, the later failures that still complete the settle, an order
// settled or cancelled elsewhere, the bill-only step and the WhatsApp bill's bot and link paths.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { botService } from '../../crm/botService';
import { crmService, type Customer } from '../../crm/crmService';
import { notificationService } from '../../shell/kit/notificationService';
import { usePrinterStore } from '../../print/printerStore';
import { useToastStore } from '../../shell/kit/toastStore';
import { syncService } from '../../sync/syncService';
import { useOrderStore } from '../cart/cartStore';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { sendBillOnWhatsApp, settleOrder, printBillAndHoldTable, WHATSAPP_LINK_LIMIT } from './settlementFlow';
import { tableService } from '../tables/tableService';
import { BillTotalChangedError } from '../orders/orderSettlement';
import { useAlertStore } from '../../shell/kit/alertStore';

const ORDER = { id: 'o1', orderNumber: 3, orderType: 'DINE_IN', status: 'ACTIVE', items: [], subtotal: 400, gstRate: 5, gstAmount: 20, discountAmount: 0, totalAmount: 420, tableId: 't1', tableName: 'T1', sectionName: 'Hall', createdAt: '2026-01-01T00:00:00Z' } as Order;
const CUSTOMER: Customer = { id: 'c1', name: 'Asha', phone: '9876543210', totalVisits: 1, totalSpent: 0, loyaltyPoints: 10, dueAmount: 0, createdAt: 0 };
const RESTAURANT = { name: 'Cafe', address: '', gstNumber: 'N/A' };
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);

// The handle the status change gives the writes that share its transaction.
const PAID_WRITE = { handle: 'PAID write' };
const IN_PAID_WRITE = JSON.stringify(PAID_WRITE);

let calls: string[];
let printBill: ReturnType<typeof vi.fn>;
let openExternal: ReturnType<typeof vi.fn>;

function arrange(reRead: Partial<Order> = {}) {
  calls = [];
  const record = (name: string, answer?: unknown) =>
    vi.fn(async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return answer;
    });
  vi.spyOn(orderService, 'getOrder').mockImplementation(record('getOrder', { ...ORDER, ...reRead }) as never);
  vi.spyOn(orderService, 'setPaymentMode').mockImplementation(record('setPaymentMode') as never);
  const recordStatus = record('updateOrderStatus');
  // The status change runs the writes that share its transaction, then what follows its commit, as the real one does.
  vi.spyOn(orderService, 'updateOrderStatus').mockImplementation((async (...args: unknown[]) => {
    await recordStatus(...args);
    const options = args[2] as { inSameWrite?: (tx: unknown) => Promise<void>; onCommitted?: () => void } | undefined;
    await options?.inSameWrite?.(PAID_WRITE);
    options?.onCommitted?.();
  }) as never);
  vi.spyOn(orderService, 'updateStatus').mockImplementation(record('updateStatus') as never);
  vi.spyOn(orderService, 'releaseClosedOrderTables').mockImplementation(record('releaseClosedOrderTables') as never);
  vi.spyOn(orderService, 'markCrmSettled').mockImplementation(record('markCrmSettled') as never);
  vi.spyOn(tableService, 'updateTableStatus').mockImplementation(record('updateTableStatus') as never);
  vi.spyOn(tableService, 'updateTableStatusByName').mockImplementation(record('updateTableStatusByName', true) as never);
  vi.spyOn(crmService, 'addCustomerDue').mockImplementation(record('addCustomerDue') as never);
  vi.spyOn(crmService, 'recordVisit').mockImplementation(record('recordVisit', { pointsEarned: 42 }) as never);
  vi.spyOn(syncService, 'pushPendingChanges').mockImplementation(record('push', {}) as never);
  vi.spyOn(notificationService, 'playSuccessSound').mockImplementation(() => calls.push('sound'));
  useOrderStore.setState({ clearCart: () => calls.push('clearCart') } as never);
  // The print never answers, so the chain must not wait for it.
  printBill = vi.fn((...args: unknown[]) => {
    calls.push(`printBill ${JSON.stringify(args)}`);
    return new Promise<boolean>(() => undefined);
  });
  usePrinterStore.setState({ printBill } as never);
  openExternal = vi.fn(async () => true);
  window.electronAPI = { app: { openExternal } } as never;
}

const names = () => calls.map((c) => c.split(' ')[0]);
const request = (over: Partial<Parameters<typeof settleOrder>[0]> = {}) => ({
  order: ORDER, mode: 'CASH', customer: null, billText: 'BILL', whatsAppNumber: null, restaurant: RESTAURANT, ...over,
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ isWhatsAppConnected: false });
});
afterEach(() => {
  vi.restoreAllMocks();
  useAlertStore.getState().hideAlert();
  delete window.electronAPI;
  document.body.innerHTML = '';
});

describe('settle chain', () => {
  it('writes mode and PAID with the DUE posting, visit and mark in one write, starts the print, then table, clears and pushes', async () => {
    arrange();
    await expect(settleOrder(request({ mode: 'DUE', customer: CUSTOMER }))).resolves.toBe('settled');
    expect(names()).toEqual([
      'getOrder', 'updateOrderStatus', 'addCustomerDue', 'recordVisit', 'markCrmSettled', 'printBill', 'updateTableStatus',
      'sound', 'clearCart', 'push',
    ]);
    // No split amounts outside SPLIT (the recorder leaves the missing field out).
    expect(calls[1]).toBe('updateOrderStatus ["o1","PAID",{"settleOnce":true,"payment":{"mode":"DUE"},"billsTotal":420}]');
    expect(calls).toContain(`addCustomerDue ["c1",420,"o1",${IN_PAID_WRITE}]`);
    expect(calls.find((call) => call.startsWith('recordVisit '))).toMatch(new RegExp(`^recordVisit \\["c1",420,.*,"o1",${IN_PAID_WRITE}\\]$`));
    expect(calls).toContain(`markCrmSettled ["o1",${IN_PAID_WRITE}]`);
    expect(calls).toContain('printBill ["BILL","o1"]');
    expect(toasts()).toContain('success: Order settled successfully.');
  });

  it('passes split amounts only for SPLIT and skips the posting of a customer already settled', async () => {
    arrange({ crmSettled: true });
    await settleOrder(request({ mode: 'SPLIT', splitAmounts: { cashAmount: 100, upiAmount: 320 }, customer: CUSTOMER, billText: null }));
    expect(calls[1]).toBe('updateOrderStatus ["o1","PAID",{"settleOnce":true,"payment":{"mode":"SPLIT","amounts":{"cashAmount":100,"upiAmount":320}},"billsTotal":420}]');
    expect(names()).not.toContain('recordVisit');
    expect(names()).not.toContain('printBill');
  });

  it('frees the table by name when the id fails, and completes despite a failing customer posting', async () => {
    arrange();
    vi.spyOn(tableService, 'updateTableStatus').mockRejectedValue(new Error('gone'));
    vi.spyOn(crmService, 'recordVisit').mockRejectedValue(new Error('db'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(settleOrder(request({ customer: CUSTOMER }))).resolves.toBe('settled');
    expect(calls).toContain('updateTableStatusByName ["T1","EMPTY","o1","Hall"]');
    expect(names()).not.toContain('markCrmSettled');
    expect(toasts()).toContain('warning: Bill settled, but customer loyalty/due update failed — please note for manual correction.');
    expect(toasts()).toContain('success: Order settled successfully.');
  });

  it('warns when the printer could not take the bill, after the settle has completed', async () => {
    arrange();
    let answer: (printed: boolean) => void = () => undefined;
    printBill.mockImplementation(() => new Promise<boolean>((resolve) => (answer = resolve)));
    await expect(settleOrder(request())).resolves.toBe('settled');
    expect(toasts()).toEqual(['success: Order settled successfully.']);
    answer(false);
    await vi.waitFor(() => expect(toasts()).toContain('warning: Printer is offline or busy. Bill print queued.'));
  });

  it('only frees the table of an order already PAID, and refuses a cancelled one, writing nothing', async () => {
    arrange({ status: 'PAID' });
    await expect(settleOrder(request())).resolves.toBe('left');
    expect(names()).toEqual(['getOrder', 'releaseClosedOrderTables', 'clearCart']);
    expect(toasts()).toContain('info: This order is already settled.');

    arrange({ status: 'CANCELLED' });
    await expect(settleOrder(request())).resolves.toBe('left');
    expect(names()).toEqual(['getOrder']);
    expect(toasts()).toContain('error: This order is cancelled and cannot be settled.');
  });

  it.each([
    ['settle', () => settleOrder(request({ order: { ...ORDER, discountAmount: 4.2, totalAmount: 415.8 } }))],
    ['bill-only print', () => printBillAndHoldTable('o1', 'BILL', 415.8)],
  ])('%s of a bill that changed under the screen: refused in its write, nothing printed, cleared or pushed', async (_case, run) => {
    arrange();
    // The stored order comes to 420.00; the screen still showed 415.80.
    vi.spyOn(orderService, 'updateOrderStatus').mockImplementation((async (...args: unknown[]) => {
      calls.push(`updateOrderStatus ${JSON.stringify(args)}`);
      throw new BillTotalChangedError((args[2] as { billsTotal: number }).billsTotal, 420);
    }) as never);
    await expect(run()).resolves.toBe('changed');
    expect(calls.find((call) => call.startsWith('updateOrderStatus'))).toContain('"billsTotal":415.8');
    expect(names().filter((name) => name !== 'getOrder')).toEqual(['updateOrderStatus']);
    expect(useAlertStore.getState()).toMatchObject({ visible: true, title: 'Bill Changed' });
    expect(useAlertStore.getState().message).toContain('now comes to ₹420.00, not ₹415.80');
    expect(toasts().filter((line) => line.startsWith('success'))).toEqual([]);
  });

  it('bill-only: BILLED, the print started, the cart cleared and the push', async () => {
    arrange();
    await printBillAndHoldTable('o1', 'BILL');
    expect(names()).toEqual(['updateOrderStatus', 'printBill', 'sound', 'clearCart', 'push']);
    expect(calls[0]).toBe('updateOrderStatus ["o1","BILLED"]');
  });
});

describe('WhatsApp bill', () => {
  it('goes through the bot when connected, with one contact and no delay', async () => {
    arrange();
    useAuthStore.setState({ isWhatsAppConnected: true });
    const send = vi.spyOn(botService, 'sendCampaign').mockResolvedValue({ success: true });
    await sendBillOnWhatsApp(ORDER, 'CASH', '919876543210', CUSTOMER, RESTAURANT);
    const [campaignId, , contacts, delay] = send.mock.calls[0];
    expect(campaignId).toMatch(/^bill-o1-\d+$/);
    expect(contacts).toEqual([{ phone: '919876543210', name: 'Asha' }]);
    expect(delay).toBe(0);
    expect(openExternal).not.toHaveBeenCalled();
  });

  it('falls back to the click-to-chat link when the bot refuses', async () => {
    arrange();
    useAuthStore.setState({ isWhatsAppConnected: true });
    vi.spyOn(botService, 'sendCampaign').mockRejectedValue(new Error('WhatsApp campaign rate limit'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await sendBillOnWhatsApp(ORDER, 'CASH', '919876543210', null, RESTAURANT);
    const url = String(openExternal.mock.calls[0][0]);
    expect(url.startsWith('https://wa.me/919876543210?text=')).toBe(true);
    expect(url.length).toBeLessThanOrEqual(WHATSAPP_LINK_LIMIT);
  });

  it('copies a bill too long for a link and opens the chat without it', async () => {
    arrange();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const long = { ...ORDER, items: Array.from({ length: 60 }, (_, i) => ({ id: `i${i}`, name: `Paneer Butter Masala ${i}`, quantity: 1, price: 250 })) } as unknown as Order;
    await sendBillOnWhatsApp(long, 'CASH', '919876543210', null, RESTAURANT);
    expect(openExternal).toHaveBeenCalledWith('https://wa.me/919876543210');
    expect(writeText).toHaveBeenCalledTimes(1);
  });
});
