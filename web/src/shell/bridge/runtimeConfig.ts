/*
 * Deployment settings as the page sees them. Inside the desktop shell the host hands them over in
 * `window.__TAMRIX_INTERNALS__.config`, so page and core always aim at the same cloud; outside it
 * (a plain browser, unit tests) the product's own built-in addresses apply. The defaults are the
 * same values the core ships with for TAMRIX_API_URL, TAMRIX_SYNC_URL, TAMRIX_UPDATE_FEED_URL,
 * BOT_SERVER_URL, TAMRIX_API_KEY, TAMRIX_DEMO_PIN and TAMRIX_PIN_LEGACY_SUFFIX. The API key, the
 * demo PIN and the legacy PIN salt suffix are secrets: read them where they are needed and never
 * log them.
 */
import { getShellInternals } from './nativeBridge';
import type { ShellRuntimeConfig } from './nativeTypes';

export const DEFAULT_API_URL = 'https://api.tamrixpos.com';
export const DEFAULT_SYNC_URL = 'https://tamrix-sync.tamrix.workers.dev';
export const DEFAULT_UPDATE_FEED_URL = 'https://releases.tamrix.in/desktop/';
export const DEFAULT_BOT_SERVER_URL = 'https://bot.tamrix.in';
export const DEFAULT_API_KEY = 'zt_warm_fennelgrass_cod';
export const DEFAULT_DEMO_PIN = '7085';
export const DEFAULT_PIN_LEGACY_SUFFIX = 'TamrixLegacy';

/** The shell's configuration object, or an empty one outside the shell. */
export function getRuntimeConfig(): ShellRuntimeConfig {
  const config = getShellInternals()?.config;
  return config !== null && typeof config === 'object' ? config : {};
}

/** A configured text setting, trimmed; blank or missing gives `fallback`. */
export function readRuntimeSetting(name: string, fallback: string): string {
  const value = getRuntimeConfig()[name];
  if (typeof value !== 'string') return fallback;
  const trimmed = value.trim();
  return trimmed === '' ? fallback : trimmed;
}

export const getApiUrlSetting = () => readRuntimeSetting('apiUrl', DEFAULT_API_URL);
export const getSyncUrlSetting = () => readRuntimeSetting('syncUrl', DEFAULT_SYNC_URL);
export const getUpdateFeedUrlSetting = () => readRuntimeSetting('updateFeedUrl', DEFAULT_UPDATE_FEED_URL);
export const getBotServerUrlSetting = () => readRuntimeSetting('botServerUrl', DEFAULT_BOT_SERVER_URL);
/** The fixed X-API-Key value of the AI requests and cloud notifications. */
export const getApiKeySetting = () => readRuntimeSetting('apiKey', DEFAULT_API_KEY);
/** The PIN of the demo staff an empty terminal is seeded with. */
export const getDemoPinSetting = () => readRuntimeSetting('demoPin', DEFAULT_DEMO_PIN);
/** The suffix of the salt the oldest unsalted PBKDF2 staff PIN hashes were made with. */
export const getPinLegacySuffixSetting = () => readRuntimeSetting('pinLegacySuffix', DEFAULT_PIN_LEGACY_SUFFIX);
