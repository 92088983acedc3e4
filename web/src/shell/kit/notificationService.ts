/*
 * Desktop notifications and short alert sounds of the terminal. Notifications go through the web
 * view's `Notification` facility (a console line when permission is missing); sounds are sine
 * tones on one shared Web Audio context, which the billing and active-orders screens use too.
 * Nothing here throws to its caller: a failure is logged under "[NotificationService]".
 */

const TAG = '[NotificationService]';

/** A new order with the same number, item count and total is announced once in this window. */
export const NEW_ORDER_REPEAT_MS = 15_000;
/** Above this many remembered orders, the ones past the repeat window are forgotten. */
const MAX_REMEMBERED_ORDERS = 100;
/** The new-order chime plays at most once in this gap. */
export const CHIME_GAP_MS = 2_500;
/** How long before its end a tone has faded to its floor. */
const FADE_LEAD_S = 0.02;

export interface LowStockEntry {
  name: string;
  currentStock: number | string;
  unit: string;
  [field: string]: unknown;
}

interface Tone {
  frequency: number;
  offset: number;
  duration: number;
}

interface ToneSet {
  tones: Tone[];
  level: number;
  floor: number;
}

const NEW_ORDER_CHIME: ToneSet = {
  level: 0.15,
  floor: 0.01,
  tones: [
    { frequency: 587.33, offset: 0, duration: 0.15 },
    { frequency: 880, offset: 0.12, duration: 0.3 },
  ],
};

const SUCCESS_ARPEGGIO: ToneSet = {
  level: 0.08,
  floor: 0.001,
  tones: [
    { frequency: 523.25, offset: 0, duration: 0.12 },
    { frequency: 659.25, offset: 0.08, duration: 0.12 },
    { frequency: 783.99, offset: 0.16, duration: 0.12 },
    { frequency: 1046.5, offset: 0.24, duration: 0.25 },
  ],
};

type AudioContextConstructor = new () => AudioContext;

let sharedContext: AudioContext | null = null;
let permissionAsked = false;
let lastChimeAt = 0;
const announcedOrders = new Map<string, number>();

export function audioContextConstructor(): AudioContextConstructor | undefined {
  if (typeof window === 'undefined') return undefined;
  const scope = window as unknown as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

/**
 * The page's one Web Audio context: created on first use, replaced once closed, resumed when the
 * browser suspended it. None without Web Audio or when creating it fails.
 */
export function getAudioContext(): AudioContext | null {
  const Constructor = audioContextConstructor();
  if (!Constructor) return null;
  try {
    if (sharedContext === null || sharedContext.state === 'closed') sharedContext = new Constructor();
  } catch (error) {
    console.warn(`${TAG} Web Audio is unavailable:`, error);
    sharedContext = null;
    return null;
  }
  if (sharedContext.state === 'suspended') {
    try {
      // A refused resume (no user gesture yet) only means this sound is not heard.
      Promise.resolve(sharedContext.resume()).catch(() => undefined);
    } catch {
      // same as above
    }
  }
  return sharedContext;
}

/** One sine tone through its own gain: from `level` down to `floor` just before it ends. */
function playTone(context: AudioContext, tone: Tone, level: number, floor: number): void {
  const start = context.currentTime + tone.offset;
  const end = start + tone.duration;
  const oscillator = context.createOscillator();
  const gain = context.createGain();
  oscillator.type = 'sine';
  oscillator.frequency.setValueAtTime(tone.frequency, start);
  gain.gain.setValueAtTime(level, start);
  gain.gain.exponentialRampToValueAtTime(floor, end - FADE_LEAD_S);
  oscillator.connect(gain);
  gain.connect(context.destination);
  oscillator.start(start);
  oscillator.stop(end);
}

function playToneSet(set: ToneSet, what: string): void {
  try {
    const context = getAudioContext();
    if (!context) return;
    for (const tone of set.tones) playTone(context, tone, set.level, set.floor);
  } catch (error) {
    console.warn(`${TAG} Failed to play ${what}:`, error);
  }
}

function canNotify(): boolean {
  return typeof Notification !== 'undefined';
}

function wholeRupees(total: number | string): number {
  const value = Math.round(Number(total));
  return Number.isFinite(value) ? value : 0;
}

function rememberOrder(key: string, now: number): void {
  announcedOrders.set(key, now);
  if (announcedOrders.size <= MAX_REMEMBERED_ORDERS) return;
  for (const [storedKey, shownAt] of announcedOrders) {
    if (now - shownAt > NEW_ORDER_REPEAT_MS) announcedOrders.delete(storedKey);
  }
}

export const notificationService = {
  /** Asks for permission once, while it is undecided; the outcome is only logged. Never rejects. */
  async init(): Promise<void> {
    try {
      if (!canNotify() || Notification.permission !== 'default' || permissionAsked) return;
      permissionAsked = true;
      const outcome = await Notification.requestPermission();
      console.log(`${TAG} Notification permission: ${String(outcome)}`);
    } catch (error) {
      console.warn(`${TAG} Permission request failed:`, error);
    }
  },

  /** A desktop notification when permitted; otherwise a console line. */
  sendAlert(title: string, body: string): void {
    try {
      if (canNotify() && Notification.permission === 'granted') {
        new Notification(title, { body });
        return;
      }
      console.log(`[Notification Alert] ${title}: ${body}`);
    } catch (error) {
      console.warn(`${TAG} Failed to show notification:`, error);
    }
  },

  sendNewOrderAlert(
    orderNumber: string | number,
    itemCount: number,
    total: number | string,
    customerName?: string | null,
    customerPhone?: string | null,
  ): void {
    try {
      const key = `${orderNumber}_${itemCount}_${total}`;
      const now = Date.now();
      const shownAt = announcedOrders.get(key);
      if (shownAt !== undefined && now - shownAt < NEW_ORDER_REPEAT_MS) return;
      rememberOrder(key, now);

      let body = `Order #${orderNumber} — ${itemCount} item(s) — ₹${wholeRupees(total)}`;
      if (customerName) body += ` | Customer: ${customerName} (${customerPhone || 'N/A'})`;
      notificationService.sendAlert('🔔 New Order Received!', body);
    } catch (error) {
      console.warn(`${TAG} Failed to announce new order:`, error);
    }
  },

  sendLowStockAlert(items: LowStockEntry[]): void {
    try {
      if (!Array.isArray(items) || items.length === 0) return;
      if (items.length === 1) {
        const [item] = items;
        notificationService.sendAlert('⚠️ Low Stock Alert', `${item.name} is running low — ${item.currentStock} ${item.unit} remaining`);
        return;
      }
      let body = items
        .slice(0, 3)
        .map((item) => `${item.name}: ${item.currentStock} ${item.unit}`)
        .join(', ');
      if (items.length > 3) body += ` +${items.length - 3} more`;
      notificationService.sendAlert(`⚠️ ${items.length} Items Running Low`, body);
    } catch (error) {
      console.warn(`${TAG} Failed to announce low stock:`, error);
    }
  },

  /** The two-tone new-order chime, at most once per 2.5 s. */
  playNotificationSound(): void {
    const now = Date.now();
    if (now - lastChimeAt < CHIME_GAP_MS) return;
    lastChimeAt = now;
    playToneSet(NEW_ORDER_CHIME, 'notification sound');
  },

  /** The rising four-note arpeggio of a completed settlement. */
  playSuccessSound(): void {
    playToneSet(SUCCESS_ARPEGGIO, 'success sound');
  },
};

export default notificationService;
