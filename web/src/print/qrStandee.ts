/*
 * Table standees that send guests to the customer ordering site: the table's value ("T-5"), the
 * link for a purpose, the text to share and the plain 32-column ticket, and the two actions.
 *
 * Printing sends the ticket with `printer_print` to the printer store's current printer, only while
 * the store reports it connected; a standee is never queued. Sharing uses the web view's share
 * facility, else the clipboard.
 */
import { toast } from '../shell/kit/toastStore';
import { CUSTOMER_ORDERING_URL } from '../shell/net/config';
import { usePrinterStore } from './printerStore';
import { printableText } from './ticketText';

export type StandeePurpose = 'DINE_IN' | 'FEEDBACK';

export const STANDEE_PURPOSES: ReadonlyArray<{ value: StandeePurpose; label: string }> = [
  { value: 'DINE_IN', label: 'Table Smart Menu' },
  { value: 'FEEDBACK', label: 'Review Hub Page' },
];

const STANDEE_WIDTH = 32;

export const standeeTypeLabel = (purpose: StandeePurpose) =>
  purpose === 'DINE_IN' ? 'Digital Ordering Code' : 'Feedback Hub Code';

/** "Table 5" stands on the standee as "T-5"; other names as they are. */
export function tableValue(tableName: string): string {
  return tableName.startsWith('Table') ? `T-${tableName.replace('Table ', '')}` : tableName;
}

/** The link a standee carries; without a table, the restaurant's general page for the purpose. */
export function standeeLink(value: string | null, purpose: StandeePurpose, base = CUSTOMER_ORDERING_URL): string {
  if (value === null) return `${base}/outlet/cp/${purpose === 'DINE_IN' ? 'dinein' : 'feedback'}`;
  const id = encodeURIComponent(value.replace('T-', '').trim());
  return purpose === 'DINE_IN' ? `${base}/outlet/cp/table/${id}` : `${base}/outlet/cp/feedback?table=${id}`;
}

export function standeeShareText(restaurantName: string, value: string, link: string, purpose: StandeePurpose): string {
  return [
    `Checkout Tamrix Smart Ordering Standee for ${restaurantName} (Table: ${value})!`,
    '',
    `Scan Link: ${link}`,
    '',
    `Type: ${standeeTypeLabel(purpose)}`,
    'Powered by Tamrix Billing SaaS.',
  ].join('\n');
}

/**
 * The standee ticket: plain text without markup, 32 columns on any paper, ending in four line
 * feeds. Control characters in the names become blanks, as on every other ticket.
 */
export function standeeTicket(restaurantName: string | null | undefined, value: string, link: string, purpose: StandeePurpose): string {
  const doubleRule = '='.repeat(STANDEE_WIDTH);
  const rule = '-'.repeat(STANDEE_WIDTH);
  return [
    doubleRule,
    `       ${printableText(restaurantName || 'Tamrix').toUpperCase()}`,
    `        ${printableText(value)} QR STANDEE`,
    doubleRule,
    `Type: ${standeeTypeLabel(purpose)}`,
    rule,
    'Scan is QR code ko phone camera se',
    'aur enjoy karein wireless instant',
    'ordering & digital feedback!',
    '',
    `Link: ${link}`,
    rule,
    'Powered by Tamrix SaaS AI App',
    doubleRule,
    '\n\n\n',
  ].join('\n');
}

/** Sends the ticket to the current printer when it is connected; otherwise only to the console log. */
export async function printStandee(ticket: string): Promise<void> {
  const { config, isConnected } = usePrinterStore.getState();
  const printer = window.electronAPI?.printer;
  if (!config || !isConnected || !printer || typeof printer.print !== 'function') {
    console.log('[PRINT SKIPPED] QR Standee:', ticket);
    toast.info('No printer connected. Spooled text to log console.', 'Success');
    return;
  }
  let printed = false;
  try {
    printed = (await printer.print(config, ticket, null))?.success === true;
  } catch (error) {
    console.warn('[QR Standee] Print failed:', error);
  }
  if (printed) {
    toast.success('QR Standee ticket spooled successfully.', 'Success');
  } else {
    console.log(ticket);
    toast.warning('Could not print, but text logged to console.', 'Alert');
  }
}

/** Shares the standee, else copies its text; answers whether it was copied (the button says so). */
export async function shareStandee(title: string, text: string, url: string): Promise<boolean> {
  if (typeof navigator.share === 'function') {
    try {
      await navigator.share({ title, text, url });
    } catch (error) {
      console.warn('[QR Standee] Share failed:', error);
    }
    return false;
  }
  try {
    await navigator.clipboard.writeText(text);
    toast.success('QR Standee details copied successfully.', 'Copied');
    return true;
  } catch (error) {
    console.warn('[QR Standee] Copy failed:', error);
    toast.error('Failed to copy QR Link.', 'Error');
    return false;
  }
}
