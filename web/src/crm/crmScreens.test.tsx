// The CRM layout, the customer directory and the feedback screen, rendered through the routes
// against the real core: list loads and their failure banner, the add and registration checks,
// dues payments and their bounds, deletion, bill breakdowns, review ratings, filters and audits.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { currentPath, renderRoutesAt } from '../test/renderRoutes';
import { startRealCore, type RealCore } from '../test/realCore';
import { CRM_TABS } from './CrmLayout';
import { crmService } from './crmService';
import { duePaymentRefusal, initialsOf } from './customerDirectory';
import { DIRECTORY_READ_DEADLINE_MS, NO_ANSWER_FAILURE } from './directoryPages';
import { filterReviews, ratingOf, summarizeReviews } from './feedbackRecords';
// The routes load these screens lazily; loaded with the file, a case's waits are for the screen and
// its data, never for the first compile of its module on a busy machine.
import './CustomerListScreen';
import './FeedbackScreen';

let core: RealCore;
let restaurant = 0;
let R = '';
let nextId = 1;
const crmStaff = { role: 'MANAGER' as const, name: 'Asha', permissions: { crm: true } };
type Row = Record<string, unknown>;

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

// Each case gets a restaurant of its own, so lists start empty.
beforeEach(() => {
  restaurant += 1;
  R = `rest_crm_screens_${restaurant}`;
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  useAlertStore.getState().hideAlert();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  window.location.hash = '';
  vi.restoreAllMocks();
});

async function insert(table: string, row: Row): Promise<string> {
  const id = String(row.id ?? `${table.slice(0, 4)}_${nextId++}`);
  const now = Date.now();
  await core.invoke('db_insert', { table, data: { restaurant_id: R, created_at: now, updated_at: now, ...row, id } });
  return id;
}

async function expectAlert(title: string, message: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, message }));
  act(() => useAlertStore.getState().hideAlert());
}

const guestCards = () => within(screen.getByRole('list', { name: 'Guests' })).queryAllByRole('button').map((b) => b.textContent);

describe('the directory rules', () => {
  it('initials and the bounds of a dues payment', () => {
    expect([initialsOf('Asha Rani Kumar'), initialsOf('ravi'), initialsOf(' Li ')]).toEqual(['AK', 'RA', 'LI']);
    // [typed, due, refusal title or null]
    const cases: Array<[string, number, string | null]> = [
      ['', 100, 'Invalid Amount'],
      ['abc', 100, 'Invalid Amount'],
      ['0', 100, 'Invalid Amount'],
      ['-5', 100, 'Invalid Amount'],
      ['250.5', 250.499, null],
      ['250.50', 250.5, null],
      ['250.51', 250.5, 'Excessive Amount'],
      ['250.504', 250.5, null],
    ];
    for (const [typed, due, title] of cases) expect(duePaymentRefusal(typed, due)?.title ?? null, typed).toBe(title);
    expect(duePaymentRefusal('250.51', 250.499)?.message).toBe('Amount entered exceeds outstanding dues of ₹250.50.');
  });
});

