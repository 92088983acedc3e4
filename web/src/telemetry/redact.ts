/*
 * Scrubs card numbers, tokens, secrets and PINs out of texts before they are written to the
 * telemetry outbox, the native log or a diagnostics file: error messages and stacks often carry
 * request bodies and headers.
 */

const SECRET_NAMES = ['password', 'passwd', 'pwd', 'secret', 'accessToken', 'refreshToken', 'authToken', 'apiKey', 'bot_api_key'];
const PIN_NAMES = ['pin', 'mpin', 'security_pin', 'upi_pin'];

const CARD_PATTERN = /\b(?:\d[ -]*?){13,19}\b/g;
const BEARER_PATTERN = /Bearer\s+[A-Za-z0-9\-_.~+/]+=*/gi;
const JWT_PATTERN = /\beyJ[A-Za-z0-9\-_]+\.[A-Za-z0-9\-_]+\.[A-Za-z0-9\-_]+\b/g;
// No word boundary in front: a longer name ending in one of these (client_secret) counts too.
const SECRET_PATTERN = new RegExp(`(["']?(?:${SECRET_NAMES.join('|')})["']?\\s*[:=]\\s*["']?)([^"',\\s}]+)(["']?)`, 'gi');
// A token in a query string or form ("?token=", "&auth_token="): an event-stream address has to
// carry the session token there. Values already redacted above (a Bearer token too) stay as they are.
const TOKEN_PARAM_PATTERN = /(token=)(?!\[REDACTED_|Bearer\s)([^&\s"',;}#]+)/gi;
const PIN_PATTERN = new RegExp(`(["']?(?:${PIN_NAMES.join('|')})["']?\\s*[:=]\\s*["']?)(\\d{4,8})(["']?)`, 'gi');

const SECRET_KEYS = new Set(SECRET_NAMES.map((name) => name.toLowerCase()));
const PIN_KEYS = new Set(PIN_NAMES.map((name) => name.toLowerCase()));

export function redactSensitive(value: string): string;
export function redactSensitive<T>(value: T): T;
export function redactSensitive(value: unknown): unknown {
  if (typeof value !== 'string' || value === '') return value;
  return value
    .replace(CARD_PATTERN, '[REDACTED_CARD]')
    .replace(BEARER_PATTERN, 'Bearer [REDACTED_TOKEN]')
    .replace(JWT_PATTERN, '[REDACTED_JWT]')
    .replace(SECRET_PATTERN, '$1[REDACTED_SECRET]$3')
    .replace(TOKEN_PARAM_PATTERN, '$1[REDACTED_TOKEN]')
    .replace(PIN_PATTERN, '$1[REDACTED_PIN]$3');
}

function redactValue(value: unknown, seen: WeakSet<object>): unknown {
  if (typeof value === 'string') return redactSensitive(value);
  if (value === null || typeof value !== 'object') return value;
  // Metadata may reference itself (a component, a DOM node); never recurse for ever.
  if (seen.has(value)) return '[Circular]';
  seen.add(value);
  try {
    if (Array.isArray(value)) return value.map((item) => redactValue(item, seen));
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      const name = key.toLowerCase();
      const scalar = typeof item === 'string' || typeof item === 'number';
      if (scalar && SECRET_KEYS.has(name)) copy[key] = '[REDACTED_SECRET]';
      else if (scalar && PIN_KEYS.has(name)) copy[key] = '[REDACTED_PIN]';
      else copy[key] = redactValue(item, seen);
    }
    return copy;
  } finally {
    seen.delete(value);
  }
}

/** A redacted copy: texts redacted, secret- and PIN-named fields replaced whole. */
export function redactDeep<T>(value: T): T {
  return redactValue(value, new WeakSet()) as T;
}
