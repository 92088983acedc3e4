// The settlement screen over recording stand-ins of the order, customer and printer services: every
// refusal writes nothing, the cash-short question, the WhatsApp number, bill-only mode, a second
// press while settling, a fresh form for each order, and the panel's phone field, cloud-only link,
// registration prompt, quick name, dues payment, redemption limit and discount authorisation.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { crmService, type Customer } from '../../crm/crmService';
import { usePrinterStore } from '../../print/printerStore';
import { AlertDialog } from '../../shell/kit/AlertDialog';
import { useAlertStore } from '../../shell/kit/alertStore';
import { BillSettlementScreen } from './BillSettlementScreen';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import * as settlementCustomer from './settlementCustomer';
import * as settlementFlow from './settlementFlow';
import { useToastStore } from '../../shell/kit/toastStore';

const ORDER = {
  id: 'o1', orderNumber: 9, orderType: 'DINE_IN', status: 'ACTIVE', items: [{ id: 'l1', name: 'Dal', price: 400, quantity: 1 }, { id: 'l2', name: 'Naan', price: 50, quantity: 1 }],
  subtotal: 450, gstRate: 0, gstAmount: 0, discountAmount: 0, totalAmount: 450, tableId: 't1', tableName: 'T1', createdAt: '2026-01-01T00:00:00Z',
} as unknown as Order;
const CUSTOMER: Customer = { id: 'c1', name: 'Asha', phone: '9876543210', totalVisits: 1, totalSpent: 0, loyaltyPoints: 0, dueAmount: 0, createdAt: 0 };

let settle: ReturnType<typeof vi.fn>;
let writes: string[];

/** Moves to another address without leaving the screen, as a link elsewhere in the window would. */
function GoTo({ to }: { to: string }) {
  const navigate = useNavigate();
  return <button onClick={() => navigate(to)}>go {to}</button>;
}

function renderScreen(order: Partial<Order> = {}) {
  vi.spyOn(orderService, 'getOrder').mockResolvedValue({ ...ORDER, ...order });
  render(
    <MemoryRouter initialEntries={['/billing/settle/o1']}>
      <GoTo to="/billing/settle/o2" />
      <Routes>
        <Route path="/billing/settle/:orderId" element={<BillSettlementScreen />} />
        <Route path="/tables" element={<p>tables screen</p>} />
      </Routes>
      <AlertDialog />
    </MemoryRouter>,
  );
  return screen.findByText('Receipt Preview');
}

const press = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const alertTitle = () => (useAlertStore.getState().visible ? useAlertStore.getState().title : null);
const typeInto = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
/** Answers the open text prompt with `value` as if typed and submitted with Enter. */
async function answerPrompt(title: string, value: string) {
  const field = await screen.findByRole('textbox', { name: title });
  fireEvent.change(field, { target: { value } });
  fireEvent.submit(field.closest('form') as HTMLFormElement);
}

beforeEach(() => {
  writes = [];
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
  settle = vi.fn(async () => 'settled');
  vi.spyOn(settlementFlow, 'settleOrder').mockImplementation(settle as never);
  vi.spyOn(settlementFlow, 'printBillAndHoldTable').mockImplementation(async () => (writes.push('billed'), 'billed'));
  for (const name of ['setPaymentMode', 'updateOrderStatus', 'attachCustomer', 'applyCustomDiscount'] as const) {
    vi.spyOn(orderService, name).mockImplementation((async () => void writes.push(name)) as never);
  }
  vi.spyOn(crmService, 'findOrCreateCustomer').mockImplementation((async () => void writes.push('findOrCreateCustomer')) as never);
  vi.spyOn(crmService, 'getCustomerById').mockResolvedValue(null);
  vi.spyOn(crmService, 'findByPhone').mockResolvedValue(null);
  vi.spyOn(crmService, 'fetchCustomerByPhoneFromCloud').mockResolvedValue(null);
  usePrinterStore.setState({ printBill: vi.fn(async () => true) } as never);
  useAuthStore.setState({ restaurantName: 'Cafe', currentStaffRole: 'CASHIER', currentStaffId: 's1', ownerToken: null, currentStaffPermissions: null } as never);
});
afterEach(() => {
  vi.restoreAllMocks();
  useAlertStore.getState().hideAlert();
});

