// The checks and writes behind "Save Business Configuration" and "Save Loyalty Configuration".
import { useAuthStore } from '../session/authStore';
import { getLoyaltyConfig, saveLoyaltyConfig } from '../crm/crmService';
import { settingsStorage } from '../shell/kit/webStorage';
import { useSettingsStore } from '../shell/kit/settingsStore';
import { toast } from '../shell/kit/toastStore';

export const FREE_TABLE_KEY = 'settings.freeTableOnPaymentOnly';
export const MAX_DISCOUNT_KEY = 'settings.maxDiscountPercent';
export const DEFAULT_LOYALTY_EXPIRY_MONTHS = 6;

export interface BusinessForm {
  restaurantName: string;
  restaurantAddress: string;
  restaurantGST: string;
  gstRate: string;
  tableCount: string;
  isTableSystemEnabled: boolean;
  isConsumptionMappingEnabled: boolean;
  freeTableOnPaymentOnly: boolean;
  cartPosition: string;
  maxDiscountPercent: string;
  logoBase64: string | null;
}

export interface LoyaltyForm {
  earn: string;
  redeem: string;
  minRedeem: string;
  expiryMonths: string;
}

/** A GST rate the preview and the save accept: a number from 0 to 100, else null. */
export function validGstRate(text: string): number | null {
  if (text.trim() === '') return null;
  const rate = parseFloat(text);
  return Number.isNaN(rate) || rate < 0 || rate > 100 ? null : rate;
}

/** Returns whether the configuration was saved; refusals are shown as toasts. */
export function saveBusinessConfig(form: BusinessForm): boolean {
  const name = form.restaurantName.trim();
  if (!name) {
    toast.error('Restaurant Name is required.', 'Error');
    return false;
  }
  const gstRate = validGstRate(form.gstRate);
  if (gstRate === null) {
    toast.error('GST Rate must be a valid percentage between 0 and 100.', 'Invalid GST Rate');
    return false;
  }
  const parsedCount = parseInt(form.tableCount, 10);
  const tableCount = Number.isNaN(parsedCount) ? 0 : parsedCount;

  settingsStorage.set(FREE_TABLE_KEY, form.freeTableOnPaymentOnly ? 'true' : 'false');
  useSettingsStore.getState().setCartPosition(form.cartPosition);
  const cap = parseFloat(form.maxDiscountPercent);
  if (!Number.isNaN(cap) && cap >= 0 && cap <= 100) settingsStorage.set(MAX_DISCOUNT_KEY, String(cap));

  useAuthStore.getState().setRestaurantConfig({
    restaurantName: name,
    restaurantAddress: form.restaurantAddress.trim(),
    restaurantGST: form.restaurantGST.trim(),
    gstRate,
    tableCount,
    isTableSystemEnabled: form.isTableSystemEnabled,
    isConsumptionMappingEnabled: form.isConsumptionMappingEnabled,
    logoBase64: form.logoBase64 ?? null,
  });
  toast.success('Business configuration saved successfully.');
  return true;
}

/** The stored loyalty rules as the form shows them (rates per 100). */
export function loyaltyFormFromConfig(): LoyaltyForm {
  const config = getLoyaltyConfig();
  return {
    earn: String(config.earnRate * 100),
    redeem: String(config.redeemRate * 100),
    minRedeem: String(config.minRedeemPoints),
    expiryMonths: String(config.expiryMonths),
  };
}

export function saveLoyaltyForm(form: LoyaltyForm): boolean {
  const earn = parseFloat(form.earn);
  const redeem = parseFloat(form.redeem);
  const min = parseInt(form.minRedeem, 10);
  const expiry = parseInt(form.expiryMonths, 10);
  const refusal = Number.isNaN(earn) || earn < 0
    ? 'Invalid points earn rate.'
    : Number.isNaN(redeem) || redeem < 0
      ? 'Invalid redemption value rate.'
      : Number.isNaN(min) || min < 0
        ? 'Invalid minimum redeem points.'
        : null;
  if (refusal) {
    toast.error(refusal, 'Loyalty Error');
    return false;
  }
  saveLoyaltyConfig({
    earnRate: earn / 100,
    redeemRate: redeem / 100,
    minRedeemPoints: min,
    expiryMonths: Number.isNaN(expiry) || expiry <= 0 ? DEFAULT_LOYALTY_EXPIRY_MONTHS : expiry,
  });
  toast.success('Customer Loyalty Program rules saved successfully.');
  return true;
}

/** "Earns N Points" for a ₹1,000 order and the discount of 500 points; unreadable fields count 0. */
export function loyaltyPreview(form: LoyaltyForm): { points: string; discount: string } {
  const earn = parseFloat(form.earn) || 0;
  const redeem = parseFloat(form.redeem) || 0;
  return { points: (earn * 10).toFixed(0), discount: (redeem * 5).toFixed(2) };
}
