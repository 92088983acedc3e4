/*
 * The customer directory's rules: which list a search or segment loads, which guest stays
 * selected, the initials badge, and the bounds of a dues payment.
 */
import { crmService, type Customer } from './crmService';
import { roundToHundredths, rupeesWithPaise } from './customerRecords';

export type DirectorySegment = 'all' | 'vip' | 'frequent' | 'lapsed';

export const DIRECTORY_SEGMENTS: ReadonlyArray<{ key: DirectorySegment; label: string; icon: string }> = [
  { key: 'all', label: 'All', icon: '👥' },
  { key: 'vip', label: 'VIP', icon: '⭐' },
  { key: 'frequent', label: 'Frequent', icon: '🔥' },
  { key: 'lapsed', label: 'Lapsed', icon: '😴' },
];

export const LIST_LOAD_FAILURE = 'Failed to load customer profiles from database';

/** A search overrides the segment; otherwise the segment's list. */
export function loadDirectory(search: string, segment: DirectorySegment): Promise<Customer[]> {
  const text = search.trim();
  if (text !== '') return crmService.searchCustomers(text);
  return segment === 'all' ? crmService.getAllCustomers() : crmService.getSegment(segment);
}

/**
 * The directory's loads, one at a time, the newest winning. Typing asks for a list at every
 * letter, and a phone's first digits match nearly every guest: a load asked for while another is
 * out waits for it, and only the newest of those waiting is read then. A load overtaken by a newer
 * one answers null (its failure too), so an older list never replaces a newer one.
 */
export function directoryLoads(): (search: string, segment: DirectorySegment) => Promise<Customer[] | null> {
  let newest = 0;
  let previous: Promise<void> = Promise.resolve();
  return async (search, segment) => {
    const ticket = ++newest;
    const waitFor = previous;
    let done!: () => void;
    previous = new Promise<void>((resolve) => (done = resolve));
    try {
      await waitFor;
      if (ticket !== newest) return null;
      const list = await loadDirectory(search, segment);
      return ticket === newest ? list : null;
    } catch (error) {
      if (ticket === newest) throw error;
      return null;
    } finally {
      done();
    }
  };
}

/** The selected guest while still listed, else the first guest, else none. */
export function keptSelection(list: Customer[], selectedId: string | null): string | null {
  if (selectedId !== null && list.some((guest) => guest.id === selectedId)) return selectedId;
  return list[0]?.id ?? null;
}

/** First letters of the first and last words, else the first two characters, in capitals. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const initials = words.length > 1 ? `${words[0][0]}${words[words.length - 1][0]}` : (words[0] ?? '').slice(0, 2);
  return initials.toUpperCase();
}

export interface Refusal {
  title: string;
  message: string;
}

/** Why a typed dues payment is refused, or null when it may be taken. */
export function duePaymentRefusal(typed: string, due: number): Refusal | null {
  const amount = typed.trim() === '' ? Number.NaN : Number(typed);
  if (Number.isNaN(amount) || !(amount > 0)) {
    return { title: 'Invalid Amount', message: 'Please enter a valid positive payment amount.' };
  }
  const bound = roundToHundredths(due);
  if (roundToHundredths(amount) > bound) {
    return { title: 'Excessive Amount', message: `Amount entered exceeds outstanding dues of ₹${rupeesWithPaise(bound)}.` };
  }
  return null;
}

export const errorText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
