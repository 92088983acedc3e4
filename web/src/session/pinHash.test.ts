import { createHash, pbkdf2Sync } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PIN_LEGACY_SUFFIX } from '../shell/bridge/runtimeConfig';
import { DEFAULT_CLEARANCE_SALT } from '../shell/bridge/security';
import {
  checkPinLockout,
  clearPinLockout,
  deduplicateActiveStaff,
  hashPin,
  isDefaultOwnerStub,
  needsPinRehash,
  PIN_LOCKOUT_KEY,
  recordFailedPinAttempt,
  verifyPinHash,
} from './pinHash';

// Fixtures derived independently with Node's crypto, not with the module under test.
const pbkdf2 = (pin: string, salt: string, iterations: number) => pbkdf2Sync(pin, salt, iterations, 32, 'sha256').toString('hex');
const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');
const SALT = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
const ID = 'staff-1';
const PIN = '4821';

function iteratedDigest(staffId: string, pin: string): string {
  let value = `${DEFAULT_CLEARANCE_SALT}_${staffId}_${pin}`;
  for (let i = 0; i < 1000; i++) value = sha256(value);
  return `$v2$${value}`;
}

const current = `$pbkdf2$100000$${SALT}$${pbkdf2(PIN, `${SALT}_${ID}`, 100000)}`;

