/*
 * The persistent queue of KOTs and bills that failed to print and wait for the printer.
 *
 * Reads and writes web storage: "tamrix.print_queue" (the jobs), "tamrix.print_queue_dead" (the
 * last 100 dropped jobs, kept for inspection only) and "tamrix.print_queue_paused". Prints through
 * `printer_print` with the auth store's logo; a printed job leaves the same marks on the order
 * records as a direct print (printMarks). Shows its own toasts; listeners hear the job count.
 *
 * A job is retried on a rising schedule and dead-lettered after its tenth automatic failure. A
 * manual "Print Now" never dead-letters; a job under one attempt (manual or automatic) is not
 * attempted a second time at once: a pass skips it and "Print Now" waits for its outcome.
 *
 * Every page (tab) of the program has its own copy of this service over the one shared storage.
 * Only one page drains the queue: the holder of the "tamrix.print_queue.drain" Web Lock, which
 * passes to another page when it closes. The others follow the stored queue through storage
 * events (so their counts and lists show it) and read it afresh before every change they make.
 * A "Print Now" from any page runs under a second lock and only if the job is still stored as
 * it was, so a job is never sent by two pages at once.
 */
import { useAuthStore } from '../session/authStore';
import { toast } from '../shell/kit/toastStore';
import type { DesktopPrinterConfig } from '../shell/bridge/nativeTypes';
import type { KotSnapshot } from './printMarks';
import { registerSignOutReset } from '../session/sessionLinks';

export type PrintJobType = 'KOT' | 'BILL';

export interface PrintJob {
  id: string;
  printerConfig: DesktopPrinterConfig;
  content: string;
  attempts: number;
  createdAt: number;
  orderId?: string;
  orderNumber?: string;
  tableName?: string;
  jobType: PrintJobType;
  lastError?: string;
  kotSnapshot?: KotSnapshot;
  lastAttemptAt?: number;
}

export interface DeadLetter extends PrintJob {
  failedAt: number;
  reason: string;
}

type QueueListener = (pendingCount: number) => void;

export const QUEUE_KEY = 'tamrix.print_queue';
export const DEAD_LETTER_KEY = 'tamrix.print_queue_dead';
export const PAUSED_KEY = 'tamrix.print_queue_paused';

const MAX_JOBS = 50;
const MAX_DEAD_LETTERS = 100;
const MAX_AUTOMATIC_ATTEMPTS = 10;
const DOUBLE_TAP_WINDOW_MS = 2500;
const PRUNE_AGE_MS = 86_400_000;
const FIRST_PASS_DELAY_MS = 1000;
const MIN_PASS_DELAY_MS = 100;
const MAX_PASS_DELAY_MS = 10_000;
const RETRY_DELAYS_MS = [500, 1500, 3000, 5000];
const DRAIN_LOCK = 'tamrix.print_queue.drain';
const ATTEMPT_LOCK = 'tamrix.print_queue.attempt';

/** The page's Web Locks, when it has them (a page served off a secure origin has none). */
function webLocks(): LockManager | null {
  const locks = typeof navigator !== 'undefined' ? navigator.locks : undefined;
  return locks && typeof locks.request === 'function' ? locks : null;
}

/** How long a job waits after its latest failure (or its queueing) before the next try. */
export const retryDelay = (attempts: number) => RETRY_DELAYS_MS[attempts] ?? 10_000;

/** The double-tap key: order, type, length and a 32-bit djb2-xor hash of the UTF-16 code units. */
export function computeContentHash(content: string, orderId?: string | null, jobType?: string | null): string {
  let hash = 5381;
  for (let i = 0; i < content.length; i++) {
    hash = (Math.imul(hash, 33) ^ content.charCodeAt(i)) >>> 0;
  }
  return `${orderId || 'no_order'}_${jobType || 'OTHER'}_${content.length}_${hash.toString(16)}`;
}

/** One attempt's outcome; `answer` is what `printer_print` gave when it answered. */
type Attempt = { ok: true } | { ok: false; answer?: unknown; rejection?: unknown };

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

function newJobId(): string {
  return crypto.randomUUID();
}

export class PrintQueueService {
  private jobs: PrintJob[] = [];
  private paused = false;
  private passRunning = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<QueueListener>();
  private lastEnqueue: { key: string; at: number } | null = null;
  // Attempts under way, by job id, so that one job is never sent twice at the same moment.
  private readonly inFlight = new Map<string, Promise<boolean>>();
  private started = false;
  private repairedOnLoad = false;
  // Whether this page drains the queue; without Web Locks the page is alone and always drains.
  private drainer = false;

