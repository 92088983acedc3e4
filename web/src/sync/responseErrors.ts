// The error text both cloud clients give a failed answer: "<prefix>: <status>" followed by the
// service's own message when the body carries one, else the status text.
import type { FetchResponse } from '../shell/net/fetchWithTimeout';

export async function describeFailedResponse(prefix: string, response: FetchResponse): Promise<string> {
  let detail: unknown;
  try {
    const parsed: unknown = JSON.parse(await response.text());
    if (parsed !== null && typeof parsed === 'object') {
      const body = parsed as { message?: unknown; error?: unknown };
      detail = body.message || body.error;
    }
  } catch {
    // not JSON: fall back to the status text
  }
  if (detail) return `${prefix}: ${response.status} — ${String(detail)}`;
  return `${prefix}: ${response.status} ${response.statusText || 'Unknown error'}`;
}
