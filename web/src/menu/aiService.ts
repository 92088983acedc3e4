/*
 * Client of the cloud's AI endpoints on the sync node (`getWorkerBaseUrl`): the advisor chat, the
 * invoice scan and the menu-card scan, plus campaign texts written through the chat. Reads the
 * sign-in token ("auth.token"), the restaurant ("restaurant.id", else the auth store), the
 * restaurant's own AI key ("auth.gemini_key") and the fixed API key of the deployment settings,
 * which goes out only in its header and is never logged. Every failure rejects with a message;
 * nothing is retried here.
 */
import { useAuthStore } from '../session/authStore';
import { getApiKeySetting } from '../shell/bridge/runtimeConfig';
import { authStorage } from '../session/authStorage';
import { getWorkerBaseUrl } from '../shell/net/config';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import type { PriceVariant } from './menuRecords';

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface ChatOptions {
  temperature?: number;
  max_tokens?: number;
  model?: string;
}

/** One line read off a supplier invoice; the scanner reads name, quantity, unit, cost and category. */
export interface InvoiceEntry {
  name: string;
  quantity?: number;
  unit?: string;
  cost?: number;
  category?: string;
  [field: string]: unknown;
}

export interface ScannedMenuItem {
  name: string;
  price: number;
  isVeg: boolean;
  description?: string;
  priceVariants?: PriceVariant[];
}

export interface ScannedCategory {
  name: string;
  items: ScannedMenuItem[];
}

export type CampaignSegment = 'VIP' | 'LAPSED' | string;

const CHAT_TIMEOUT_MS = 45000;
const INVOICE_TIMEOUT_MS = 60000;
const MENU_SCAN_TIMEOUT_MS = 90000;

interface AiAnswer {
  success?: unknown;
  error?: unknown;
  [field: string]: unknown;
}

interface AiRequest {
  path: string;
  body: unknown;
  timeoutMs: number;
  /** Start of the message for a failed status, e.g. "AI Chat Request Failed". */
  statusFailure: string;
  /** The message when the answer says it failed without saying why. */
  answerFailure: string;
}

function requestHeaders(): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-API-Key': getApiKeySetting() };
  const token = authStorage.getString('auth.token');
  if (token) headers.Authorization = `Bearer ${token}`;
  const { restaurantId } = useAuthStore.getState();
  const restaurant = authStorage.getString('restaurant.id') ?? restaurantId;
  if (restaurant) headers['X-Restaurant-ID'] = restaurant;
  return headers;
}

async function askAi({ path, body, timeoutMs, statusFailure, answerFailure }: AiRequest): Promise<AiAnswer> {
  const response = await fetchWithTimeout(
    `${getWorkerBaseUrl()}${path}`,
    { method: 'POST', headers: requestHeaders(), body: JSON.stringify(body) },
    timeoutMs,
  );
  if (!response.ok) throw new Error(`${statusFailure} (${response.status}): ${await response.text()}`);
  const answer = (await response.json()) as AiAnswer | null;
  if (answer === null || typeof answer !== 'object' || answer.success !== true) {
    const error = answer !== null && typeof answer === 'object' ? answer.error : undefined;
    throw new Error(typeof error === 'string' && error !== '' ? error : answerFailure);
  }
  return answer;
}

/** Names of the restaurant's categories, so the scan files dishes under them; a failed read gives none. */
async function knownCategoryNames(): Promise<string[]> {
  try {
    const { categoriesCollection } = await import('../shell/bridge/dbBridge');
    const rows = await categoriesCollection.query().fetch();
    return rows.map((row) => (typeof row.name === 'string' ? row.name : '')).filter((name) => name.trim() !== '');
  } catch (error) {
    console.warn('[AiService] Could not pre-fetch existing categories for scanner:', error);
    return [];
  }
}

const CAMPAIGN_TARGETS = new Map<string, string>([
  ['VIP', 'Loyal guests (VIP) offering free sweet/dessert'],
  ['LAPSED', 'Lapsed clients who did not visit for 30 days offering 15% discount'],
]);
const CAMPAIGN_TARGET_ALL = 'All database customers offering 10% discount';

export const aiService = {
  /** A chat completion; answers the reply text, or the empty text when there is none. */
  async chat(messages: ChatMessage[], options: ChatOptions = {}): Promise<string> {
    const body: Record<string, unknown> = {
      messages,
      temperature: options.temperature ?? 0.35,
      max_tokens: options.max_tokens ?? 1024,
    };
    if (options.model) body.model = options.model;
    const answer = await askAi({
      path: '/api/ai/chat',
      body,
      timeoutMs: CHAT_TIMEOUT_MS,
      statusFailure: 'AI Chat Request Failed',
      answerFailure: 'Cloudflare AI chat generation failed',
    });
    return typeof answer.reply === 'string' ? answer.reply : '';
  },

  /** The invoice's line items whose name has at least two characters; the image goes as given. */
  async scanInvoice(image: string): Promise<InvoiceEntry[]> {
    const answer = await askAi({
      path: '/api/ai/invoice-scan',
      body: { base64Image: image },
      timeoutMs: INVOICE_TIMEOUT_MS,
      statusFailure: 'Invoice Scan Request Failed',
      answerFailure: 'Invoice scanning failed',
    });
    if (!Array.isArray(answer.items)) return [];
    return (answer.items as unknown[]).filter(
      (entry): entry is InvoiceEntry =>
        entry !== null && typeof entry === 'object' && typeof (entry as InvoiceEntry).name === 'string' &&
        (entry as InvoiceEntry).name.trim().length >= 2,
    );
  },

  /** The menu card's categories and dishes; without names given, the local category names go along. */
  async scanMenuPhoto(image: string, existingCategories?: string[]): Promise<ScannedCategory[]> {
    const names = existingCategories && existingCategories.length > 0 ? existingCategories : await knownCategoryNames();
    const body: Record<string, unknown> = { base64Image: image, existingCategories: names };
    const aiKey = authStorage.getString('auth.gemini_key');
    if (aiKey) body.geminiApiKey = aiKey;
    const answer = await askAi({
      path: '/api/ai/menu-scan',
      body,
      timeoutMs: MENU_SCAN_TIMEOUT_MS,
      statusFailure: 'Menu Scan Request Failed',
      answerFailure: 'Menu scanning failed',
    });
    return Array.isArray(answer.categories) ? (answer.categories as ScannedCategory[]) : [];
  },

  /** A short Hinglish promotional text for a customer group ("VIP", "LAPSED", else everyone). */
  async generateCampaignMessage(segment: CampaignSegment): Promise<string> {
    const target = CAMPAIGN_TARGETS.get(segment) ?? CAMPAIGN_TARGET_ALL;
    const reply = await aiService.chat(
      [
        {
          role: 'system',
          content: 'You are an expert restaurant marketing copywriter. Return ONLY the final short promo message.',
        },
        {
          role: 'user',
          content:
            'Write a friendly Hinglish (Hindi written in English letters) restaurant marketing text for a WhatsApp promo. Use emojis, keep it under 180 characters, and focus on target group: ' +
            target +
            '. Return only the Hinglish text itself without quotation marks or explanations.',
        },
      ],
      { temperature: 0.5, max_tokens: 150 },
    );
    return reply.replace(/^["']/, '').replace(/["']$/, '').trim();
  },
};

export default aiService;