describe('settle checks', () => {
  it.each([
    ['a split off by more than 0.01', () => {
      fireEvent.click(screen.getByLabelText(/Split Pay/));
      fireEvent.change(screen.getByLabelText('Cash Portion'), { target: { value: '500' } });
    }, 'Split Mismatch'],
    ['a negative cash portion', () => {
      fireEvent.click(screen.getByLabelText(/Split Pay/));
      fireEvent.change(screen.getByLabelText('Cash Portion'), { target: { value: '-50' } });
    }, 'Invalid Amount'],
    ['DUE without a customer', () => press('Due / Udhaar'), 'Customer Required'],
  ])('refuses %s, settling nothing', async (_case, arrange, title) => {
    await renderScreen();
    arrange();
    press('Settle Only');
    await waitFor(() => expect(alertTitle()).toBe(title));
    expect(settle).not.toHaveBeenCalled();
  });

  it('bills what the lines add up to when the stored figures fell behind them', async () => {
    await renderScreen({ subtotal: 400, totalAmount: 400 });
    typeInto('0.00', '420');
    press('Settle Only');
    await waitFor(() => expect(alertTitle()).toBe('Cash Short'));
    expect(screen.getAllByText(/450\.00/).length).toBeGreaterThan(0);
  });

  it('asks about short cash below the tolerance and settles nothing on Cancel', async () => {
    await renderScreen();
    typeInto('0.00', '449.99');
    press('Settle Only');
    await waitFor(() => expect(alertTitle()).toBe('Cash Short'));
    press('Cancel');
    await waitFor(() => expect(alertTitle()).toBeNull());
    expect(settle).not.toHaveBeenCalled();
  });

  it.each([
    ['empty', ''],
    ['within 0.009', '449.995'],
  ])('settles %s cash received without the question', async (_case, received) => {
    await renderScreen();
    typeInto('0.00', received);
    press('Settle & Print');
    await screen.findByText('tables screen');
    expect(settle.mock.calls[0][0]).toMatchObject({ mode: 'CASH', whatsAppNumber: null });
  });

  it('settles an accepted short payment in full as CASH', async () => {
    await renderScreen();
    typeInto('0.00', '400');
    press('Settle Only');
    await waitFor(() => expect(alertTitle()).toBe('Cash Short'));
    press('Accept Short Payment');
    await screen.findByText('tables screen');
    expect(settle.mock.calls[0][0]).toMatchObject({ mode: 'CASH', billText: null });
  });

  it.each([
    ['+91 98765 43210', '919876543210'],
    ['919876543210', '919876543210'],
    ['12345', null],
  ])('WhatsApp number typed %s → %s', async (typed, expected) => {
    await renderScreen();
    press('Settle & WhatsApp');
    const field = await screen.findByRole('textbox', { name: 'Enter WhatsApp Number' });
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.submit(field.closest('form') as HTMLFormElement);
    if (expected) {
      await screen.findByText('tables screen');
      expect(settle.mock.calls[0][0].whatsAppNumber).toBe(expected);
    } else {
      await waitFor(() => expect(alertTitle()).toBe('Invalid Number'));
      expect(settle).not.toHaveBeenCalled();
    }
  });

  it('ignores a second press while settling', async () => {
    let release: () => void = () => undefined;
    settle.mockImplementation(() => new Promise((resolve) => (release = () => resolve('settled'))));
    await renderScreen();
    press('Settle Only');
    await waitFor(() => expect(settle).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getAllByRole('button', { name: 'Settling…' })[0]);
    await act(async () => release());
    expect(settle).toHaveBeenCalledTimes(1);
  });
});

describe('the receipt preview', () => {
  it('shows the text "Print Receipt Preview" prints, which claims no payment; "Settle & Print" prints the one chosen', async () => {
    await renderScreen();
    press('UPI / Scan');
    typeInto('Enter customer comments or receipt notes...', 'Less spicy');
    const preview = screen.getByTestId('bill-preview').textContent ?? '';
    expect(preview).toMatch(/UNPAID +\d+\.\d\d/);
    expect(preview).toContain('Less spicy');
    press('Print Receipt Preview');
    const printBill = usePrinterStore.getState().printBill as ReturnType<typeof vi.fn>;
    await waitFor(() => expect(printBill).toHaveBeenCalledTimes(1));
    expect(printBill.mock.calls[0][0]).toBe(preview);

    press('Settle & Print');
    await screen.findByText('tables screen');
    const settled = settle.mock.calls[0][0].billText as string;
    expect(settled).toMatch(/UPI +\d+\.\d\d/);
    expect(settled).not.toContain('UNPAID');
  });
});

