/*
 * The two cloud base addresses: the account API (`BASE_URL`) and the primary sync worker
 * (`D1_WORKER_URL`). Both come from the deployment settings, read once when the module loads;
 * trailing slashes are dropped so that "base + path" never doubles the slash.
 */
import { getApiUrlSetting, getSyncUrlSetting } from '../bridge/runtimeConfig';

function normaliseBase(value: string): string {
  return value.trim().replace(/\/+$/, '');
}

export const BASE_URL: string = normaliseBase(getApiUrlSetting());
export const D1_WORKER_URL: string = normaliseBase(getSyncUrlSetting());

export const ASSIGNED_NODE_KEY = 'auth.assigned_node_url';
export const ASSIGNED_NODE_KEY_CAMEL = 'auth.assignedNodeUrl';

// An assignment naming one of these is a leftover from development, never a real node.
const IGNORED_NODE_MARKERS = ['localhost', '127.0.0.1', 'worker-api'];

export function getSaasBaseUrl(): string {
  return BASE_URL;
}

function readAssignedNode(): string | null {
  try {
    for (const key of [ASSIGNED_NODE_KEY, ASSIGNED_NODE_KEY_CAMEL]) {
      const value = localStorage.getItem(key);
      if (value !== null && value.trim() !== '') return value;
    }
  } catch {
    // unreadable storage: the primary node serves
  }
  return null;
}

/** An https address that does not point at this machine. */
function isRemoteHttpsUrl(value: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(value);
  } catch {
    return false;
  }
  const host = parsed.hostname.toLowerCase().replace(/^\[|\]$/g, '');
  const loopback = host === 'localhost' || host.endsWith('.localhost') || host === '::1' || host === '0.0.0.0' || /^127\./.test(host);
  return parsed.protocol === 'https:' && !loopback;
}

/**
 * The sync node the cloud assigned to this restaurant, else the primary sync worker. The owner's
 * token goes wherever this points, so an assignment is used only over https; only the configured
 * primary may be a loopback or plain-http address.
 */
export function getWorkerBaseUrl(): string {
  const stored = readAssignedNode();
  if (stored === null) return D1_WORKER_URL;
  const node = stored.trim().replace(/\/+$/, '');
  if (node === '' || IGNORED_NODE_MARKERS.some((marker) => node.includes(marker))) return D1_WORKER_URL;
  if (!isRemoteHttpsUrl(node)) return D1_WORKER_URL;
  return node;
}

// Hosts of the product's own cloud (account API, maker's services, the sync workers' account).
const CLOUD_DOMAINS = ['tamrixpos.com', 'tamrix.in', 'tamrix.workers.dev'];

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

/**
 * Whether a base address may receive the owner's bearer token: one of the two configured
 * origins, or an https address on the product's own cloud domains.
 */
export function isTrustedCloudBase(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.origin === originOf(BASE_URL) || parsed.origin === originOf(D1_WORKER_URL)) return true;
  if (parsed.protocol !== 'https:') return false;
  const host = parsed.hostname.toLowerCase();
  return CLOUD_DOMAINS.some((domain) => host === domain || host.endsWith(`.${domain}`));
}

/** The customer ordering site (self-ordering menus and feedback pages) that table standees link to. */
export const CUSTOMER_ORDERING_URL = 'https://order.tamrixpos.com';
