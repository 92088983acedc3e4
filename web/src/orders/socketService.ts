/*
 * The terminal's receive-only client of the cloud sync node's event stream ("/sse"): new online
 * orders, order and table updates from other terminals.
 *
 * Reads: web storage "auth.token" (the owner session token) and "auth.restaurant_id", else
 * "restaurant.id"; the auth store's `sessionExpired`, and every auth-store change as the cue to
 * connect or disconnect; the sync node base from `getWorkerBaseUrl`.
 * Gives: one EventSource on "<base>/sse?restaurantId=<id>&token=<token>" while the session is
 * usable, reconnecting with a jittered back-off; every message, parsed, to `handleMessage`; a
 * throttled `syncService.fastSyncOrders` after each (re)open as a safety net; `isConnected` for
 * the sync scheduler and the health screen.
 *
 * An event stream cannot send headers, so the token has to travel in the address: the address is
 * therefore never logged, only its base, and errors are redacted before they are logged.
 *
 * One instance per page, also kept on `window.__desktop_socketService__`: when this module is
 * loaded again, the instance stored there is destroyed and replaced.
 */
import { useAuthStore } from '../session/authStore';
import { redactSensitive } from '../telemetry/redact';
import { authStorage } from '../session/authStorage';
import { getWorkerBaseUrl } from '../shell/net/config';
import { syncService } from '../sync/syncService';
import { allocateSafeOrderNumber } from './streamOrderWrites';
import { handleStreamMessage } from './streamMessageHandler';
import { connectSyncParticipant } from '../sync/syncLinks';
import { suspectCloudLoss } from '../sync/cloudReachability';

const TAG = '[SocketService]';

// EventSource ready states (the constructor's statics are missing where there is no EventSource).
const CONNECTING = 0;
const OPEN = 1;

export const INITIAL_RECONNECT_DELAY_MS = 1_000;
export const MAX_RECONNECT_DELAY_MS = 30_000;
/** Every reconnect waits at least this long on top of the jitter. */
export const RECONNECT_FLOOR_MS = 500;
/** After a server "reconnect" the base is twice this: the wait lies between 0.5 and 1.5 s. */
const SERVER_RECONNECT_DELAY_MS = 500;
/** A stream still connecting after this long is given up. */
export const CONNECT_TIMEOUT_MS = 10_000;
/** The fast order pull runs at most once in this interval. */
export const FAST_SYNC_INTERVAL_MS = 30_000;

/** Screens that keep an eye on the order stream while shown. */
export type OrderStreamScreen =
  | 'order_taking_screen'
  | 'qr_and_mobile_orders_screen'
  | 'order_tracker_screen'
  | 'dining_tables_screen';

// Named events whose data is a message for `handleMessage`, besides the unnamed "message".
export const STREAM_MESSAGE_EVENTS = [
  'NEW_QR_ORDER', 'new_qr_order', 'new-qr-order',
  'NEW_ORDER', 'new_order', 'new-order',
  'ORDER_CREATED', 'order_created',
  'ORDER_PLACED', 'order_placed',
  'QR_ORDER', 'qr_order',
  'SYNC_UPDATE', 'sync_update',
  'table_status_update', 'TABLE_STATUS_UPDATE', 'table-status-changed',
  'ORDER_STATUS_UPDATE', 'order_status_update', 'order-status-changed',
  'ORDER_CANCELLED', 'BILL_SETTLED',
] as const;

export interface CloudSessionCheck {
  ok: boolean;
  restaurantId: string;
  token: string;
  /** Why the session is not usable; null when it is. */
  reason: 'No restaurantId configured' | 'Session expired' | 'No active cloud token' | null;
}

type Timer = ReturnType<typeof setTimeout>;

export interface SocketService {
  eventSource: EventSource | null;
  reconnectDelay: number;
  maxReconnectDelay: number;
  reconnectTimer: Timer | null;
  shouldReconnect: boolean;
  isConnecting: boolean;
  isInitialized: boolean;
  activeSubscribers: number;
  unsubscribeAuth: (() => void) | null;
  isRoutineQuotaRefresh: boolean;
  init(): void;
  subscribeToOrderStream(name?: OrderStreamScreen): void;
  unsubscribeFromOrderStream(name?: OrderStreamScreen): void;
  hasUsableCloudSession(): CloudSessionCheck;
  checkAndConnect(): void;
  connect(): Promise<void>;
  connectSSE(restaurantId: string, token: string): void;
  cleanupEventSource(): void;
  /** Duplicate suppression: message key to the time it was handled (ms). */
  processedMessageKeys: Map<string, number>;
  /** New-order alert suppression: order id to the time it was announced (ms). */
  alertedOrderTimes: Map<string, number>;
  /** A parsed stream message, written into the local database and announced. */
  handleMessage(message: unknown): Promise<void>;
  /** The day's next order number, else one derived from the seed. */
  allocateSafeOrderNumber(seed?: string): Promise<number>;
  send(payload: unknown): void;
  isConnected(): boolean;
  disconnect(): void;
  scheduleReconnect(): void;
  destroy(): void;
}

