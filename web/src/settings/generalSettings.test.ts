import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import type { Order } from '../model/orderTypes';
import { getLoyaltyConfig } from '../crm/crmService';
import { buildCsv, csvFileName } from '../shell/kit/csvExport';
import { useToastStore } from '../shell/kit/toastStore';
import { saveBusinessConfig, saveLoyaltyForm, loyaltyFormFromConfig, loyaltyPreview, type BusinessForm } from './generalSettingsSaves';
import { buildOrdersCsv, ORDER_CSV_HEADER } from './ordersCsvExport';
import { scaledLogoSize } from './logoImage';

const lastToast = () => useToastStore.getState().toasts.at(-1);

const form = (changes: Partial<BusinessForm> = {}): BusinessForm => ({
  restaurantName: '  Spice Villa ',
  restaurantAddress: ' MG Road ',
  restaurantGST: ' 07AAAAA1111A1Z1 ',
  gstRate: '5',
  tableCount: '12.7',
  isTableSystemEnabled: true,
  isConsumptionMappingEnabled: false,
  freeTableOnPaymentOnly: true,
  cartPosition: 'left',
  maxDiscountPercent: '12.5',
  logoBase64: null,
  ...changes,
});

beforeEach(() => {
  localStorage.clear();
  useToastStore.getState().clearToasts();
});
afterEach(() => vi.restoreAllMocks());

describe('Save Business Configuration', () => {
  it('sends the trimmed fields and writes the local settings', () => {
    const setConfig = vi.fn();
    vi.spyOn(useAuthStore, 'getState').mockReturnValue({ ...useAuthStore.getState(), setRestaurantConfig: setConfig });
    expect(saveBusinessConfig(form())).toBe(true);
    expect(setConfig).toHaveBeenCalledWith({
      restaurantName: 'Spice Villa',
      restaurantAddress: 'MG Road',
      restaurantGST: '07AAAAA1111A1Z1',
      gstRate: 5,
      tableCount: 12,
      isTableSystemEnabled: true,
      isConsumptionMappingEnabled: false,
      logoBase64: null,
    });
    expect(localStorage.getItem('settings.freeTableOnPaymentOnly')).toBe('true');
    expect(localStorage.getItem('settings.maxDiscountPercent')).toBe('12.5');
    expect(localStorage.getItem('settings.cartPosition')).toBe('left');
    expect(lastToast()?.message).toBe('Business configuration saved successfully.');
  });

  it.each([
    [{ restaurantName: '   ' }, 'Restaurant Name is required.', 'Error'],
    [{ gstRate: '' }, 'GST Rate must be a valid percentage between 0 and 100.', 'Invalid GST Rate'],
    [{ gstRate: '100.5' }, 'GST Rate must be a valid percentage between 0 and 100.', 'Invalid GST Rate'],
    [{ gstRate: '-1' }, 'GST Rate must be a valid percentage between 0 and 100.', 'Invalid GST Rate'],
  ])('refuses %o before writing anything', (changes, message, title) => {
    const setConfig = vi.fn();
    vi.spyOn(useAuthStore, 'getState').mockReturnValue({ ...useAuthStore.getState(), setRestaurantConfig: setConfig });
    expect(saveBusinessConfig(form(changes))).toBe(false);
    expect(setConfig).not.toHaveBeenCalled();
    expect(localStorage.getItem('settings.freeTableOnPaymentOnly')).toBeNull();
    expect(lastToast()).toMatchObject({ message, title, type: 'error' });
  });

  it('saves GST 0, a non-numeric table count as 0, and skips an out-of-range discount cap silently', () => {
    const setConfig = vi.fn();
    vi.spyOn(useAuthStore, 'getState').mockReturnValue({ ...useAuthStore.getState(), setRestaurantConfig: setConfig });
    localStorage.setItem('settings.maxDiscountPercent', '20');
    expect(saveBusinessConfig(form({ gstRate: '0', tableCount: 'many', maxDiscountPercent: '150' }))).toBe(true);
    expect(setConfig.mock.calls[0][0]).toMatchObject({ gstRate: 0, tableCount: 0 });
    expect(localStorage.getItem('settings.maxDiscountPercent')).toBe('20');
    expect(lastToast()?.type).toBe('success');
  });
});

describe('loyalty rules', () => {
  it('reads defaults per 100, saves ÷100 with the expiry default, and previews', () => {
    expect(loyaltyFormFromConfig()).toEqual({ earn: '10', redeem: '10', minRedeem: '200', expiryMonths: '6' });
    expect(saveLoyaltyForm({ earn: '12.5', redeem: '20', minRedeem: '300', expiryMonths: '0' })).toBe(true);
    expect(getLoyaltyConfig()).toEqual({ earnRate: 0.125, redeemRate: 0.2, minRedeemPoints: 300, expiryMonths: 6 });
    expect(lastToast()?.message).toBe('Customer Loyalty Program rules saved successfully.');
    saveLoyaltyForm({ earn: '10', redeem: '10', minRedeem: '200', expiryMonths: '' });
    expect(getLoyaltyConfig().expiryMonths).toBe(6);
    expect(loyaltyPreview({ earn: '12.5', redeem: '10', minRedeem: '', expiryMonths: '' })).toEqual({ points: '125', discount: '50.00' });
    expect(loyaltyPreview({ earn: 'x', redeem: '', minRedeem: '', expiryMonths: '' })).toEqual({ points: '0', discount: '0.00' });
  });

  it.each([
    [{ earn: '-1' }, 'Invalid points earn rate.'],
    [{ earn: '' }, 'Invalid points earn rate.'],
    [{ redeem: 'abc' }, 'Invalid redemption value rate.'],
    [{ minRedeem: '-5' }, 'Invalid minimum redeem points.'],
  ])('refuses %o with the first failing check', (changes, message) => {
    expect(saveLoyaltyForm({ earn: '10', redeem: '10', minRedeem: '200', expiryMonths: '6', ...changes })).toBe(false);
    expect(lastToast()).toMatchObject({ message, title: 'Loyalty Error', type: 'error' });
    expect(localStorage.getItem('restaurant.loyalty_config')).toBeNull();
  });
});