describe('another order on the same screen', () => {
  it('starts the next order with empty fields, its own customer and its own bill', async () => {
    vi.mocked(crmService.getCustomerById).mockImplementation(async (id) => (id === 'c1' ? CUSTOMER : null));
    await renderScreen({ customerId: 'c1' });
    vi.mocked(orderService.getOrder).mockImplementation(async (id) =>
      id === 'o2' ? { ...ORDER, id: 'o2', orderNumber: 10, tableName: 'T2' } : { ...ORDER, customerId: 'c1' },
    );
    await screen.findByText('Asha');
    typeInto('0.00', '600');
    typeInto('Enter customer comments or receipt notes...', 'no onions');
    typeInto('Discount % (e.g. 10)', '5');
    press('Due / Udhaar');

    press('go /billing/settle/o2');
    await screen.findByRole('heading', { name: 'Settle Order — T2' });
    expect(screen.queryByText('Asha')).toBeNull();
    expect((screen.getByPlaceholderText('0.00') as HTMLInputElement).value).toBe('');
    expect((screen.getByPlaceholderText('Enter customer comments or receipt notes...') as HTMLTextAreaElement).value).toBe('');
    expect((screen.getByPlaceholderText('Discount % (e.g. 10)') as HTMLInputElement).value).toBe('');
    expect((screen.getByPlaceholderText('Enter customer 10-digit mobile...') as HTMLInputElement).value).toBe('');
    const bill = screen.getByTestId('bill-preview').textContent ?? '';
    expect(bill).not.toContain('no onions');
    expect(bill).not.toContain('Asha');

    press('Settle Only');
    await screen.findByText('tables screen');
    expect(settle.mock.calls[0][0]).toMatchObject({ mode: 'CASH', customer: null, order: { id: 'o2' } });
  });
});

describe('the stored order under an open screen', () => {
  const amountBox = () => screen.getByText('Final Settle Amount').parentElement?.textContent ?? '';
  const storedChange = () => act(() => void window.dispatchEvent(new Event('table-status-changed')));

  it('shows the total a pull or another terminal stored before the payment, and settles that bill', async () => {
    await renderScreen();
    expect(amountBox()).toContain('₹450.00');
    typeInto('0.00', '500');
    // Another terminal's discount reached this terminal's books while the screen was open.
    vi.mocked(orderService.getOrder).mockResolvedValue({ ...ORDER, discountAmount: 19.5 });
    storedChange();
    await waitFor(() => expect(amountBox()).toContain('₹430.50'));
    expect(screen.getByTestId('bill-preview').textContent).toMatch(/Bill Total +430\.50/);
    expect(toasts()).toContain('warning: This bill changed while it was open: it now comes to ₹430.50.');
    // What the cashier typed stays.
    expect((screen.getByPlaceholderText('0.00') as HTMLInputElement).value).toBe('500');

    press('Settle & Print');
    await screen.findByText('tables screen');
    const request = settle.mock.calls[0][0];
    expect(request.order.totalAmount).toBe(430.5);
    expect(request.billText).toMatch(/Bill Total +430\.50/);
  });

  it('stays on a settle refused for a changed bill and shows the stored total', async () => {
    await renderScreen();
    settle.mockImplementation(async () => {
      vi.mocked(orderService.getOrder).mockResolvedValue({ ...ORDER, discountAmount: 19.5 });
      return 'changed';
    });
    press('Settle Only');
    await waitFor(() => expect(amountBox()).toContain('₹430.50'));
    expect(screen.queryByText('tables screen')).toBeNull();
    expect(screen.getByRole('button', { name: 'Settle Only' })).toHaveProperty('disabled', false);
  });

  it("never puts back an older copy over the one the cashier's own discount answered", async () => {
    useAuthStore.setState({ ownerToken: 'owner-token', currentStaffRole: null, currentStaffId: null } as never);
    await renderScreen();
    let answerSlowRead: (order: Order) => void = () => undefined;
    vi.mocked(orderService.getOrder).mockImplementationOnce(() => new Promise((resolve) => (answerSlowRead = resolve)));
    storedChange();
    await waitFor(() => expect(orderService.getOrder).toHaveBeenCalledTimes(2));
    vi.mocked(orderService.applyCustomDiscount).mockResolvedValue({ ...ORDER, discountAmount: 45, discountType: 'PERCENT' } as Order);
    typeInto('Discount % (e.g. 10)', '10');
    press('Apply Discount');
    await waitFor(() => expect(amountBox()).toContain('₹405.00'));
    await act(async () => answerSlowRead(ORDER));
    expect(amountBox()).toContain('₹405.00');
  });
});

