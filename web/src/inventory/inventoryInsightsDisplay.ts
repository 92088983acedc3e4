// The texts and tones of the stock-audit, expiry and cost-analytics screens, kept apart from the
// screens so their boundaries can be checked without rendering.
import { NO_RUNOUT } from './inventoryAnalyticsService';

export type Tone = 'danger' | 'warning' | 'success';

/** A batch within a week of expiry is critical. */
const CRITICAL_DAYS = 7;
/** Above this food-cost share the margin is flagged. */
export const HIGH_FOOD_COST_PERCENT = 35;
/** A run-out this close is marked red. */
export const URGENT_RUNOUT_DAYS = 3;

export interface ExpiryStatus {
  badge: 'EXPIRED' | 'CRITICAL' | 'OK / SAFE';
  tone: Tone;
  remaining: string;
}

export function expiryStatus(daysToExpiry: number): ExpiryStatus {
  if (daysToExpiry <= 0) return { badge: 'EXPIRED', tone: 'danger', remaining: `Expired ${Math.abs(daysToExpiry)}d ago` };
  if (daysToExpiry <= CRITICAL_DAYS) return { badge: 'CRITICAL', tone: 'warning', remaining: `${daysToExpiry} days` };
  return { badge: 'OK / SAFE', tone: 'success', remaining: `${daysToExpiry} days` };
}

export function runoutText(runoutDays: number): string {
  return runoutDays >= NO_RUNOUT ? 'N/A' : `${runoutDays} days`;
}

export const isRunoutUrgent = (runoutDays: number) => runoutDays <= URGENT_RUNOUT_DAYS;

export function foodCostVerdict(percentage: number): { tone: Tone; label: string } {
  return percentage > HIGH_FOOD_COST_PERCENT ? { tone: 'danger', label: '⚠️ High' } : { tone: 'success', label: '✓ Normal' };
}

/** Two decimals with a leading "+" when positive. */
export function signedFixed2(value: number): string {
  return `${value > 0 ? '+' : ''}${value.toFixed(2)}`;
}

/** Red below zero, green above, plain at zero. */
export function varianceTone(value: number): Tone | null {
  if (value < 0) return 'danger';
  if (value > 0) return 'success';
  return null;
}