describe('logo scaling', () => {
  it.each([
    [800, 400, 200, 100],
    [400, 800, 100, 200],
    [300, 300, 200, 200],
    [120, 80, 120, 80],
    [999, 333, 200, 67],
  ])('%i×%i becomes %i×%i', (w, h, ew, eh) => {
    expect(scaledLogoSize(w, h)).toEqual({ width: ew, height: eh });
  });
});

const order = (changes: Partial<Order> = {}): Order =>
  ({
    id: 'o-1',
    orderNumber: 7,
    orderType: 'DINE_IN',
    status: 'COMPLETED',
    items: [{ name: 'Paneer, Tikka', quantity: 2 }, { name: 'Naan', quantity: 3 }],
    subtotal: 100,
    gstRate: 5,
    gstAmount: 5,
    discountAmount: 0,
    totalAmount: 105,
    createdAt: '2026-12-13T10:00:00.000Z',
    ...changes,
  }) as Order;

describe('orders CSV', () => {
  it('writes the header and rows with N/A fallbacks, quoting and no trailing line feed', () => {
    const csv = buildOrdersCsv([
      order({ tableName: 'T-1', staffName: 'Asha "Boss"', paymentMode: 'CASH', customerPhone: '9999' }),
      order({ id: 'o-2', items: [{ name: 'Chai\nLatte', quantity: 1 }] as Order['items'], discountAmount: 2.5 }),
    ]);
    const lines = csv.split('\n');
    expect(lines[0]).toBe(ORDER_CSV_HEADER.join(','));
    expect(lines[1]).toBe(
      'o-1,7,2026-12-13T10:00:00.000Z,DINE_IN,COMPLETED,T-1,"Asha ""Boss""",100.00,0.00,5,5.00,105.00,CASH,9999,"Paneer, Tikka x2; Naan x3"',
    );
    expect(csv.endsWith('"Chai\nLatte x1"')).toBe(true);
    expect(csv).toContain('o-2,7,2026-12-13T10:00:00.000Z,DINE_IN,COMPLETED,N/A,N/A,100.00,2.50,5,5.00,105.00,N/A,N/A,');
    expect(csv.charCodeAt(0)).not.toBe(0xfeff);
  });

  it('prefixes formula-like text cells but not numbers, here and in the kit', () => {
    const csv = buildOrdersCsv([order({ staffName: '=HYPERLINK("x")', customerPhone: '+91999', tableName: '@t', discountAmount: -3 })]);
    expect(csv).toContain(`"'=HYPERLINK(""x"")"`);
    // A signed number is read as a number, never as a formula.
    expect(csv).toContain(',+91999,');
    expect(csv).toContain(",'@t,");
    expect(csv).toContain(',-3.00,');
    expect(buildCsv([{ header: 'Name', accessor: 'name' }], [{ name: '-cmd' }, { name: -5 }])).toBe('Name\n"\'-cmd"\n"-5"');
  });

  it('drops control characters from customer and dish text, keeping tab and line feed', () => {
    const csv = buildOrdersCsv([
      order({ tableName: 'T\u00001', staffName: '\u001b=cmd', customerPhone: '98\r76', items: [{ name: 'Chai\u0007\tLatte\r\nHot', quantity: 1 }] as Order['items'] }),
    ]);
    expect(csv).not.toMatch(/[\u0000-\u0008\u000b-\u001f]/);
    expect(csv.split('\n')[1]).toBe("o-1,7,2026-12-13T10:00:00.000Z,DINE_IN,COMPLETED,T1,'=cmd,100.00,0.00,5,5.00,105.00,N/A,9876,\"Chai\tLatte");
    expect(csv.endsWith('Hot x1"')).toBe(true);
  });

  it('names the file by the UTC date either side of 05:30 IST', () => {
    expect(csvFileName('tamrix_orders', new Date('2026-12-13T18:29:00Z'))).toBe('tamrix_orders_2026-12-13.csv'); // 23:59 IST
    expect(csvFileName('tamrix_orders', new Date('2026-12-13T20:00:00Z'))).toBe('tamrix_orders_2026-12-13.csv'); // 01:30 IST next day
    expect(csvFileName('tamrix_orders', new Date('2026-12-14T00:30:00Z'))).toBe('tamrix_orders_2026-12-14.csv'); // 06:00 IST
  });
});