describe('hashPin', () => {
  it('writes the current form with a fresh salt each call, verifying only for its staff member', async () => {
    const first = await hashPin(ID, PIN);
    const second = await hashPin(ID, PIN);
    expect(first).toMatch(/^\$pbkdf2\$100000\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
    expect(first).toHaveLength(112);
    expect(second).not.toBe(first);
    const [, , , salt, hash] = first.split('$');
    expect(hash).toBe(pbkdf2(PIN, `${salt}_${ID}`, 100000));
    expect(needsPinRehash(first)).toBe(false);
  });
});

describe('verifyPinHash and needsPinRehash over the stored forms', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  const cases: Array<{ name: string; stored: string; pin?: string; staffId?: string; verifies: boolean; rehash: boolean }> = [
    { name: 'current form', stored: current, verifies: true, rehash: false },
    { name: 'current form, wrong PIN', stored: current, pin: '4822', verifies: false, rehash: false },
    { name: 'current form, another staff id', stored: current, staffId: 'staff-2', verifies: false, rehash: false },
    { name: 'current form with an upper-case hash', stored: `$pbkdf2$100000$${SALT}$${pbkdf2(PIN, `${SALT}_${ID}`, 100000).toUpperCase()}`, verifies: true, rehash: false },
    { name: 'five parts at 50000', stored: `$pbkdf2$50000$${SALT}$${pbkdf2(PIN, `${SALT}_${ID}`, 50000)}`, verifies: true, rehash: true },
    { name: 'five parts with count 0', stored: `$pbkdf2$0$${SALT}$${pbkdf2(PIN, `${SALT}_${ID}`, 1)}`, verifies: false, rehash: true },
    { name: 'five parts with a huge count', stored: `$pbkdf2$2000000000$${SALT}$${'0'.repeat(64)}`, verifies: false, rehash: false },
    { name: 'five parts with an empty salt', stored: `$pbkdf2$100000$$${'0'.repeat(64)}`, verifies: false, rehash: false },
    { name: 'four parts, legacy salt', stored: `$pbkdf2$1000$${pbkdf2(PIN, `${DEFAULT_CLEARANCE_SALT}_${ID}${DEFAULT_PIN_LEGACY_SUFFIX}`, 1000)}`, verifies: true, rehash: true },
    { name: 'four parts, wrong PIN', stored: `$pbkdf2$1000$${pbkdf2(PIN, `${DEFAULT_CLEARANCE_SALT}_${ID}${DEFAULT_PIN_LEGACY_SUFFIX}`, 1000)}`, pin: '0000', verifies: false, rehash: true },
    { name: 'six parts', stored: `${current}$x`, verifies: false, rehash: true },
    { name: '$salt$hash with the id at 100000', stored: `$${SALT}$${pbkdf2(PIN, `${SALT}_${ID}`, 100000)}`, verifies: true, rehash: true },
    { name: '$salt$hash alone at 100000', stored: `$${SALT}$${pbkdf2(PIN, SALT, 100000)}`, verifies: true, rehash: true },
    { name: '$salt$hash, wrong PIN', stored: `$${SALT}$${pbkdf2(PIN, SALT, 100000)}`, pin: '1111', verifies: false, rehash: true },
    { name: 'iterated digest', stored: iteratedDigest(ID, PIN), verifies: true, rehash: true },
    { name: 'iterated digest, another staff id', stored: iteratedDigest(ID, PIN), staffId: 'staff-2', verifies: false, rehash: true },
    { name: 'single salted digest', stored: sha256(`${DEFAULT_CLEARANCE_SALT}_${ID}_${PIN}`), verifies: true, rehash: true },
    { name: 'bare digest in upper case', stored: sha256(PIN).toUpperCase(), verifies: true, rehash: true },
    { name: 'bare digest, wrong PIN', stored: sha256(PIN), pin: '4820', verifies: false, rehash: true },
    { name: 'plain PIN', stored: PIN, verifies: true, rehash: true },
    { name: 'plain 6 digits', stored: '482100', pin: '482100', verifies: true, rehash: true },
    { name: '7 digits are never a plain PIN', stored: '4821000', pin: '4821000', verifies: false, rehash: true },
    { name: 'empty', stored: '', verifies: false, rehash: true },
  ];

  it.each(cases)('$name', async ({ stored, pin = PIN, staffId = ID, verifies, rehash }) => {
    expect(await verifyPinHash(staffId, pin, stored)).toBe(verifies);
    expect(needsPinRehash(stored)).toBe(rehash);
  });

  it('warns once about a plain PIN, naming the staff member only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await verifyPinHash(ID, PIN, PIN);
    expect(warn).toHaveBeenCalledWith(`[pinHash] Staff ${ID} still has a plaintext PIN stored. Upgrading to PBKDF2.`);
  });

  it('uses the legacy suffix of the runtime configuration', async () => {
    window.__TAMRIX_INTERNALS__ = { invoke: async () => null, config: { pinLegacySuffix: 'OtherSuffix1', pinSalt: 'SALT_OTHER_x9' } };
    try {
      const stored = `$pbkdf2$1000$${pbkdf2(PIN, `SALT_OTHER_x9_${ID}OtherSuffix1`, 1000)}`;
      expect(await verifyPinHash(ID, PIN, stored)).toBe(true);
    } finally {
      delete window.__TAMRIX_INTERNALS__;
    }
  });
});

