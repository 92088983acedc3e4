/*
 * The sync worker's checks on every request, shared by the route modules that speak for it:
 * a known bearer token, a JSON content type and the restaurant header; on pull and push also the
 * request signature, recomputed over the path without its query and the body exactly as it
 * arrived, and a timestamp within 120 s of the stand-in's own (possibly skewed) clock.
 */
import { createHash, createHmac } from 'node:crypto';

export const MAX_SIGNATURE_DRIFT_MS = 120_000;

/** The signature a client must send: lower-case hex HMAC-SHA-256, keyed with hex SHA-256(token). */
export function expectedSignature(token, timestamp, path, rawBody) {
  const key = createHash('sha256').update(token, 'utf8').digest('hex');
  return createHmac('sha256', key).update(`${timestamp}:${path}:${rawBody}`, 'utf8').digest('hex');
}

/** The bearer token of the request, or undefined. */
export function bearerToken(headers) {
  const match = /^Bearer (.+)$/.exec(String(headers.authorization ?? ''));
  return match ? match[1] : undefined;
}

const refuse = (status, message) => ({ status, body: { message } });

/** A refusal for an unknown token, else the token's session {token, restaurantId}. */
export function checkToken(ctx) {
  const token = bearerToken(ctx.headers);
  const session = token === undefined ? undefined : ctx.model.sync.tokens[token];
  if (session === undefined) return { refusal: refuse(401, 'Invalid token') };
  return { session: { token, restaurantId: session } };
}

/**
 * Checks a sync worker request; answers {refusal} or {session, restaurantId}. `signed` adds the
 * signature and clock checks of pull and push.
 */
export function checkWorkerRequest(ctx, { signed = false } = {}) {
  const checked = checkToken(ctx);
  if (checked.refusal) return checked;
  const { session } = checked;
  if (!String(ctx.headers['content-type'] ?? '').toLowerCase().startsWith('application/json')) {
    return { refusal: refuse(415, 'Content-Type must be application/json') };
  }
  const restaurantId = String(ctx.headers['x-restaurant-id'] ?? '').trim();
  if (restaurantId === '') return { refusal: refuse(400, 'Missing X-Restaurant-ID') };
  if (session.restaurantId && restaurantId !== session.restaurantId) {
    return { refusal: refuse(403, 'Restaurant not allowed for this session') };
  }
  if (signed) {
    const timestamp = String(ctx.headers['x-sync-timestamp'] ?? '');
    const signature = String(ctx.headers['x-sync-signature'] ?? '');
    if (!/^\d+$/.test(timestamp) || signature === '') return { refusal: refuse(401, 'Invalid signature') };
    if (Math.abs(Number(timestamp) - ctx.now()) > MAX_SIGNATURE_DRIFT_MS) {
      return { refusal: refuse(401, 'Signature expired: timestamp drift') };
    }
    if (signature !== expectedSignature(session.token, timestamp, ctx.path, ctx.rawBody)) {
      return { refusal: refuse(401, 'Invalid signature') };
    }
  }
  return { session, restaurantId };
}
