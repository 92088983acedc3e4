// The settlement screen over recording stand-ins of the order, customer and printer services: every
// refusal writes nothing, the cash-short question, the WhatsApp number, bill-only mode, a second
// press while settling, and the panel's phone field, registration prompt and discount authorisation.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../auth/authStore';
import { crmService, type Customer } from '../crm/crmService';
import { usePrinterStore } from '../print/printerStore';
import { AlertDialog } from '../shell/AlertDialog';
import { useAlertStore } from '../shell/alertStore';
import { BillSettlementScreen } from './BillSettlementScreen';
import { orderService } from './orderService';
import type { Order } from './orderTypes';
import * as settlementFlow from './settlementFlow';

const ORDER = {
  id: 'o1', orderNumber: 9, orderType: 'DINE_IN', status: 'ACTIVE', items: [{ id: 'l1', name: 'Dal', price: 400, quantity: 1 }],
  subtotal: 1000, gstRate: 5, gstAmount: 50, discountAmount: 0, totalAmount: 450, tableId: 't1', tableName: 'T1', createdAt: '2026-01-01T00:00:00Z',
} as unknown as Order;
const CUSTOMER: Customer = { id: 'c1', name: 'Asha', phone: '9876543210', totalVisits: 1, totalSpent: 0, loyaltyPoints: 0, dueAmount: 0, createdAt: 0 };

let settle: ReturnType<typeof vi.fn>;
let writes: string[];

function renderScreen(order: Partial<Order> = {}) {
  vi.spyOn(orderService, 'getOrder').mockResolvedValue({ ...ORDER, ...order });
  render(
    <MemoryRouter initialEntries={['/billing/settle/o1']}>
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

beforeEach(() => {
  writes = [];
  localStorage.clear();
  settle = vi.fn(async () => 'settled');
  vi.spyOn(settlementFlow, 'settleOrder').mockImplementation(settle as never);
  vi.spyOn(settlementFlow, 'printBillAndHoldTable').mockImplementation(async () => void writes.push('billed'));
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

  it('shows a linked customer found by phone when the id finds nothing', async () => {
    vi.mocked(crmService.findByPhone).mockResolvedValue(CUSTOMER);
    await renderScreen({ customerId: 'gone', customerPhone: '9876543210' });
    expect(await screen.findByText('Asha')).toBeTruthy();
    expect(screen.getByTestId('bill-preview').textContent).toContain('Asha');
  });
});