declare global {
  interface Window {
    __desktop_socketService__?: SocketService;
  }
}

function errorText(error: unknown): string {
  return redactSensitive(error instanceof Error ? `${error.name}: ${error.message}` : String(error));
}

function readStored(key: string): string {
  try {
    return authStorage.getString(key)?.trim() ?? '';
  } catch {
    return ''; // web storage blocked: no session to use
  }
}

/**
 * The fast order pull, at most once per 30 s: a request after the interval runs at once, one
 * inside it is deferred to the interval's end, and a further one while that waits is dropped.
 */
export const fastSyncThrottle = {
  lastRun: 0,
  pendingTimer: null as Timer | null,

  request(): void {
    const sinceLastRun = Date.now() - fastSyncThrottle.lastRun;
    if (sinceLastRun >= FAST_SYNC_INTERVAL_MS) {
      fastSyncThrottle.run();
      return;
    }
    if (fastSyncThrottle.pendingTimer !== null) return;
    fastSyncThrottle.pendingTimer = setTimeout(() => {
      fastSyncThrottle.pendingTimer = null;
      fastSyncThrottle.run();
    }, FAST_SYNC_INTERVAL_MS - sinceLastRun);
  },

  run(): void {
    if (fastSyncThrottle.pendingTimer !== null) {
      clearTimeout(fastSyncThrottle.pendingTimer);
      fastSyncThrottle.pendingTimer = null;
    }
    fastSyncThrottle.lastRun = Date.now();
    try {
      Promise.resolve(syncService.fastSyncOrders()).catch((error: unknown) =>
        console.warn(`${TAG} Fast order sync failed: ${errorText(error)}`),
      );
    } catch (error) {
      console.warn(`${TAG} Fast order sync failed: ${errorText(error)}`);
    }
  },
};

