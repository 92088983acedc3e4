/*
 * The campaign screen's rules: its own three segments (VIP strictly above ₹5,000; LAPSED includes
 * guests who never visited, unlike the service's lists), who of a segment is sent to, the tag strip
 * of the sent text, the bot's progress status as a stored status, and the fixed fallback texts.
 */
import type { Customer } from './customerRecords';

export type CampaignSegment = 'ALL' | 'VIP' | 'LAPSED';
export type CampaignFinalStatus = 'SENT' | 'FAILED' | 'CANCELLED';

export const CAMPAIGN_SEGMENTS: readonly CampaignSegment[] = ['ALL', 'VIP', 'LAPSED'];
export const CAMPAIGN_VIP_ABOVE = 5000;
export const CAMPAIGN_LAPSED_MS = 30 * 24 * 60 * 60 * 1000;
/** A phone shorter than this, once trimmed, is counted in the segment but not sent to. */
export const MIN_TARGET_PHONE_LENGTH = 10;

export function segmentOptionText(segment: CampaignSegment, guestCount: number): string {
  if (segment === 'VIP') return 'VIP Spenders - spent > ₹5,000';
  if (segment === 'LAPSED') return 'Lapsed (no visits in last 30 days)';
  return `All Database Customers (${guestCount})`;
}

/** The guests of a segment; `openedAt` is the screen's opening time, the cut-off's base. */
export function campaignSegmentGuests(guests: Customer[], segment: CampaignSegment, openedAt: number): Customer[] {
  if (segment === 'VIP') return guests.filter((guest) => guest.totalSpent > CAMPAIGN_VIP_ABOVE);
  if (segment === 'LAPSED') {
    const cutOff = openedAt - CAMPAIGN_LAPSED_MS;
    return guests.filter((guest) => guest.lastVisitAt === undefined || guest.lastVisitAt < cutOff);
  }
  return guests;
}

/** Who of the segment is sent to: a phone of at least ten characters, sent as stored. */
export function campaignTargets(guests: Customer[]): Array<{ phone: string; name: string }> {
  return guests
    .filter((guest) => guest.phone.trim().length >= MIN_TARGET_PHONE_LENGTH)
    .map((guest) => ({ phone: guest.phone, name: guest.name }));
}

/** Drops every "<…>" tag and keeps the words between them; this is no sanitiser, the text renders as text. */
export const stripTags = (text: string) => text.replace(/<[^>]*>/g, '');

/** The stored status of a finished campaign, or null while the bot is still working. */
export function finalStatusOf(status: unknown): CampaignFinalStatus | null {
  switch (status) {
    case 'complete':
    case 'completed':
      return 'SENT';
    case 'failed':
      return 'FAILED';
    case 'cancelled':
      return 'CANCELLED';
    default:
      return null;
  }
}

export const FALLBACK_MESSAGES: Readonly<Record<CampaignSegment, string>> = {
  ALL: 'Namaste! 🙏 Aaj Tamrix mein kuch naya try kijiye. Flat 10% OFF aapke next order pe. Jaldi aaiye! 🍔✨',
  VIP: 'Hello VIP! 👑 Aapke loyal support ke liye shukriya. Apne next visit pe complimentary dessert paayein. Dekhte hain jaldi! 🍨',
  LAPSED: 'Bohot din ho gaye aapko dekhe! 🥺 We miss you. Wapas aaiye aur favourite dishes enjoy kijiye with 15% discount. 🍕🎉',
};

/** "<segment> Promo - <local date>" for a campaign sent without a typed name. */
export const defaultCampaignName = (segment: CampaignSegment, now: number) =>
  `${segment} Promo - ${new Date(now).toLocaleDateString('en-IN')}`;

/** The pairing code as the guest types it: four, "-", four. */
export const formatPairingCode = (code: string) => `${code.slice(0, 4)}-${code.slice(4, 8)}`;
