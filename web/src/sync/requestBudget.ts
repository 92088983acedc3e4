/*
 * The daily count of the page's pulls and pushes against the sync node's quota. Reads and writes
 * the UTC-day record "sync.requestBudget"; reads "sync.nodeBudgetRemaining", the node's own
 * figure recorded from its answers by `fetchWithTimeout`, which replaces the local count when
 * present. Gives the remaining requests, whether a pull may go, and whether to slow down.
 */
import { NODE_BUDGET_KEY } from '../shell/net/fetchWithTimeout';

export const REQUEST_BUDGET_KEY = 'sync.requestBudget';
export const DAILY_LIMIT = 100000;
// Pulls are refused at this many remaining requests or fewer; pushes still go.
export const PULL_RESERVE = 500;
export const THROTTLE_BELOW = 10000;

export interface RequestBudgetState {
  date: string;
  pullCount: number;
  pushCount: number;
  lastReset: number;
}

export interface RequestBudgetStats {
  pulls: number;
  pushes: number;
  total: number;
  nodeRemaining: number;
  limit: number;
  percentage: number;
}

function utcToday(): string {
  return new Date().toISOString().slice(0, 10);
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

function readStored(): RequestBudgetState | null {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(REQUEST_BUDGET_KEY) ?? 'null');
    if (parsed === null || typeof parsed !== 'object') return null;
    const record = parsed as Partial<RequestBudgetState>;
    if (typeof record.date !== 'string' || !isCount(record.pullCount) || !isCount(record.pushCount)) return null;
    return { date: record.date, pullCount: record.pullCount, pushCount: record.pushCount, lastReset: Number(record.lastReset) || 0 };
  } catch {
    return null;
  }
}

function store(state: RequestBudgetState): void {
  try {
    localStorage.setItem(REQUEST_BUDGET_KEY, JSON.stringify(state));
  } catch {
    // full or blocked storage: the count restarts, which only makes the budget more generous
  }
}

function nodeRemaining(): number | null {
  try {
    const stored = localStorage.getItem(NODE_BUDGET_KEY);
    if (stored === null) return null;
    const value = Number.parseInt(stored, 10);
    return Number.isNaN(value) ? null : value;
  } catch {
    return null;
  }
}

export const requestBudget = {
  /** Today's record; a missing, unreadable or older one is replaced by a fresh record. */
  getState(): RequestBudgetState {
    const today = utcToday();
    const stored = readStored();
    if (stored && stored.date === today) return stored;
    const fresh = { date: today, pullCount: 0, pushCount: 0, lastReset: Date.now() };
    store(fresh);
    return fresh;
  },

  remaining(): number {
    const node = nodeRemaining();
    if (node !== null) return Math.max(0, node);
    const state = requestBudget.getState();
    return Math.max(0, DAILY_LIMIT - state.pullCount - state.pushCount);
  },

  /** Counts one pull and answers true, or answers false when the quota is nearly spent. */
  consumePull(): boolean {
    const left = requestBudget.remaining();
    if (left <= PULL_RESERVE) {
      console.warn(`[Budget] Server node quota exhausted (${left} remaining). Skipping non-critical pull.`);
      return false;
    }
    const state = requestBudget.getState();
    store({ ...state, pullCount: state.pullCount + 1 });
    return true;
  },

  recordPush(): void {
    const state = requestBudget.getState();
    store({ ...state, pushCount: state.pushCount + 1 });
  },

  shouldThrottle(): boolean {
    return requestBudget.remaining() < THROTTLE_BELOW;
  },

  getStats(): RequestBudgetStats {
    const state = requestBudget.getState();
    const left = requestBudget.remaining();
    return {
      pulls: state.pullCount,
      pushes: state.pushCount,
      total: state.pullCount + state.pushCount,
      nodeRemaining: left,
      limit: DAILY_LIMIT,
      // A node may grant more than our local limit; that is 0 % used, not a negative share.
      percentage: Math.max(0, Math.min(100, Math.round(((DAILY_LIMIT - left) / DAILY_LIMIT) * 100))),
    };
  },
};

export default requestBudget;