function createSocketService(): SocketService {
  let connectTimer: Timer | null = null;
  let detachHandlers: (() => void) | null = null;
  let authCheckQueued = false;

  const clearConnectTimer = () => {
    if (connectTimer !== null) clearTimeout(connectTimer);
    connectTimer = null;
  };

  const clearReconnectTimer = () => {
    if (service.reconnectTimer !== null) clearTimeout(service.reconnectTimer);
    service.reconnectTimer = null;
  };

  /** The stream is up: the back-off starts over. */
  const markOpen = () => {
    clearConnectTimer();
    service.isConnecting = false;
    service.reconnectDelay = INITIAL_RECONNECT_DELAY_MS;
    service.maxReconnectDelay = MAX_RECONNECT_DELAY_MS;
  };

  // The store announces a change before the sign-in has written its keys to web storage, which
  // is where the session is read: look once those writes are done.
  const onAuthChange = () => {
    if (authCheckQueued) return;
    authCheckQueued = true;
    queueMicrotask(() => {
      authCheckQueued = false;
      if (service.unsubscribeAuth !== null) service.checkAndConnect();
    });
  };

  const wire = (source: EventSource) => {
    const current = () => service.eventSource === source;

    const onOpen = () => {
      if (!current()) return;
      markOpen();
      console.log(`${TAG} Order stream open`);
      if (service.isRoutineQuotaRefresh) service.isRoutineQuotaRefresh = false;
      else fastSyncThrottle.request();
    };

    const onConnected = () => {
      if (!current()) return;
      markOpen();
    };

    const onServerReconnect = (event: Event) => {
      if (!current()) return;
      try {
        const data = (event as MessageEvent).data;
        const parsed: unknown = typeof data === 'string' ? JSON.parse(data) : data;
        if ((parsed as { reason?: unknown } | null)?.reason === 'quota_refresh') service.isRoutineQuotaRefresh = true;
      } catch {
        // a reconnect without a readable reason is an ordinary one
      }
      console.log(`${TAG} Server asked to reconnect${service.isRoutineQuotaRefresh ? ' (quota refresh)' : ''}`);
      service.isConnecting = false;
      service.reconnectDelay = SERVER_RECONNECT_DELAY_MS;
      service.cleanupEventSource();
      if (service.shouldReconnect) service.scheduleReconnect();
    };

    const onError = () => {
      if (!current()) return;
      clearConnectTimer();
      service.isConnecting = false;
      service.isRoutineQuotaRefresh = false;
      // The stream cannot tell a lost network from a refusal; a request to the cloud can.
      suspectCloudLoss();
      // While CONNECTING the browser retries by itself; a second attempt of ours would race it.
      if (source.readyState === CONNECTING) {
        console.warn(`${TAG} Order stream interrupted; the browser is retrying`);
        return;
      }
      console.warn(`${TAG} Order stream failed`);
      if (service.shouldReconnect) service.scheduleReconnect();
    };

    const onMessage = (event: Event) => {
      if (!current()) return;
      const { data } = event as MessageEvent;
      if (data === undefined || data === null || data === '') {
        console.debug(`${TAG} Ignored a "${event.type}" event without data`);
        return;
      }
      const dropped = (error: unknown) => console.warn(`${TAG} Dropped a "${event.type}" event: ${errorText(error)}`);
      try {
        Promise.resolve(service.handleMessage(typeof data === 'string' ? JSON.parse(data) : data)).catch(dropped);
      } catch (error) {
        dropped(error);
      }
    };

    const ignore = () => undefined; // "ping" keeps the connection alive, nothing more
    const listeners: Array<[string, (event: Event) => void]> = [
      ['open', onOpen],
      ['error', onError],
      ['connected', onConnected],
      ['reconnect', onServerReconnect],
      ['ping', ignore],
      ['message', onMessage],
      ...STREAM_MESSAGE_EVENTS.map((name): [string, (event: Event) => void] => [name, onMessage]),
    ];
    for (const [name, listener] of listeners) source.addEventListener(name, listener);
    detachHandlers = () => {
      for (const [name, listener] of listeners) source.removeEventListener(name, listener);
    };
  };

  const service: SocketService = {
    eventSource: null,
    reconnectDelay: INITIAL_RECONNECT_DELAY_MS,
    maxReconnectDelay: MAX_RECONNECT_DELAY_MS,
    reconnectTimer: null,
    shouldReconnect: true,
    isConnecting: false,
    isInitialized: false,
    activeSubscribers: 0,
    unsubscribeAuth: null,
    isRoutineQuotaRefresh: false,

    init() {
      if (service.unsubscribeAuth === null) service.unsubscribeAuth = useAuthStore.subscribe(onAuthChange);
      service.isInitialized = true;
      service.checkAndConnect();
    },

    subscribeToOrderStream(name = 'order_taking_screen') {
      service.activeSubscribers += 1;
      console.log(`${TAG} ${name} subscribed (${service.activeSubscribers} active)`);
      service.checkAndConnect();
    },

    unsubscribeFromOrderStream(name = 'order_taking_screen') {
      service.activeSubscribers = Math.max(0, service.activeSubscribers - 1);
      console.log(`${TAG} ${name} unsubscribed (${service.activeSubscribers} active)`);
    },

    hasUsableCloudSession() {
      const token = readStored('auth.token');
      const restaurantId = readStored('auth.restaurant_id') || readStored('restaurant.id');
      if (restaurantId === '') return { ok: false, restaurantId, token, reason: 'No restaurantId configured' };
      const expired = useAuthStore.getState().sessionExpired;
      if (expired) return { ok: false, restaurantId, token, reason: 'Session expired' };
      if (token === '' || token.startsWith('offline_')) return { ok: false, restaurantId, token, reason: 'No active cloud token' };
      return { ok: true, restaurantId, token, reason: null };
    },

    checkAndConnect() {
      const session = service.hasUsableCloudSession();
      if (!session.ok) {
        if (service.eventSource !== null || service.reconnectTimer !== null || service.isConnecting) {
          console.log(`${TAG} Closing the order stream: ${session.reason}`);
          service.disconnect();
        }
        return;
      }
      if (service.eventSource === null && !service.isConnecting) void service.connect();
    },

    async connect() {
      if (service.isConnecting || service.eventSource?.readyState === OPEN) return;
      clearReconnectTimer();
      service.isConnecting = true;
      service.shouldReconnect = true;
      const session = service.hasUsableCloudSession();
      if (!session.ok) {
        service.isConnecting = false;
        if (session.restaurantId !== '') {
          // A lost session must not reconnect in a loop: wait for the auth store to change.
          console.log(`${TAG} Not connecting: ${session.reason}`);
          service.shouldReconnect = false;
        } else {
          service.scheduleReconnect();
        }
        return;
      }
      service.cleanupEventSource();
      service.connectSSE(session.restaurantId, session.token);
    },

    connectSSE(restaurantId, token) {
      const base = getWorkerBaseUrl();
      if (!base) {
        console.warn(`${TAG} No sync node address; retrying later`);
        service.isConnecting = false;
        service.scheduleReconnect();
        return;
      }
      let source: EventSource;
      try {
        source = new EventSource(`${base}/sse?restaurantId=${encodeURIComponent(restaurantId)}&token=${encodeURIComponent(token)}`);
      } catch (error) {
        console.warn(`${TAG} Could not open the order stream at ${base}/sse: ${errorText(error)}`);
        service.isConnecting = false;
        service.scheduleReconnect();
        return;
      }
      service.eventSource = source;
      console.log(`${TAG} Connecting to ${base}/sse`);
      wire(source);
      connectTimer = setTimeout(() => {
        connectTimer = null;
        if (service.eventSource !== source || source.readyState !== CONNECTING) return;
        // Left in place: the reconnect closes it.
        console.warn(`${TAG} Order stream did not open within ${CONNECT_TIMEOUT_MS / 1000} s`);
        service.isConnecting = false;
        if (service.shouldReconnect) service.scheduleReconnect();
      }, CONNECT_TIMEOUT_MS);
    },

    cleanupEventSource() {
      clearConnectTimer();
      const source = service.eventSource;
      if (source === null) return;
      detachHandlers?.();
      detachHandlers = null;
      try {
        source.close();
      } catch {
        // already closed
      }
      service.eventSource = null;
    },

    processedMessageKeys: new Map(),
    alertedOrderTimes: new Map(),

    handleMessage(message) {
      return handleStreamMessage(
        {
          processedMessageKeys: service.processedMessageKeys,
          alertedOrderTimes: service.alertedOrderTimes,
          requestFastSync: () => fastSyncThrottle.request(),
        },
        message,
      );
    },

    allocateSafeOrderNumber(seed) {
      return allocateSafeOrderNumber(seed);
    },

    send(_payload) {
      console.warn(`${TAG} The order stream is receive-only; nothing was sent`);
    },

    isConnected() {
      return service.eventSource !== null && service.eventSource.readyState === OPEN;
    },

    disconnect() {
      service.shouldReconnect = false;
      service.isConnecting = false;
      clearReconnectTimer();
      service.cleanupEventSource();
    },

    scheduleReconnect() {
      clearReconnectTimer();
      if (!service.shouldReconnect || useAuthStore.getState().sessionExpired) return;
      const base = Math.min(service.reconnectDelay * 2, service.maxReconnectDelay);
      const wait = Math.floor(Math.random() * base) + RECONNECT_FLOOR_MS;
      service.reconnectDelay = base;
      console.log(`${TAG} Reconnecting in ${wait} ms`);
      service.reconnectTimer = setTimeout(() => {
        service.reconnectTimer = null;
        if (!service.shouldReconnect) return;
        service.cleanupEventSource();
        void service.connect();
      }, wait);
    },

    destroy() {
      service.isInitialized = false;
      service.disconnect();
      service.unsubscribeAuth?.();
      service.unsubscribeAuth = null;
    },
  };
  return service;
}

function installPageInstance(): SocketService {
  const service = createSocketService();
  if (typeof window === 'undefined') return service;
  const previous = window.__desktop_socketService__;
  if (previous) {
    try {
      previous.destroy();
    } catch {
      // an older instance that cannot stop cleanly is replaced all the same
    }
  }
  window.__desktop_socketService__ = service;
  return service;
}

export const socketService = installPageInstance();

connectSyncParticipant({
  isStreamConnected: () => socketService.isConnected(),
  subscribeToOrderStream: (screen) => socketService.subscribeToOrderStream(screen as OrderStreamScreen),
  unsubscribeFromOrderStream: (screen) => socketService.unsubscribeFromOrderStream(screen as OrderStreamScreen),
});

export default socketService;