describe('CRM layout and customer directory', () => {
  it('lands on the directory, marks its tab, and shows the empty directory', async () => {
    renderRoutesAt('/crm', crmStaff);
    await screen.findByText('CRM & Marketing Autopilot');
    await waitFor(() => expect(currentPath()).toBe('/crm/customers'));
    expect(CRM_TABS.map((tab) => tab.label)).toEqual(['Customer Directory', 'Campaign Manager', 'Customer Feedback']);
    await waitFor(() => expect(screen.getByRole('link', { name: 'Customer Directory' }).getAttribute('aria-current')).toBe('page'));
    await screen.findByText('CRM Directory is Empty');
    expect(screen.getByText('No Customer Selected')).toBeTruthy();
  });

  it('a search overrides the segment; a pill empties the search', async () => {
    await insert('customers', { name: 'Rohan Mehta', phone: '9800000001', total_spent: 6000, last_visit_at: Date.now() });
    await insert('customers', { name: 'Rohit Shah', phone: '9800000002', total_spent: 100 });
    await insert('customers', { name: 'Meera', phone: '9800000003', total_spent: 5000 });
    renderRoutesAt('/crm/customers', crmStaff);
    await waitFor(() => expect(guestCards()).toHaveLength(3));

    fireEvent.click(screen.getByRole('button', { name: '⭐ VIP' }));
    await waitFor(() => expect(guestCards()).toHaveLength(2));
    expect(guestCards().map((text) => text?.split('98')[0])).toEqual(expect.arrayContaining(['Rohan Mehta', 'Meera']));
    const search = screen.getByLabelText('Search guest name, phone...') as HTMLInputElement;
    fireEvent.change(search, { target: { value: 'Roh' } });
    await waitFor(() => expect(guestCards().some((text) => text?.includes('Rohit Shah'))).toBe(true));
    expect(guestCards().map((text) => text?.split('98')[0])).toEqual(expect.arrayContaining(['Rohan Mehta', 'Rohit Shah']));
    expect(guestCards()).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: '⭐ VIP' }));
    await waitFor(() => expect(search.value).toBe(''));
    await waitFor(() => expect(guestCards().some((text) => text?.includes('Rohit Shah'))).toBe(false));

    fireEvent.change(search, { target: { value: 'zzz' } });
    await screen.findByText('No guest profiles found.');
  });

  it('a failed list read says why with Retry, never shows an empty directory, and keeps the list it showed', async () => {
    // Every read of the guest list fails, as one too large for the core's answer does, until let through.
    const tooLarge = 'Query answer is larger than 64 MiB; ask for fewer rows or columns (WHERE, LIMIT)';
    const readsGuests = (args: Record<string, unknown>) => args.table === 'customers' || /\bFROM customers\b/i.test(String(args.sql ?? ''));
    const failReads = () => {
      const stops = ['db_query', 'db_count', 'db_execute_raw'].map((cmd) => core.failWhere(cmd, readsGuests, tooLarge));
      return () => stops.forEach((stop) => stop());
    };
    await insert('customers', { name: 'Rohan Mehta', phone: '9800000001', due_amount: 123456.75, last_visit_at: Date.now() });
    await insert('customers', { name: 'Meera', phone: '9800000003', last_visit_at: Date.now() - 1000 });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    let letThrough = failReads();
    renderRoutesAt('/crm/customers', crmStaff);
    let banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain(tooLarge);
    expect(screen.queryByText('CRM Directory is Empty')).toBeNull();
    expect(screen.queryByText('No guest profiles found.')).toBeNull();
    letThrough();
    fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(guestCards()).toHaveLength(2));
    expect(screen.queryByRole('alert')).toBeNull();
    // A card's due reads as the profile's, to the paisa.
    expect(guestCards()[0]).toContain('DUE: ₹123456.75');
    expect(within(screen.getByTestId('dues-tile')).getByText('₹123456.75')).toBeTruthy();

    // After a search, a failed read of the whole directory keeps the search's list under the banner.
    const search = screen.getByLabelText('Search guest name, phone...');
    fireEvent.change(search, { target: { value: 'Meera' } });
    await waitFor(() => expect(guestCards()).toHaveLength(1));
    letThrough = failReads();
    fireEvent.change(search, { target: { value: '' } });
    banner = await screen.findByRole('alert');
    expect(banner.textContent).toContain(tooLarge);
    expect(guestCards()).toHaveLength(1);
    expect(guestCards()[0]).toContain('Meera');
    expect(screen.queryByText('CRM Directory is Empty')).toBeNull();
    letThrough();
    fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(guestCards()).toHaveLength(2));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a read the core leaves unanswered fails after the deadline with Retry, and Retry reads again', async () => {
    await insert('customers', { name: 'Rohan Mehta', phone: '9800000001' });
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    // The core goes silent for reads of the guest list: they are sent and never answered.
    let silent = true;
    const unanswered: string[] = [];
    const invoke = core.internals.invoke.bind(core.internals);
    vi.spyOn(core.internals, 'invoke').mockImplementation((cmd, args) => {
      const readsGuests = (args as Row).table === 'customers' || /\bFROM customers\b/i.test(String((args as Row).sql ?? ''));
      if (!silent || !readsGuests) return invoke(cmd, args);
      unanswered.push(cmd);
      return new Promise(() => undefined);
    });
    try {
      renderRoutesAt('/crm/customers', crmStaff);
      await waitFor(() => expect(unanswered).toHaveLength(1));
      expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
      act(() => void vi.advanceTimersByTime(DIRECTORY_READ_DEADLINE_MS));
      let banner = await screen.findByRole('alert');
      expect(banner.textContent).toContain(NO_ANSWER_FAILURE);
      expect(screen.queryByRole('status', { name: 'Loading' })).toBeNull();
      expect(screen.queryByText('CRM Directory is Empty')).toBeNull();

      // Still silent: Retry sends a new read and fails again at the deadline.
      fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(unanswered).toHaveLength(2));
      expect(screen.queryByRole('alert')).toBeNull();
      act(() => void vi.advanceTimersByTime(DIRECTORY_READ_DEADLINE_MS));
      banner = await screen.findByRole('alert');

      silent = false;
      fireEvent.click(within(banner).getByRole('button', { name: 'Retry' }));
      await waitFor(() => expect(guestCards()).toHaveLength(1));
      expect(guestCards()[0]).toContain('Rohan Mehta');
      expect(screen.queryByRole('alert')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('typing reads one list at a time: after the load that is out, only the text typed last', async () => {
    await insert('customers', { name: 'Rohan Mehta', phone: '9800000001' });
    await insert('customers', { name: 'Rohit Shah', phone: '9800000002' });
    await insert('customers', { name: 'Meera', phone: '9800000003' });
    renderRoutesAt('/crm/customers', crmStaff);
    await waitFor(() => expect(guestCards()).toHaveLength(3));

    const read = crmService.getCustomerPage;
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    // Each opening of a list reads its first page first.
    const pages = vi.spyOn(crmService, 'getCustomerPage').mockImplementationOnce(async (...args) => {
      await held;
      return read(...args);
    });
    const searched = () => pages.mock.calls.map(([listing]) => listing.search);
    const search = screen.getByLabelText('Search guest name, phone...');
    for (const typed of ['R', 'Ro', 'Roh', 'Rohi']) {
      fireEvent.change(search, { target: { value: typed } });
      // Each letter's load starts before the next letter comes.
      await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    }
    expect(searched()).toEqual(['R']);
    release();
    await waitFor(() => expect(searched()).toEqual(['R', 'Rohi']));
    await waitFor(() => expect(guestCards()).toHaveLength(1));
    expect(guestCards()[0]).toContain('Rohit Shah');
    // The first letter's answer (every guest) came back first, and was never shown.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(guestCards()).toHaveLength(1);
  });

  it('quick add and registration check their fields; an existing phone keeps its name', async () => {
    await insert('customers', { name: 'Kavya Iyer', phone: '9811111111' });
    renderRoutesAt('/crm/customers', crmStaff);
    await waitFor(() => expect(guestCards()).toHaveLength(1));

    fireEvent.change(screen.getByLabelText('Quick Phone'), { target: { value: ' 98765 ' } });
    fireEvent.submit(screen.getByLabelText('Quick Phone'));
    await expectAlert('Invalid Phone', 'Please enter a valid 10-digit phone number.');

    fireEvent.change(screen.getByLabelText('Quick Name'), { target: { value: 'Someone Else' } });
    fireEvent.change(screen.getByLabelText('Quick Phone'), { target: { value: '9811111111' } });
    fireEvent.submit(screen.getByLabelText('Quick Phone'));
    await expectAlert('Success', 'Registered profile for Kavya Iyer');
    expect((screen.getByLabelText('Quick Phone') as HTMLInputElement).value).toBe('');

    fireEvent.change(screen.getByLabelText('Quick Phone'), { target: { value: '9822222222' } });
    fireEvent.submit(screen.getByLabelText('Quick Phone'));
    await expectAlert('Success', 'Registered profile for Guest');
    await waitFor(() => expect(within(screen.getByRole('list', { name: 'Guests' })).getByRole('button', { pressed: true }).textContent).toContain('9822222222'));

    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    const nameField = await screen.findByLabelText('Full Name *');
    await waitFor(() => expect(document.activeElement).toBe(nameField));
    fireEvent.submit(nameField);
    await expectAlert('Required fields', 'Please enter at least a name and valid phone number.');
    fireEvent.change(nameField, { target: { value: 'Typed Name' } });
    fireEvent.change(screen.getByLabelText('WhatsApp / Phone Number *'), { target: { value: '9811111111' } });
    fireEvent.change(screen.getByLabelText('Email Address (Optional)'), { target: { value: ' kavya@example.in ' } });
    fireEvent.change(screen.getByLabelText('Internal Remarks / Bio Notes'), { target: { value: 'Prefers window seat' } });
    fireEvent.click(screen.getByRole('button', { name: 'Register Guest' }));
    await expectAlert('Success', 'Registered profile for Typed Name');
    const [row] = await core.query<Row>('SELECT name, email, notes FROM customers WHERE phone = ?', ['9811111111']);
    expect(row).toEqual({ name: 'Kavya Iyer', email: 'kavya@example.in', notes: 'Prefers window seat' });
    await screen.findByText('“Prefers window seat”');
    expect(screen.queryByText('Register New Customer Profile')).toBeNull();
  });

  it('a dues payment is bounded, turns the oldest DUE bill into CASH and writes its ledger row', async () => {
    const guest = await insert('customers', { name: 'Dev Anand', phone: '9833333333', due_amount: 250.5 });
    const day = 86_400_000;
    await insert('orders', { id: 'o_old', order_number: 11, customer_id: guest, payment_mode: 'DUE', status: 'PAID', total_amount: 150.5, created_at: Date.now() - 2 * day });
    await insert('orders', { id: 'o_new', order_number: 12, customer_id: guest, payment_mode: 'DUE', status: 'PAID', total_amount: 100, created_at: Date.now() - day });
    renderRoutesAt('/crm/customers', crmStaff);
    await screen.findByText('₹250.50');

    // The customer's panel may still be loading its bills when the button first shows; press it again
    // until the dialog opens.
    const amount = await waitFor(() => {
      const field = screen.queryByLabelText('Settle Dues Amount (₹)');
      if (field) return field;
      fireEvent.click(screen.getByRole('button', { name: 'Receive Payment / Clear Due' }));
      throw new Error('the dues dialog is not open yet');
    });
    expect(document.activeElement).toBe(amount);
    expect(screen.getByText('Max allowed: ₹250.50')).toBeTruthy();
    fireEvent.change(amount, { target: { value: '250.51' } });
    fireEvent.submit(amount);
    await expectAlert('Excessive Amount', 'Amount entered exceeds outstanding dues of ₹250.50.');
    fireEvent.change(amount, { target: { value: '0' } });
    fireEvent.submit(amount);
    await expectAlert('Invalid Amount', 'Please enter a valid positive payment amount.');
    fireEvent.change(amount, { target: { value: '150.5' } });
    fireEvent.submit(amount);
    await expectAlert('Payment Confirmed', 'Successfully processed payment of ₹150.50.');

    await screen.findByText('₹100.00');
    const billRow = (number: string) => within(screen.getByTestId('guest-orders')).getByText(number).closest('tr')?.textContent;
    await waitFor(() => expect(billRow('#11')).toContain('CASH'));
    expect(billRow('#12')).toContain('DUE');
    fireEvent.click(screen.getByRole('tab', { name: /Account Ledger & Loyalty/ }));
    const ledger = await screen.findByTestId('guest-ledger');
    expect(within(ledger).getByText('Paid due amount: ₹150.50').closest('tr')?.textContent).toContain('0');
    const [order] = await core.query<Row>('SELECT payment_mode FROM orders WHERE id = ?', ['o_old']);
    expect(order.payment_mode).toBe('CASH');
  });

  it('shows a bill breakdown with its totals, and deletes a profile after confirmation', async () => {
    const guest = await insert('customers', { name: 'Nisha', phone: '9844444444' });
    await insert('orders', { id: 'o_b', order_number: 42, customer_id: guest, payment_mode: 'UPI', status: 'PAID', subtotal: 200, gst_amount: 10, discount_amount: 20, total_amount: 190, table_name: 'T4' });
    await insert('order_items', { order_id: 'o_b', menu_item_id: 'm1', name: 'Paneer Tikka', price: 120, quantity: 1 });
    await insert('order_items', { order_id: 'o_b', menu_item_id: 'm2', name: 'Roti', price: 20, quantity: 4 });
    renderRoutesAt('/crm/customers', crmStaff);
    fireEvent.click(await screen.findByRole('button', { name: 'View items' }));
    const dialog = await screen.findByRole('dialog', { name: 'Order Bill Breakdown #42' });
    await within(dialog).findByText('Paneer Tikka');
    const totals = Array.from(dialog.querySelectorAll('.tx-crm-totals > div')).map((div) => div.textContent);
    expect(totals).toEqual(['Subtotal:₹200.00', 'GST:₹10.00', 'Discount:-₹20.00', 'Total Amount:₹190.00']);
    expect(within(dialog).getByText('Roti').closest('tr')?.textContent).toBe('Roti4₹20.00₹80.00');
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Delete Profile' }));
    await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ title: 'Delete Customer', message: 'Are you absolutely sure you want to permanently delete customer profile for Nisha?' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await expectAlert('Deleted Profile', 'Customer directory profile deleted successfully.');
    expect(await core.query('SELECT id, deleted_at FROM customers WHERE id = ?', [guest])).toEqual([]);
    await screen.findByText('CRM Directory is Empty');
  });
});

