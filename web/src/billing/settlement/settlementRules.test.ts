// The settlement checks as plain functions: split and cash refusals, the WhatsApp number, bill-only
// mode and the staff discount cap with its manager authorisation.
import { describe, expect, it } from 'vitest';
import {
  cashShortMessage,
  changeReturn,
  discountAuthorization,
  isBillOnlyMode,
  splitRefusal,
  staffDiscountCap,
  upiPortion,
  whatsAppNumber,
} from './settlementRules';

describe('split payment', () => {
  it.each([
    ['0', '450.00', null],
    ['200', '250.00', null],
    ['200', '250.02', 'Split Mismatch'],
    ['500', '0.00', 'Split Mismatch'],
    ['-50', '500.00', 'Invalid Amount'],
  ])('cash %s + upi %s on 450 → %s', (cash, upi, title) => {
    expect(splitRefusal(450, cash, upi)?.title ?? null).toBe(title);
  });

  it('words the mismatch with the typed portions and a two-decimal sum', () => {
    expect(splitRefusal(450, '500', '0')?.message).toBe('Cash (₹500) + UPI (₹0) = ₹500.00 does not match bill total ₹450.00.');
  });

  it('derives the UPI portion, never below 0, reading empty and text as 0', () => {
    expect(upiPortion(450, '')).toBe(450);
    expect(upiPortion(450, 'abc')).toBe(450);
    expect(upiPortion(450, '600')).toBe(0);
  });
});

describe('cash received', () => {
  it.each([
    ['', false],
    ['449.995', false],
    ['449.991', false],
    ['449.99', true],
    ['100', true],
    ['0', false],
    ['500', false],
  ])('received %s on 450 asks "Cash Short": %s', (received, asks) => {
    expect(cashShortMessage(450, received) !== null).toBe(asks);
  });

  it('words the shortfall and gives the change', () => {
    expect(cashShortMessage(450, '400')).toBe('Received ₹400.00 is less than bill total ₹450.00. Short by ₹50.00.');
    expect(changeReturn(450, '500')).toBe(50);
    expect(changeReturn(450, '400')).toBe(0);
  });
});

describe('WhatsApp number', () => {
  it.each([
    ['+91 98765 43210', '919876543210'],
    ['98765-43210', '919876543210'],
    ['919876543210', '919876543210'],
    ['  9876543210 ', '919876543210'],
    ['12345', null],
    ['929876543210', null],
    ['', null],
  ])('%s → %s', (typed, expected) => {
    expect(whatsAppNumber(typed)).toBe(expected);
  });
});

describe('bill-only mode', () => {
  it.each([
    ['true', 't1', 'ACTIVE', true],
    ['true', 't1', 'BILLED', false],
    ['true', 't1', 'PAID', false],
    ['true', 't1', 'CANCELLED', false],
    ['true', 'TAKEAWAY', 'ACTIVE', false],
    ['true', 'DIRECT', 'ACTIVE', false],
    ['false', 't1', 'ACTIVE', false],
    [null, 't1', 'ACTIVE', false],
  ])('setting %s, table %s, status %s → %s', (setting, tableId, status, expected) => {
    expect(isBillOnlyMode({ tableId, status }, setting)).toBe(expected);
  });
});

describe('staff discount cap', () => {
  it.each([
    [null, 20],
    ['abc', 20],
    ['0', 20],
    ['15', 15],
  ])('stored %s reads as %s', (stored, cap) => {
    expect(staffDiscountCap(stored)).toBe(cap);
  });

  it('applies at the cap and asks a manager just above it, a flat value counting as a percent', () => {
    expect(discountAuthorization(20, 'PERCENT', 1000, true, 20)).toBeNull();
    expect(discountAuthorization(20.5, 'PERCENT', 1000, true, 20)).toEqual({
      title: 'Authorize Discount (20.5%)',
      reason: 'Discount of 20.5% exceeds the 20% staff cap. Manager PIN required.',
    });
    expect(discountAuthorization(150, 'FLAT', 1000, true, 20)).toBeNull();
    expect(discountAuthorization(250, 'FLAT', 1000, true, 20)?.title).toBe('Authorize Discount (₹250)');
  });

  it('asks a manager for any discount without the discount permission', () => {
    expect(discountAuthorization(5, 'PERCENT', 1000, false, 20)?.reason).toBe('Staff does not have discount permission. Manager PIN required.');
  });
});