describe('lockout', () => {
  afterEach(() => {
    vi.useRealTimers();
    for (const scope of ['s1', 'manager_auth', 'global']) clearPinLockout(scope);
  });

  it('locks at the fifth failure, counts down rounding up, then starts again from zero', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    for (let i = 0; i < 4; i++) expect(recordFailedPinAttempt('s1')).toEqual({ locked: false, remainingSeconds: 0 });
    expect(checkPinLockout('s1')).toEqual({ locked: false, remainingSeconds: 0 });
    expect(recordFailedPinAttempt('s1')).toEqual({ locked: true, remainingSeconds: 60 });
    expect(checkPinLockout('manager_auth').locked).toBe(false);

    vi.advanceTimersByTime(500);
    expect(checkPinLockout('s1')).toEqual({ locked: true, remainingSeconds: 60 });
    vi.advanceTimersByTime(59_000);
    expect(checkPinLockout('s1')).toEqual({ locked: true, remainingSeconds: 1 });
    vi.advanceTimersByTime(500);
    expect(checkPinLockout('s1')).toEqual({ locked: false, remainingSeconds: 0 });
    expect(JSON.parse(localStorage.getItem(PIN_LOCKOUT_KEY)!)).toEqual({});
    expect(recordFailedPinAttempt('s1')).toEqual({ locked: false, remainingSeconds: 0 });
    expect(JSON.parse(localStorage.getItem(PIN_LOCKOUT_KEY)!)).toEqual({ s1: { failedAttempts: 1, lockedUntil: 0 } });
  });

  it('defaults to the global scope and clears a scope', () => {
    for (let i = 0; i < 5; i++) recordFailedPinAttempt();
    expect(checkPinLockout().locked).toBe(true);
    clearPinLockout();
    expect(checkPinLockout()).toEqual({ locked: false, remainingSeconds: 0 });
  });

  it('survives a module reload through web storage, and ignores a stored value that is not an object', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(5_000_000);
    for (let i = 0; i < 5; i++) recordFailedPinAttempt('manager_auth');
    vi.resetModules();
    const reloaded = await import('./pinHash');
    vi.advanceTimersByTime(30_000);
    expect(reloaded.checkPinLockout('manager_auth')).toEqual({ locked: true, remainingSeconds: 30 });

    for (const text of ['not json', '[1,2]', '42']) {
      localStorage.setItem(PIN_LOCKOUT_KEY, text);
      vi.resetModules();
      expect((await import('./pinHash')).checkPinLockout('manager_auth').locked).toBe(false);
    }
  });

  it('keeps working when web storage refuses writes', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    try {
      for (let i = 0; i < 5; i++) recordFailedPinAttempt('global');
      expect(checkPinLockout('global').locked).toBe(true);
    } finally {
      setItem.mockRestore();
    }
  });
});

describe('active staff list', () => {
  it('recognises default owner stubs', () => {
    expect(isDefaultOwnerStub({ id: 'staff_owner_1', pin_hash: ' ' })).toBe(true);
    expect(isDefaultOwnerStub({ id: 'staff_owner_1', pinHash: '7085' })).toBe(true);
    expect(isDefaultOwnerStub({ id: 'staff_owner_1', pin_hash: current })).toBe(false);
    expect(isDefaultOwnerStub({ id: 'owner_1', pin_hash: '' })).toBe(false);
  });

  it('drops stubs when a real owner exists and collapses names by case and blanks', () => {
    const rows = [
      { id: 'staff_owner_x', name: 'Owner', role: 'OWNER', pin_hash: '7085', updated_at: 9 },
      { id: 'w1', name: 'Asha', role: 'WAITER', pin_hash: 'h', updated_at: 5 },
      { id: 'o1', name: 'Owner', role: 'owner', pin_hash: current, updated_at: 1 },
      { id: 'w2', name: '  asha ', role: 'waiter', pin_hash: 'h', updatedAt: 7 },
      { id: 'w3', name: 'ASHA', role: 'WAITER', pin_hash: 'h', updated_at: 7 },
      { id: 'k1', name: 'Asha', role: 'KITCHEN', pin_hash: 'h' },
    ];
    expect(deduplicateActiveStaff(rows).map((row) => row.id)).toEqual(['w2', 'o1', 'k1']);
  });

  it('keeps a lone stub, and lets a real row replace a stub of the same key', () => {
    const stub = { id: 'staff_owner_a', name: 'Owner', role: 'OWNER', pin_hash: '', updated_at: 50 };
    expect(deduplicateActiveStaff([stub])).toEqual([stub]);
    const waiterStubKey = [
      { id: 'staff_owner_b', name: 'Sam', role: 'WAITER', pin_hash: '' },
      { id: 'w9', name: 'sam', role: 'WAITER', pin_hash: 'h', updated_at: 0 },
      { id: 'staff_owner_c', name: 'SAM', role: 'WAITER', pin_hash: '', updated_at: 99 },
    ];
    expect(deduplicateActiveStaff(waiterStubKey).map((row) => row.id)).toEqual(['w9']);
  });
});