  /** Reads the stored queue, drops day-old jobs and plans the first pass; runs once. */
  start(): void {
    if (this.started) return;
    this.started = true;
    this.paused = localStorage.getItem(PAUSED_KEY) === 'true';
    this.jobs = this.readStoredJobs();
    const cutoff = Date.now() - PRUNE_AGE_MS;
    const kept = this.jobs.filter((job) => !(job.createdAt <= cutoff));
    if (kept.length < this.jobs.length || this.repairedOnLoad) {
      for (const job of this.jobs) {
        if (job.createdAt <= cutoff) this.addDeadLetter(job, 'Pruned on app boot (older than 24 hours)');
      }
      this.jobs = kept;
      this.save();
    }
    if (typeof window !== 'undefined') window.addEventListener('storage', this.onStorage);
    const locks = webLocks();
    if (!locks) {
      this.drainer = true;
      if (!this.paused && this.jobs.length > 0) this.planPass(FIRST_PASS_DELAY_MS);
      return;
    }
    // Held until the page closes; the next waiting page then takes over the draining.
    void locks
      .request(DRAIN_LOCK, () => {
        this.drainer = true;
        this.reload();
        if (!this.paused && this.jobs.length > 0) this.planPass(FIRST_PASS_DELAY_MS);
        return new Promise<never>(() => undefined);
      })
      .catch((error: unknown) => console.error('[PrintQueue] Could not take the drain lock:', error));
  }

  /** Whether this page is the one that drains the queue. */
  isDrainer(): boolean {
    return this.drainer;
  }

  /** Another page changed the stored queue or the paused flag: follow it. */
  private readonly onStorage = (event: StorageEvent): void => {
    if (event.key !== null && event.key !== QUEUE_KEY && event.key !== PAUSED_KEY) return;
    this.reload();
    this.notify();
    if (!this.paused && this.jobs.length > 0) this.planPass(0);
    else if (this.paused) this.cancelPass();
  };

  /** Takes the stored queue and paused flag as the truth, before a change or after another page's. */
  private reload(): void {
    this.paused = localStorage.getItem(PAUSED_KEY) === 'true';
    this.jobs = this.readStoredJobs();
  }

  enqueue(
    printerConfig: DesktopPrinterConfig,
    content: string,
    orderId?: string,
    jobType: PrintJobType = 'KOT',
    lastError?: string,
    kotSnapshot?: KotSnapshot,
    orderNumber?: string | number,
    tableName?: string,
  ): string | null {
    const now = Date.now();
    const key = computeContentHash(content, orderId, jobType);
    if (this.lastEnqueue && this.lastEnqueue.key === key && now - this.lastEnqueue.at < DOUBLE_TAP_WINDOW_MS) {
      console.warn(`[PrintQueue] Ignored a repeated ${jobType} within ${DOUBLE_TAP_WINDOW_MS} ms (double tap).`);
      return null;
    }
    this.lastEnqueue = { key, at: now };
    this.reload();
    const numberText = orderNumber !== undefined && orderNumber !== null ? String(orderNumber) : undefined;

    if (orderId) {
      const index = this.jobs.findIndex((job) => job.orderId === orderId && job.jobType === jobType);
      if (index >= 0) {
        const old = this.jobs[index];
        const replaced: PrintJob = {
          ...old,
          printerConfig,
          content,
          lastError,
          kotSnapshot: kotSnapshot ?? old.kotSnapshot,
          orderNumber: numberText ?? old.orderNumber,
          tableName: tableName ?? old.tableName,
          attempts: 0,
          lastAttemptAt: undefined,
          createdAt: now,
        };
        this.jobs = this.jobs.map((job, i) => (i === index ? replaced : job));
        this.save();
        if (!this.paused) this.planPass(0);
        toast.warning(`Printer offline. ${jobType} updated in print queue (no duplicates).`, 'Queued');
        return old.id;
      }
    }

    if (this.jobs.length >= MAX_JOBS) {
      const [oldest, ...rest] = this.jobs;
      this.jobs = rest;
      this.addDeadLetter(oldest, `Queue limit (${MAX_JOBS}) exceeded. Oldest job dropped.`);
      toast.warning('Print queue full. Oldest print job dropped.', 'Queue Overflow');
    }
    const job: PrintJob = { id: newJobId(), printerConfig, content, attempts: 0, createdAt: now, jobType };
    if (orderId) job.orderId = orderId;
    if (numberText !== undefined) job.orderNumber = numberText;
    if (tableName !== undefined) job.tableName = tableName;
    if (lastError !== undefined) job.lastError = lastError;
    if (kotSnapshot) job.kotSnapshot = kotSnapshot;
    this.jobs = [...this.jobs, job];
    this.save();
    if (!this.paused) this.planPass(0);
    toast.warning('Printer offline or busy. Print job queued.', 'Queued');
    return job.id;
  }

