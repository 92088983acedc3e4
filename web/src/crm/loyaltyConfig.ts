/*
 * The restaurant's loyalty rules. Web storage "restaurant.loyalty_config" holds them as JSON text
 * and is the copy every reader uses; a save also puts the object under the same key in the native
 * key-value store (nothing reads that copy back). `expiryMonths` is kept and edited, but points
 * never expire.
 */

export interface LoyaltyConfig {
  /** Points earned per rupee of the bill. */
  earnRate: number;
  /** Rupees of discount per point redeemed. */
  redeemRate: number;
  minRedeemPoints: number;
  expiryMonths: number;
}

export const LOYALTY_CONFIG_KEY = 'restaurant.loyalty_config';

export const DEFAULT_LOYALTY_CONFIG: Readonly<LoyaltyConfig> = Object.freeze({
  earnRate: 0.1,
  redeemRate: 0.1,
  minRedeemPoints: 200,
  expiryMonths: 6,
});

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const positive = (value: unknown): value is number => isNumber(value) && value > 0;
const notNegative = (value: unknown): value is number => isNumber(value) && value >= 0;

// Each field is checked on its own, so one bad value never costs the others.
const FIELD_CHECKS: Record<keyof LoyaltyConfig, (value: unknown) => value is number> = {
  earnRate: positive,
  redeemRate: positive,
  minRedeemPoints: notNegative,
  expiryMonths: positive,
};

export function getLoyaltyConfig(): LoyaltyConfig {
  const config: LoyaltyConfig = { ...DEFAULT_LOYALTY_CONFIG };
  try {
    const stored = localStorage.getItem(LOYALTY_CONFIG_KEY);
    if (stored === null) return config;
    const parsed: unknown = JSON.parse(stored);
    if (parsed === null || typeof parsed !== 'object') return config;
    const fields = parsed as Record<string, unknown>;
    for (const key of Object.keys(FIELD_CHECKS) as Array<keyof LoyaltyConfig>) {
      const value = fields[key];
      if (FIELD_CHECKS[key](value)) config[key] = value;
    }
    return config;
  } catch (error) {
    console.error('[crmService] Failed to read loyalty config:', error);
    return { ...DEFAULT_LOYALTY_CONFIG };
  }
}

const PERSIST_FAILED = '[crmService] Failed to persist loyalty config:';

/** Merges `changes` over the current rules and stores the result; a failed write is logged only. */
export function saveLoyaltyConfig(changes: Partial<LoyaltyConfig>): LoyaltyConfig {
  const given = Object.fromEntries(Object.entries(changes).filter(([, value]) => value !== undefined));
  const merged: LoyaltyConfig = { ...getLoyaltyConfig(), ...given };
  try {
    localStorage.setItem(LOYALTY_CONFIG_KEY, JSON.stringify(merged));
  } catch (error) {
    console.error(PERSIST_FAILED, error);
  }
  const store = typeof window === 'undefined' ? undefined : window.electronAPI?.store;
  if (store) {
    try {
      Promise.resolve(store.set(LOYALTY_CONFIG_KEY, { ...merged })).catch((error: unknown) => console.error(PERSIST_FAILED, error));
    } catch (error) {
      console.error(PERSIST_FAILED, error);
    }
  }
  return merged;
}
