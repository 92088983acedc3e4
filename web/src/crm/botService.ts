/*
 * The page's client of the messaging bot, the server that holds the restaurant's WhatsApp session
 * and sends campaigns and bills from its linked phone.
 *
 * Inside the desktop shell every request goes through the core's relay (`bot_request`), which owns
 * the bot's address, key and headers: the page names the path, the method, the body and the
 * restaurant id, and gets the answer's `data` (or fails with `data.error`, else "Bot request failed
 * with status <status>"). Outside the shell it sends the request itself with `fetchWithTimeout` to
 * the session store's `botServerUrl`, with "x-restaurant-id" and "x-api-key" (`botApiKey`), and
 * fails with the answer's `error`, else "Bot server error: <status>". Reads `restaurantId`,
 * `botServerUrl` and `botApiKey` from `useAuthStore` at each request, and keeps the shared
 * 60-second send limit under web storage "bot.last_campaign_sent_at". The key and the request
 * headers are never logged.
 */
import { useAuthStore } from '../session/authStore';
import { getActiveRestaurantId } from '../shell/bridge/dbBridge';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { withoutControlCharacters } from '../shell/kit/controlCharacters';

export const LAST_CAMPAIGN_SENT_KEY = 'bot.last_campaign_sent_at';
export const CAMPAIGN_INTERVAL_MS = 60_000;
export const DEFAULT_CAMPAIGN_DELAY_MS = 2000;

export interface BotRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  /** An object, or JSON text (the relay receives it parsed). */
  body?: unknown;
}

export interface BotSessionStatus {
  connected?: boolean;
  phone?: string | null;
  [field: string]: unknown;
}

export interface BotCampaignContact {
  phone: string;
  name: string;
}

export interface BotCampaignProgress {
  total?: number;
  sent?: number;
  failed?: number;
  pending?: number;
  status?: 'queued' | 'complete' | 'completed' | 'failed' | 'cancelled' | string;
  [field: string]: unknown;
}

type BotAnswer = Record<string, unknown>;

function restaurantIdSetting(): string {
  return useAuthStore.getState().restaurantId || getActiveRestaurantId();
}

function errorOf(data: unknown): string | undefined {
  if (data === null || typeof data !== 'object') return undefined;
  const error = (data as { error?: unknown }).error;
  return typeof error === 'string' && error !== '' ? error : undefined;
}

/** JSON text reaches the relay as the value it encodes; text that is not JSON stays text. */
function relayBody(body: unknown): unknown {
  if (typeof body !== 'string') return body ?? null;
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
}

function directBody(body: unknown): string | undefined {
  if (body === undefined || body === null) return undefined;
  return typeof body === 'string' ? body : JSON.stringify(body);
}

async function viaRelay(relay: NonNullable<Window['electronAPI']>['bot']['request'], path: string, options: BotRequestOptions, restaurantId: string) {
  const answer = await relay({
    path,
    method: (options.method ?? 'GET').toUpperCase(),
    body: relayBody(options.body),
    restaurantId,
  });
  if (!answer?.ok) throw new Error(errorOf(answer?.data) ?? `Bot request failed with status ${answer?.status}`);
  return answer.data;
}

async function direct(path: string, options: BotRequestOptions, restaurantId: string) {
  const { botServerUrl, botApiKey } = useAuthStore.getState();
  if (!botServerUrl) throw new Error('Bot server URL not configured. Settings mein set karo.');
  const headers: Record<string, string> = { 'x-restaurant-id': restaurantId };
  const key = (botApiKey ?? '').trim();
  if (key) headers['x-api-key'] = key;
  const response = await fetchWithTimeout(`${botServerUrl}${path}`, {
    method: options.method ?? 'GET',
    headers: { ...headers, ...(options.headers ?? {}) },
    body: directBody(options.body),
  });
  const data: unknown = await response.json().catch(() => null);
  if (!response.ok) throw new Error(errorOf(data) ?? `Bot server error: ${response.status}`);
  return data;
}

/** One request to the bot; answers its JSON value. */
export async function botRequest<T = BotAnswer>(path: string, options: BotRequestOptions = {}): Promise<T> {
  const restaurantId = restaurantIdSetting();
  if (!restaurantId) throw new Error('Restaurant ID not configured.');
  const relay = typeof window === 'undefined' ? undefined : window.electronAPI?.bot?.request;
  const data = typeof relay === 'function' ? await viaRelay(relay, path, options, restaurantId) : await direct(path, options, restaurantId);
  return data as T;
}

const post = <T = BotAnswer>(path: string, body?: unknown) =>
  botRequest<T>(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });

/** Campaign ids travel inside the path: encoded, so an id can never name another path. */
const campaignPath = (action: 'status' | 'cancel', campaignId: string) => `/campaign/${action}/${encodeURIComponent(campaignId)}`;

function readLastSend(): number {
  try {
    const value = Number.parseInt(localStorage.getItem(LAST_CAMPAIGN_SENT_KEY) ?? '', 10);
    return Number.isNaN(value) ? 0 : value;
  } catch {
    return 0;
  }
}

/**
 * Refuses a send within a minute of the last attempt (campaign or bill) and otherwise starts a new
 * window before the request, so a send that then fails still counts.
 */
function claimSendWindow(now: number): void {
  const elapsed = now - readLastSend();
  if (elapsed < CAMPAIGN_INTERVAL_MS) {
    const seconds = Math.ceil((CAMPAIGN_INTERVAL_MS - elapsed) / 1000);
    throw new Error(`WhatsApp campaign rate limit: Please wait ${seconds} seconds before sending another campaign.`);
  }
  localStorage.setItem(LAST_CAMPAIGN_SENT_KEY, String(now));
}

async function sendCampaign(
  campaignId: string,
  message: string,
  contacts: BotCampaignContact[],
  delayMs: number = DEFAULT_CAMPAIGN_DELAY_MS,
  image?: string | null,
): Promise<BotAnswer> {
  claimSendWindow(Date.now());
  // The text goes to people's phones: no control character from customer or dish text goes with
  // it; the message keeps its tabs and line breaks, a name stays on one line.
  const body: Record<string, unknown> = { campaign_id: campaignId, message: withoutControlCharacters(message, true) };
  if (image) body.image_url = image;
  body.contacts = contacts.map(({ phone, name }) => ({ phone, name: typeof name === 'string' ? withoutControlCharacters(name) : name }));
  body.delay_ms = delayMs;
  return post('/campaign/send', body);
}

async function cancelSession(): Promise<BotAnswer> {
  try {
    return await post('/session/cancel');
  } catch {
    return { success: false, message: 'Failed to notify bot cancel' };
  }
}

async function healthCheck(): Promise<unknown> {
  const { botServerUrl } = useAuthStore.getState();
  if (!botServerUrl) throw new Error('Bot server URL not configured.');
  const response = await fetchWithTimeout(`${botServerUrl}/health`);
  return response.json();
}

export const botService = {
  request: botRequest,
  checkStatus: () => botRequest<BotSessionStatus>('/session/status'),
  getQR: () => post<{ status?: string; qr?: string }>('/session/connect'),
  requestPairingCode: (phone: string) => post<{ code?: string }>('/session/pair', { phone }),
  disconnect: () => post<{ success?: boolean; message?: string }>('/session/disconnect'),
  cancelSession,
  sendCampaign,
  getCampaignProgress: (campaignId: string) => botRequest<BotCampaignProgress>(campaignPath('status', campaignId)),
  cancelCampaign: (campaignId: string) => post(campaignPath('cancel', campaignId)),
  healthCheck,
};

export default botService;
