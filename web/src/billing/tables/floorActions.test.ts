// "Free Table" from the floor map over a stand-in of the table service: freed at once, the blocking
// question with both answers, a failing cancel, a waiter without the right to cancel, and the
// fallback for a table the service does not know. Opening a table over a stand-in of the live-order
// lookup: the order the floor drew, else the one the database holds, else a new unsaved order.
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { answerOrderCancel, useVoidOrderAuthStore } from '../../session/voidOrderAuthorization';
import { useAlertStore } from '../../shell/kit/alertStore';
import { useToastStore } from '../../shell/kit/toastStore';
import { ModelRecord } from '../../shell/bridge/dbBridge';
import { useOrderStore } from '../cart/cartStore';
import { freeTableFromFloor, openTable } from './floorActions';
import type { Order } from '../../model/orderTypes';
import { findActiveOrderForTable } from './tableResolution';
import { tableService, type Table } from './tableService';

vi.mock('./tableResolution', async (original) => ({
  ...(await original<typeof import('./tableResolution')>()),
  findActiveOrderForTable: vi.fn(async () => null),
}));

const TABLE: Table = { id: 't5', name: 'T-5', capacity: 4, status: 'OCCUPIED', sectionName: 'Garden' };
const liveOrder = (fields: Partial<Order>) => ({ id: 'o9', orderNumber: 9, tableName: 'Table 5', sectionName: 'garden', ...fields }) as Order;

let freeTable: ReturnType<typeof vi.fn>;
let updateStatus: ReturnType<typeof vi.fn>;
let refresh: { quiet: Mock<() => Promise<void>>; full: Mock<() => Promise<void>> };

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.message]);
const alert = () => useAlertStore.getState();
const press = (text: string) => alert().buttons.find((button) => button.text === text)?.onPress?.();

beforeEach(() => {
  // The question's button is focused from a timer that polls the DOM; faked here so none outlives its test.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ currentStaffId: null, currentStaffRole: 'OWNER', currentStaffPermissions: null });
  alert().hideAlert();
  freeTable = vi.fn();
  updateStatus = vi.fn(async () => TABLE);
  vi.spyOn(tableService, 'freeTable').mockImplementation(freeTable as never);
  vi.spyOn(tableService, 'updateTableStatus').mockImplementation(updateStatus as never);
  refresh = { quiet: vi.fn(async () => undefined), full: vi.fn(async () => undefined) };
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Free Table', () => {
  it('a table without a live order is freed with a quiet refresh and the toast', async () => {
    freeTable.mockResolvedValue({ freed: true, cancelledOrderIds: [] });
    await freeTableFromFloor(TABLE, [], refresh);
    expect(freeTable).toHaveBeenCalledWith('t5', { cancelLiveOrders: false });
    expect(refresh.quiet).toHaveBeenCalledOnce();
    expect(toasts()).toEqual([['success', 'Table T-5 is now free.']]);
    expect(alert().visible).toBe(false);
  });

  describe('a live order on the table', () => {
    beforeEach(async () => {
      freeTable.mockResolvedValueOnce({ freed: false, cancelledOrderIds: [], blockingLiveOrder: { id: 'o9', orderNumber: 9, totalAmount: 249.5 } });
      await freeTableFromFloor(TABLE, [], refresh);
    });

    it('asks first, and "Keep Active" changes nothing', async () => {
      expect(alert()).toMatchObject({
        visible: true,
        type: 'warning',
        title: 'Free Table T-5?',
        message: 'Active Order #9 (₹250) is currently linked to this table. Cancel it and free T-5?',
      });
      expect(alert().buttons.map((b) => b.text)).toEqual(['Keep Active', 'Cancel & Free Table']);
      alert().buttons[0].onPress?.();
      expect(freeTable).toHaveBeenCalledTimes(1);
      expect(refresh.quiet).not.toHaveBeenCalled();
      expect(toasts()).toEqual([]);
    });

    it('"Cancel & Free Table" cancels the orders and frees the table', async () => {
      freeTable.mockResolvedValueOnce({ freed: true, cancelledOrderIds: ['o9'] });
      press('Cancel & Free Table');
      await vi.waitFor(() => expect(toasts()).toEqual([['success', 'Cancelled order #9 & freed Table T-5.']]));
      expect(freeTable).toHaveBeenLastCalledWith('t5', { cancelLiveOrders: true });
      expect(refresh.quiet).toHaveBeenCalledOnce();
    });

    it('a waiter without "void_order" needs a manager: declined, nothing is cancelled; authorised, it goes ahead', async () => {
      useAuthStore.setState({ currentStaffId: null, currentStaffRole: 'WAITER', currentStaffPermissions: null });
      press('Cancel & Free Table');
      await vi.waitFor(() => expect(useVoidOrderAuthStore.getState().pending?.orderLabel).toBe('#9'));
      answerOrderCancel(false);
      await Promise.resolve();
      expect(freeTable).toHaveBeenCalledTimes(1);

      freeTable.mockResolvedValueOnce({ freed: true, cancelledOrderIds: ['o9'] });
      press('Cancel & Free Table');
      await vi.waitFor(() => expect(useVoidOrderAuthStore.getState().pending).not.toBeNull());
      answerOrderCancel(true);
      await vi.waitFor(() => expect(toasts()).toEqual([['success', 'Cancelled order #9 & freed Table T-5.']]));
      expect(freeTable).toHaveBeenLastCalledWith('t5', { cancelLiveOrders: true });
    });

    it('a failing cancel gives the error toast', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      freeTable.mockRejectedValueOnce(new Error('database is locked'));
      press('Cancel & Free Table');
      await vi.waitFor(() => expect(toasts()).toEqual([['error', 'Could not free Table T-5.']]));
      expect(refresh.quiet).not.toHaveBeenCalled();
    });
  });

  describe('a table the service does not find (or a failing service) falls back to the live orders', () => {
    it.each([
      ['not found', () => freeTable.mockResolvedValue({ freed: false, cancelledOrderIds: [] })],
      ['failing', () => freeTable.mockRejectedValue(new Error('no database'))],
    ])('%s, with a live order by name: info toast, nothing freed', async (_case, arrange) => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      arrange();
      await freeTableFromFloor(TABLE, [liveOrder({})], refresh);
      expect(toasts()).toEqual([['info', 'Active order #9 found on Table T-5.']]);
      expect(updateStatus).not.toHaveBeenCalled();
    });

    it('without a live order on it (other rooms do not count): marked EMPTY, full refresh, toast', async () => {
      freeTable.mockResolvedValue({ freed: false, cancelledOrderIds: [] });
      await freeTableFromFloor(TABLE, [liveOrder({ sectionName: 'Terrace' }), liveOrder({ sectionName: undefined })], refresh);
      expect(updateStatus).toHaveBeenCalledWith('t5', 'EMPTY');
      expect(refresh.full).toHaveBeenCalledOnce();
      expect(toasts()).toEqual([['success', 'Table T-5 is now available.']]);
    });
  });
});

