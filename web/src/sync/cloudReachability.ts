/*
 * Whether the cloud service can be reached, judged from the page's own requests to it. The
 * browser's online flag turns false only when this machine has no network at all; when just the
 * internet or the cloud is gone, the requests fail at the network level instead (refused, reset,
 * timed out: no HTTP answer). The cloud counts as unreachable once its requests have failed that
 * way for `UNREACHABLE_AFTER_MS` (15 seconds) with no answer in between, and as reachable again on
 * the first answer, whatever its status: an HTTP error is the cloud answering.
 *
 * While requests fail, a light probe (a GET of the sync node's base, without the session token)
 * runs every `PROBE_INTERVAL_MS`, so an idle terminal reaches its verdict in time and notices the
 * cloud's return, though the sync itself rests while offline. A hint that the cloud may be gone
 * (the event stream dropped) starts the probe at once.
 *
 * Reads: the outcome of every request that `fetchWithTimeout` sends to a cloud base
 * (`isTrustedCloudBase`), from `startCloudWatch` until `stopCloudWatch`. Gives: `isCloudReachable`
 * and a call of the watcher's listener on every change.
 */
import { getWorkerBaseUrl, isTrustedCloudBase } from '../shell/net/config';
import { fetchWithTimeout, onRequestOutcome, type RequestOutcome } from '../shell/net/fetchWithTimeout';

export const UNREACHABLE_AFTER_MS = 15_000;
export const PROBE_INTERVAL_MS = 5_000;
/** A probe that gets no answer in this time counts as unanswered. */
export const PROBE_TIMEOUT_MS = 5_000;

type Listener = (reachable: boolean) => void;

let reachable = true;
/** When the current run of unanswered requests began; null while the cloud answers. */
let failingSince: number | null = null;
let probeTimer: ReturnType<typeof setTimeout> | null = null;
let probing = false;
let listener: Listener | null = null;
let stopObserving: (() => void) | null = null;
/** Counts the watches, so that a probe still out when its watch ended leaves the next one alone. */
let watch = 0;

export function isCloudReachable(): boolean {
  return reachable;
}

function becomes(next: boolean): void {
  if (reachable === next) return;
  reachable = next;
  console.log(next ? '[CloudReachability] The cloud answers again.' : `[CloudReachability] No answer from the cloud for ${UNREACHABLE_AFTER_MS / 1000} s: treating it as unreachable.`);
  listener?.(next);
}

function cancelProbe(): void {
  if (probeTimer) clearTimeout(probeTimer);
  probeTimer = null;
}

async function probe(): Promise<void> {
  probeTimer = null;
  if (probing || stopObserving === null) return;
  const ownWatch = watch;
  probing = true;
  try {
    // The outcome reaches `noteOutcome` like that of any other cloud request.
    await fetchWithTimeout(`${getWorkerBaseUrl()}/`, { method: 'GET' }, PROBE_TIMEOUT_MS);
  } catch {
    // unanswered: already noted
  }
  if (ownWatch !== watch) return;
  probing = false;
  if (failingSince !== null || !reachable) scheduleProbe(PROBE_INTERVAL_MS);
}

function scheduleProbe(delayMs: number): void {
  if (probeTimer || probing || stopObserving === null) return;
  probeTimer = setTimeout(() => void probe(), delayMs);
}

function noteOutcome(url: string, outcome: RequestOutcome): void {
  if (!isTrustedCloudBase(url)) return;
  if (outcome === 'answered') {
    failingSince = null;
    cancelProbe();
    becomes(true);
    return;
  }
  const now = Date.now();
  if (failingSince === null) failingSince = now;
  if (now - failingSince >= UNREACHABLE_AFTER_MS) becomes(false);
  scheduleProbe(PROBE_INTERVAL_MS);
}

/** Something suggests the cloud is gone: ask it now, unless probes are already running. */
export function suspectCloudLoss(): void {
  scheduleProbe(0);
}

/** Begins judging from the cloud requests; `onChange` hears every change of the verdict. */
export function startCloudWatch(onChange: Listener): void {
  listener = onChange;
  stopObserving ??= onRequestOutcome(noteOutcome);
}

/** Stops judging and forgets the verdict: the cloud counts as reachable until shown otherwise. */
export function stopCloudWatch(): void {
  stopObserving?.();
  stopObserving = null;
  listener = null;
  watch += 1;
  probing = false;
  cancelProbe();
  failingSince = null;
  reachable = true;
}