  /** "Print Now": one attempt at once, also while paused. Waits for an attempt already under way. */
  async retryJob(jobId: string): Promise<boolean> {
    const running = this.inFlight.get(jobId);
    if (running) return running;
    this.reload();
    const job = this.jobs.find((j) => j.id === jobId);
    if (!job) return false;
    return this.track(job.id, this.underAttemptLock(job, () => this.manualAttempt(job)));
  }

  /**
   * Runs `attempt` under the pages' common attempt lock, and only while `job` is still stored as
   * it was read: another page may have printed, replaced or retried it meanwhile.
   */
  private async underAttemptLock(job: PrintJob, attempt: () => Promise<boolean>): Promise<boolean> {
    const locks = webLocks();
    if (!locks) return attempt();
    return locks.request(ATTEMPT_LOCK, async () => {
      this.reload();
      const current = this.jobs.find((j) => j.id === job.id);
      if (!current || current.createdAt !== job.createdAt || current.lastAttemptAt !== job.lastAttemptAt) {
        this.notify();
        return false;
      }
      return attempt();
    });
  }

  private async manualAttempt(job: PrintJob): Promise<boolean> {
    const outcome = await this.attempt(job);
    const label = job.jobType || 'Receipt';
    if (outcome.ok) {
      await this.writeMarks(job);
      this.removeIfUnchanged(job);
      toast.success(`${label} printed successfully.`, 'Print Success');
      return true;
    }
    let error: string;
    if (outcome.rejection !== undefined) error = messageOf(outcome.rejection);
    else if (outcome.answer === null || typeof outcome.answer !== 'object') error = 'Printer driver returned error';
    else error = messageOf((outcome.answer as { error?: unknown }).error);
    this.recordFailure(job, error);
    toast.error(error || 'Print failed', 'Print Failed');
    return false;
  }

  retryAll(): void {
    this.reload();
    this.paused = false;
    this.storePaused();
    this.jobs = this.jobs.map((job) => ({ ...job, lastAttemptAt: undefined }));
    this.save();
    this.planPass(0);
  }

  setPaused(paused: boolean): void {
    this.reload();
    this.paused = paused;
    this.storePaused();
    if (!paused && this.jobs.length > 0) this.planPass(0);
    this.notify();
    toast.info(
      paused ? 'Print queue paused. Automatic printing disabled.' : 'Print queue resumed. Automatic printing enabled.',
      'Queue Status',
    );
  }

  clearQueue(): void {
    this.reload();
    const count = this.jobs.length;
    for (const job of this.jobs) this.addDeadLetter(job, 'Cleared manually by user');
    this.jobs = [];
    this.save();
    this.cancelPass();
    toast.info(`${count} print jobs removed from queue.`, 'Queue Cleared');
  }

  cancelJob(jobId: string): void {
    this.reload();
    const job = this.jobs.find((j) => j.id === jobId);
    if (!job) return;
    this.addDeadLetter(job, 'Cancelled manually by user');
    this.jobs = this.jobs.filter((j) => j.id !== jobId);
    this.save();
    toast.info('Print job cancelled and removed from queue.', 'Job Cancelled');
  }

  getPendingCount(): number {
    return this.jobs.length;
  }

  getQueue(): PrintJob[] {
    return this.jobs.map((job) => ({ ...job }));
  }

  isPaused(): boolean {
    return this.paused;
  }

  isQueuePaused(): boolean {
    return this.paused;
  }

  /** Calls `listener` at once with the current count; answers the unsubscribe function. */
  subscribe(listener: QueueListener): () => void {
    this.listeners.add(listener);
    listener(this.jobs.length);
    return () => {
      this.listeners.delete(listener);
    };
  }