describe('feedback', () => {
  it('counts a rating from rating, then food rating, then 5, and filters GOOD and BAD by it', () => {
    // [rating, food_rating, counted]
    const cases: Array<[unknown, unknown, number]> = [
      [4, 1, 4],
      [0, 2, 2],
      ['', 3, 3],
      [null, null, 5],
      [0, 0, 5],
      [1, null, 1],
    ];
    for (const [rating, food, counted] of cases) expect(ratingOf({ rating, food_rating: food }), `${rating}/${food}`).toBe(counted);
    const reviews = cases.map(([rating, food], i) => ({ id: String(i), rating, food_rating: food }));
    expect(filterReviews(reviews, 'GOOD').map((r) => r.id)).toEqual(['0', '3', '4']);
    expect(filterReviews(reviews, 'BAD').map((r) => r.id)).toEqual(['1', '5']);
    expect(filterReviews(reviews, 'ALL')).toHaveLength(6);
    const summary = summarizeReviews([{ rating: 4, service_rating: 3 }, { rating: 0, food_rating: 2, service_rating: 5 }, {}]);
    expect(summary.average).toBeCloseTo(11 / 3);
    expect(summary.categories.map((c) => c.average)).toEqual([2, 4, 0]);
  });

  it('keeps the summary over all reviews under a filter, shows order buttons, and audits an order', async () => {
    const now = Date.now();
    await insert('orders', { id: 'order-abc-9f3k', order_number: 7, order_type: 'DINE_IN', status: 'PAID', table_name: 'T2', staff_name: 'Ravi', payment_mode: 'CASH', subtotal: 300, discount_amount: 30, gst_amount: 13.5, total_amount: 283.5 });
    await insert('order_items', { order_id: 'order-abc-9f3k', menu_item_id: 'm1', name: 'Dal Makhani', price: 150, quantity: 2, notes: 'less spicy' });
    await insert('feedback', { id: 'f1', rating: 5, food_rating: 5, service_rating: 4, comment: 'Loved it', customer_phone: '9876543210', order_id: 'order-abc-9f3k', created_at: now - 1000 });
    await insert('feedback', { id: 'f2', rating: 0, food_rating: 2, comment: 'Cold food', order_id: 'manual', created_at: now - 2000 });
    await insert('feedback', { id: 'f3', comment: 'No stars given', order_id: 'missing-order-1', created_at: now - 3000 });
    renderRoutesAt('/crm/feedback', crmStaff);
    await waitFor(() => expect(screen.getAllByTestId('review-card')).toHaveLength(3));
    expect(screen.getByTestId('average-rating').textContent?.trim()).toBe('4.0');
    expect(screen.getByText('Based on 3 reviews')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'GOOD' }));
    await waitFor(() => expect(screen.getAllByTestId('review-card')).toHaveLength(2));
    expect(screen.getByTestId('average-rating').textContent?.trim()).toBe('4.0');
    expect(screen.getByTestId('category-food_rating').textContent).toContain('3.5');
    fireEvent.click(screen.getByRole('button', { name: 'BAD' }));
    await waitFor(() => expect(screen.getAllByTestId('review-card')).toHaveLength(1));
    const bad = screen.getByTestId('review-card');
    expect(bad.className).toContain('tx-crm-review--bad');
    expect(within(bad).queryByRole('button', { name: /Order Number/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'ALL' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Order Number: #9F3K' }));
    const dialog = await screen.findByRole('dialog', { name: 'Order Details Audit' });
    await within(dialog).findByText('Dal Makhani');
    expect(within(dialog).getByText('Note: less spicy')).toBeTruthy();
    const totals = Array.from(dialog.querySelectorAll('.tx-crm-totals > div')).map((div) => div.textContent);
    expect(totals).toEqual(['Subtotal:₹300.00', 'Discount:-₹30.00', 'GST (CGST + SGST):₹13.50', 'Grand Total:₹283.50']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Order Number: #ER-1' }));
    await expectAlert('Error', 'Failed to retrieve order details from SQLite.');
    await screen.findByText('No order details found for this feedback.');
  });
});