describe('bill-only mode', () => {
  it.each([
    ['true', 'ACTIVE', 't1', true],
    ['true', 'BILLED', 't1', false],
    ['true', 'ACTIVE', 'TAKEAWAY', false],
    [null, 'ACTIVE', 't1', false],
  ])('setting %s, status %s, table %s shows only "Print Bill & Hold Table": %s', async (setting, status, tableId, billOnly) => {
    if (setting) localStorage.setItem('settings.freeTableOnPaymentOnly', setting);
    await renderScreen({ status, tableId });
    expect(screen.queryByRole('button', { name: 'Print Bill & Hold Table' }) !== null).toBe(billOnly);
    expect(screen.queryByText('Payment Mode') !== null).toBe(!billOnly);
  });

  it('marks a billed order as a reprint on the preview', async () => {
    await renderScreen({ status: 'BILLED', billPrintedAt: '2026-01-01T00:10:00Z' });
    expect(screen.getByTestId('bill-preview').textContent).toContain('Invoice (Reprint)');
  });
});

describe('customer and discount panel', () => {
  it('drops non-digits from the phone and writes nothing when registration is cancelled', async () => {
    await renderScreen();
    typeInto('Enter customer 10-digit mobile...', '98a76-54 3210');
    expect((screen.getByPlaceholderText('Enter customer 10-digit mobile...') as HTMLInputElement).value).toBe('9876543210');
    press('Link Customer');
    const field = (await screen.findByRole('textbox', { name: 'New Customer Registration' })) as HTMLInputElement;
    expect(field.value).toBe('Guest');
    press('Cancel');
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'New Customer Registration' })).toBeNull());
    expect(writes).toEqual([]);
  });

  it('asks a manager above the cap (the owner too) and applies nothing on cancel', async () => {
    useAuthStore.setState({ ownerToken: 'owner-token', currentStaffRole: null, currentStaffId: null } as never);
    await renderScreen();
    typeInto('Discount % (e.g. 10)', '20.5');
    press('Apply Discount');
    await screen.findByText('Authorize Discount (20.5%)');
    expect(screen.getByText('Discount of 20.5% exceeds the 20% staff cap. Manager PIN required.')).toBeTruthy();
    press('Cancel');
    await waitFor(() => expect(screen.queryByText('Authorize Discount (20.5%)')).toBeNull());
    expect(writes).toEqual([]);

    typeInto('Discount % (e.g. 10)', '20');
    press('Apply Discount');
    await waitFor(() => expect(writes).toEqual(['applyCustomDiscount']));
  });

  it('links a phone only the cloud knows under its cloud id, without the registration prompt', async () => {
    const cloudCustomer = { ...CUSTOMER, id: 'cloud-7', name: 'Meera', phone: '9123456789', loyaltyPoints: 210 };
    vi.mocked(crmService.fetchCustomerByPhoneFromCloud).mockResolvedValue({ id: 'cloud-7', phone: '9123456789' } as never);
    vi.mocked(crmService.findOrCreateCustomer).mockImplementation((async (phone: string) => {
      writes.push(`findOrCreateCustomer ${phone}`);
      return cloudCustomer;
    }) as never);
    const attach = vi.mocked(orderService.attachCustomer);
    await renderScreen();
    typeInto('Enter customer 10-digit mobile...', '9123456789');
    fireEvent.keyDown(screen.getByPlaceholderText('Enter customer 10-digit mobile...'), { key: 'Enter' });
    await screen.findByText('Meera');
    expect(attach).toHaveBeenCalledWith('o1', 'cloud-7', '9123456789');
    expect(writes).toEqual(['findOrCreateCustomer 9123456789', 'attachCustomer']);
    expect(screen.queryByRole('textbox', { name: 'New Customer Registration' })).toBeNull();
    expect(toasts()).toContain('success: Customer Meera linked successfully!');
  });

  it('sets a quick name with Enter, shows it on the bill, and reports a failure', async () => {
    const named = vi.spyOn(settlementCustomer, 'findOrCreateNamedCustomer');
    named.mockResolvedValueOnce({ ...CUSTOMER, id: 'n1', name: 'Table Guest', phone: '' });
    await renderScreen();
    press('Set Name');
    expect(named).not.toHaveBeenCalled();
    typeInto('Quick Customer Name (Print Only)...', '  Table Guest ');
    fireEvent.keyDown(screen.getByPlaceholderText('Quick Customer Name (Print Only)...'), { key: 'Enter' });
    await screen.findByText('Table Guest');
    expect(named).toHaveBeenCalledWith('Table Guest');
    expect(vi.mocked(orderService.attachCustomer)).toHaveBeenCalledWith('o1', 'n1', '');
    expect(toasts()).toContain('success: Customer name set to "Table Guest"');
    expect(screen.getByTestId('bill-preview').textContent).toContain('Table Guest');

    press('Unlink / Detach Customer');
    await screen.findByPlaceholderText('Quick Customer Name (Print Only)...');
    expect((screen.getByPlaceholderText('Quick Customer Name (Print Only)...') as HTMLInputElement).value).toBe('');
    named.mockRejectedValueOnce(new Error('disk full'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    typeInto('Quick Customer Name (Print Only)...', 'Walk-in');
    press('Set Name');
    await waitFor(() => expect(toasts()).toContain('error: Failed to set customer name.'));
    expect(screen.queryByText('Walk-in')).toBeNull();
  });

  it.each([
    ['0', 'Invalid Amount'],
    ['-20', 'Invalid Amount'],
    ['abc', 'Invalid Amount'],
    ['150.01', 'Excessive Amount'],
  ])('refuses a dues payment of %s with "%s", clearing nothing', async (typed, title) => {
    const clear = vi.spyOn(crmService, 'clearCustomerDue').mockResolvedValue(undefined as never);
    vi.mocked(crmService.getCustomerById).mockResolvedValue({ ...CUSTOMER, dueAmount: 150 });
    await renderScreen({ customerId: 'c1' });
    press('Settle Outstanding Customer Dues (Receive Payment)');
    const field = (await screen.findByRole('textbox', { name: 'Settle Outstanding Dues' })) as HTMLInputElement;
    expect(field.value).toBe('150.00');
    await answerPrompt('Settle Outstanding Dues', typed);
    await waitFor(() => expect(alertTitle()).toBe(title));
    expect(clear).not.toHaveBeenCalled();
  });

  it('takes a dues payment equal to the dues and shows the customer read again', async () => {
    vi.mocked(crmService.getCustomerById).mockResolvedValue({ ...CUSTOMER, dueAmount: 150 });
    const clear = vi.spyOn(crmService, 'clearCustomerDue').mockImplementation((async () => {
      vi.mocked(crmService.getCustomerById).mockResolvedValue({ ...CUSTOMER, dueAmount: 0 });
    }) as never);
    await renderScreen({ customerId: 'c1' });
    press('Settle Outstanding Customer Dues (Receive Payment)');
    await answerPrompt('Settle Outstanding Dues', '150');
    await waitFor(() => expect(clear).toHaveBeenCalledWith('c1', 150));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Settle Outstanding Customer Dues (Receive Payment)' })).toBeNull());
    expect(within(screen.getByRole('region', { name: 'CRM & Loyalty' })).getByText('₹0.00')).toBeTruthy();
    expect(toasts()).toContain('success: Dues payment of ₹150.00 successfully settled.');
  });

  it('refuses to redeem more points than shown, redeeming nothing', async () => {
    const redeem = vi.spyOn(settlementCustomer, 'redeemPointsAsDiscount');
    vi.mocked(crmService.getCustomerById).mockResolvedValue({ ...CUSTOMER, loyaltyPoints: 300 });
    await renderScreen({ customerId: 'c1' });
    typeInto('Max 300 pts...', '400');
    press('Redeem');
    await waitFor(() => expect(toasts()).toContain('error: Customer only has 300 points.'));
    expect(redeem).not.toHaveBeenCalled();
  });

  it('shows a linked customer found by phone when the id finds nothing', async () => {
    vi.mocked(crmService.findByPhone).mockResolvedValue(CUSTOMER);
    await renderScreen({ customerId: 'gone', customerPhone: '9876543210' });
    expect(await screen.findByText('Asha')).toBeTruthy();
    expect(screen.getByTestId('bill-preview').textContent).toContain('Asha');
  });
});