  destroy(): void {
    this.cancelPass();
    if (typeof window !== 'undefined') window.removeEventListener('storage', this.onStorage);
  }

  // ---- passes ---------------------------------------------------------------------------

  private planPass(delayMs: number): void {
    this.cancelPass();
    if (!this.drainer) return;
    // Never armed with a delay that is no number: the timer would fire at once, again and again.
    if (!Number.isFinite(delayMs)) delayMs = MAX_PASS_DELAY_MS;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.runPass();
    }, delayMs);
  }

  private cancelPass(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private dueAt(job: PrintJob): number {
    return (job.lastAttemptAt || job.createdAt) + retryDelay(job.attempts);
  }

  private async runPass(): Promise<void> {
    if (this.paused || this.passRunning || this.jobs.length === 0) return;
    this.passRunning = true;
    try {
      const now = Date.now();
      const due = this.jobs.filter((job) => this.dueAt(job) <= now && !this.inFlight.has(job.id));
      for (const candidate of due) {
        if (this.paused) break;
        const job = this.jobs.find((j) => j.id === candidate.id);
        if (!job || this.inFlight.has(job.id)) continue;
        await this.track(job.id, this.underAttemptLock(job, () => this.automaticAttempt(job)));
      }
    } finally {
      this.passRunning = false;
    }
    if (!this.paused && this.jobs.length > 0) {
      const earliest = Math.min(...this.jobs.map((job) => this.dueAt(job)));
      const wait = Math.min(MAX_PASS_DELAY_MS, Math.max(MIN_PASS_DELAY_MS, earliest - Date.now()));
      this.planPass(wait);
    }
  }

  private async automaticAttempt(job: PrintJob): Promise<boolean> {
    const outcome = await this.attempt(job);
    if (outcome.ok) {
      await this.writeMarks(job);
      this.removeIfUnchanged(job);
      toast.success(`Queued ${job.jobType || 'receipt'} printed successfully.`, 'Print Success');
      return true;
    }
    let error: string;
    if (outcome.rejection !== undefined) error = messageOf(outcome.rejection) || 'Unknown error';
    else {
      const answered = outcome.answer as { error?: unknown } | null;
      error = (answered && typeof answered === 'object' && messageOf(answered.error)) || 'Printer driver returned false';
    }
    if (job.attempts + 1 >= MAX_AUTOMATIC_ATTEMPTS) {
      if (this.removeIfUnchanged(job)) {
        this.addDeadLetter(
          { ...job, attempts: job.attempts + 1, lastError: error },
          `Permanently failed after ${MAX_AUTOMATIC_ATTEMPTS} attempts. Last error: ${error}`,
        );
        toast.error(`Print job permanently failed after ${MAX_AUTOMATIC_ATTEMPTS} retries.`, 'Print Failed');
      }
    } else {
      this.recordFailure(job, error);
    }
    return false;
  }

  private track(jobId: string, attempt: Promise<boolean>): Promise<boolean> {
    this.inFlight.set(jobId, attempt);
    return attempt.finally(() => this.inFlight.delete(jobId));
  }

  private async attempt(job: PrintJob): Promise<Attempt> {
    const printer = typeof window !== 'undefined' ? window.electronAPI?.printer : undefined;
    if (!printer || typeof printer.print !== 'function') {
      return { ok: false, rejection: new Error('Printer interface is not available in the desktop bridge') };
    }
    let logo: string | null = null;
    try {
      logo = useAuthStore.getState().logoBase64 ?? null;
    } catch {
      logo = null;
    }
    try {
      const answer: unknown = await printer.print(job.printerConfig, job.content, logo);
      const success = answer === true || (answer !== null && typeof answer === 'object' && (answer as { success?: unknown }).success === true);
      return success ? { ok: true } : { ok: false, answer };
    } catch (error) {
      return { ok: false, rejection: error ?? '' };
    }
  }

  private async writeMarks(job: PrintJob): Promise<void> {
    if (!job.orderId) return;
    try {
      // Loaded on the first print: the order writes are not needed to start the page.
      const { writeBillMarks, writeKotMarks } = await import('./printMarks');
      if (job.jobType === 'BILL') await writeBillMarks(job.orderId, { auditReprints: false });
      else await writeKotMarks(job.orderId, job.kotSnapshot, { requireOrder: false });
    } catch (error) {
      console.warn(`[PrintQueue] Printed ${job.jobType} but failed to record it on order ${job.orderId}:`, error);
    }
  }

  /**
   * Takes a finished job off the queue unless `enqueue` replaced it while it printed: the newer
   * content (for the same order and type) must still print. Answers whether it was removed.
   */
  private removeIfUnchanged(job: PrintJob): boolean {
    this.reload();
    const current = this.jobs.find((j) => j.id === job.id);
    if (!current || current.createdAt !== job.createdAt || current.content !== job.content) return false;
    this.jobs = this.jobs.filter((j) => j.id !== job.id);
    this.save();
    return true;
  }

  private recordFailure(job: PrintJob, error: string): void {
    this.reload();
    const current = this.jobs.find((j) => j.id === job.id);
    if (!current || current.createdAt !== job.createdAt) return; // replaced meanwhile: starts afresh
    const now = Date.now();
    this.jobs = this.jobs.map((j) =>
      j.id === job.id ? { ...j, attempts: j.attempts + 1, lastAttemptAt: now, lastError: error } : j,
    );
    this.save();
  }

  // ---- storage --------------------------------------------------------------------------

  private readStoredJobs(): PrintJob[] {
    try {
      const text = localStorage.getItem(QUEUE_KEY);
      if (!text) return [];
      const parsed: unknown = JSON.parse(text);
      if (!Array.isArray(parsed)) throw new SyntaxError('The stored print queue is not a list');
      return parsed
        .filter(
          (job): job is PrintJob =>
            job !== null && typeof job === 'object' && typeof job.id === 'string' && typeof job.content === 'string',
        )
        .map((job) => this.repairStoredJob(job));
    } catch (error) {
      console.error('[PrintQueue] Failed to read the stored print queue; starting empty:', error);
      return [];
    }
  }

  /**
   * A job stored without a usable creation time, attempt count or last attempt would make every
   * due time NaN (a pass planned every few milliseconds, never printed, never pruned): such a
   * job is taken as created now, with the bad counters reset, and the repair is logged.
   */
  private repairStoredJob(job: PrintJob): PrintJob {
    const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
    const repaired: PrintJob = { ...job };
    const fixed: string[] = [];
    if (!finite(job.createdAt)) {
      repaired.createdAt = Date.now();
      fixed.push('createdAt');
    }
    if (!finite(job.attempts) || job.attempts < 0) {
      repaired.attempts = 0;
      fixed.push('attempts');
    }
    if (job.lastAttemptAt !== undefined && !finite(job.lastAttemptAt)) {
      delete repaired.lastAttemptAt;
      fixed.push('lastAttemptAt');
    }
    if (fixed.length > 0) {
      this.repairedOnLoad = true;
      console.warn(`[PrintQueue] Repaired stored job ${job.id} (${fixed.join(', ')}); its creation time is now.`);
    }
    return repaired;
  }

  private save(): void {
    try {
      localStorage.setItem(QUEUE_KEY, JSON.stringify(this.jobs));
    } catch (error) {
      console.error('[PrintQueue] Failed to save the print queue:', error);
    }
    this.notify();
  }

  private storePaused(): void {
    try {
      localStorage.setItem(PAUSED_KEY, String(this.paused));
    } catch (error) {
      console.error('[PrintQueue] Failed to save the paused flag:', error);
    }
  }

  private notify(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(this.jobs.length);
      } catch (error) {
        console.error('[PrintQueue] Listener failed:', error);
      }
    }
  }

  private addDeadLetter(job: PrintJob, reason: string): void {
    try {
      let letters: DeadLetter[] = [];
      try {
        const parsed: unknown = JSON.parse(localStorage.getItem(DEAD_LETTER_KEY) ?? '[]');
        if (Array.isArray(parsed)) letters = parsed as DeadLetter[];
      } catch {
        letters = [];
      }
      letters.push({ ...job, failedAt: Date.now(), reason });
      localStorage.setItem(DEAD_LETTER_KEY, JSON.stringify(letters.slice(-MAX_DEAD_LETTERS)));
    } catch (error) {
      console.error('[PrintQueue] Failed to save a dead letter:', error);
    }
  }
}

/** The page's one queue; the entry module starts it. */
export const printQueueService = new PrintQueueService();

export default printQueueService;

registerSignOutReset('print queue', () => printQueueService.clearQueue());