describe('opening a table', () => {
  const lookup = vi.mocked(findActiveOrderForTable);
  const DAY_MS = 86_400_000;
  const stored = (createdAgo: number) => new ModelRecord('orders', { id: 'o31', status: 'ACTIVE', table_id: 't5', created_at: Date.now() - createdAgo });
  let loadOrder: Mock<(id: string) => Promise<void>>;
  let navigate: Mock<(path: string) => void>;

  beforeEach(() => {
    useOrderStore.getState().reset();
    loadOrder = vi.fn(async () => undefined);
    useOrderStore.setState({ loadOrder });
    navigate = vi.fn();
    lookup.mockReset().mockResolvedValue(null);
  });

  it.each([
    ['the order the floor drew, without asking the database', liveOrder({}), null, 'o9'],
    // Taken by the other terminal: the table store knows, the floor's orders not yet.
    ['none drawn: the live order the database holds', undefined, stored(5 * 60_000), 'o31'],
    ['none drawn, a day-old order in the database: a new order', undefined, stored(DAY_MS), null],
    ['none drawn, none in the database: a new order', undefined, null, null],
  ] as const)('%s', async (_, drawn, inDatabase, opened) => {
    lookup.mockResolvedValue(inDatabase);
    await openTable({ ...TABLE, currentOrderId: 'o31' }, drawn, navigate);
    expect(navigate).toHaveBeenCalledWith('/billing');
    // Closed elsewhere while open, it sends the cashier back to the dine-in floor.
    const floor = { path: '/tables', tab: 'DINE_IN' };
    expect(loadOrder.mock.calls).toEqual(opened ? [[opened, floor]] : []);
    if (drawn) expect(lookup).not.toHaveBeenCalled();
    else expect(lookup).toHaveBeenCalledWith({ id: 't5', name: 'T-5', section_name: 'Garden', current_order_id: 'o31' });
    if (!opened) {
      expect(useOrderStore.getState().activeOrder).toMatchObject({ id: '', tableId: 't5', tableName: 'T-5', sectionName: 'Garden' });
      expect(useOrderStore.getState().origin).toEqual(floor);
    }
  });
});
