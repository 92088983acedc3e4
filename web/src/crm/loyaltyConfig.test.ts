// The loyalty rules in web storage: each field checked on its own, broken text giving the
// defaults, and a save that merges, writes both copies and survives a failing one.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../test/fakeShell';
import { DEFAULT_LOYALTY_CONFIG, getLoyaltyConfig, LOYALTY_CONFIG_KEY, saveLoyaltyConfig } from './loyaltyConfig';

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('getLoyaltyConfig', () => {
  it('takes each valid field and lets each bad one fall back alone', () => {
    const D = DEFAULT_LOYALTY_CONFIG;
    // [stored text, expected]
    const cases: Array<[string | null, typeof D]> = [
      [null, D],
      ['{"earnRate":0.2,"redeemRate":0.5,"minRedeemPoints":100,"expiryMonths":12}', { earnRate: 0.2, redeemRate: 0.5, minRedeemPoints: 100, expiryMonths: 12 }],
      ['{"earnRate":0}', D], // a rate of 0 is no rate
      ['{"earnRate":-1,"redeemRate":0.3}', { ...D, redeemRate: 0.3 }],
      ['{"minRedeemPoints":0}', { ...D, minRedeemPoints: 0 }],
      ['{"minRedeemPoints":-5,"expiryMonths":3}', { ...D, expiryMonths: 3 }],
      ['{"earnRate":"0.5","redeemRate":null,"expiryMonths":0}', D], // text, null and 0 are refused
      ['[1,2]', D],
      ['"text"', D],
    ];
    for (const [stored, expected] of cases) {
      if (stored === null) localStorage.removeItem(LOYALTY_CONFIG_KEY);
      else localStorage.setItem(LOYALTY_CONFIG_KEY, stored);
      expect(getLoyaltyConfig(), String(stored)).toEqual(expected);
    }
  });

  it('gives the defaults for broken JSON and logs it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    localStorage.setItem(LOYALTY_CONFIG_KEY, '{"earnRate":0.2');
    expect(getLoyaltyConfig()).toEqual(DEFAULT_LOYALTY_CONFIG);
    expect(error.mock.calls[0][0]).toBe('[crmService] Failed to read loyalty config:');
  });
});

describe('saveLoyaltyConfig', () => {
  it('merges over the current rules and writes web storage and the native store', () => {
    const shell = installFakeShell();
    localStorage.setItem(LOYALTY_CONFIG_KEY, '{"earnRate":0.2,"minRedeemPoints":50}');
    const saved = saveLoyaltyConfig({ redeemRate: 0.25, expiryMonths: undefined });
    const expected = { earnRate: 0.2, redeemRate: 0.25, minRedeemPoints: 50, expiryMonths: 6 };
    expect(saved).toEqual(expected);
    expect(JSON.parse(localStorage.getItem(LOYALTY_CONFIG_KEY) ?? '')).toEqual(expected);
    expect(shell.argsOf('store_set')).toEqual([{ key: LOYALTY_CONFIG_KEY, value: expected }]);
  });

  it('logs a failing copy and still answers the merged rules', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const shell = installFakeShell();
    shell.failOnce('store_set', 'Store error: disk full');
    expect(saveLoyaltyConfig({ minRedeemPoints: 0 })).toEqual({ ...DEFAULT_LOYALTY_CONFIG, minRedeemPoints: 0 });
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[crmService] Failed to persist loyalty config:', 'Store error: disk full'));
    expect(getLoyaltyConfig().minRedeemPoints).toBe(0);

    error.mockClear();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(saveLoyaltyConfig({ earnRate: 1 }).earnRate).toBe(1);
    expect(error.mock.calls[0][0]).toBe('[crmService] Failed to persist loyalty config:');
  });
});
