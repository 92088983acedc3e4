// The print queue on fake timers over the scripted shell: double taps, replacement per order and
// type, overflow, the retry schedule and pass planning, dead letters, pause, the start-up prune,
// a corrupt stored queue, listeners and a "Print Now" racing a pass.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import {
  computeContentHash,
  DEAD_LETTER_KEY,
  PAUSED_KEY,
  PrintQueueService,
  QUEUE_KEY,
  type DeadLetter,
  type PrintJob,
} from './printQueueService';

const PRINTER = { id: 'lan', name: 'Kitchen', type: 'NETWORK', address: '127.0.0.1:9100', paperWidth: 80, purpose: 'BOTH' };
const T0 = new Date('2027-05-10T10:00:00Z').getTime();

let shell: FakeShell;
let queue: PrintQueueService;

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.title}:${t.message}`);
const deadLetters = (): DeadLetter[] => JSON.parse(localStorage.getItem(DEAD_LETTER_KEY) ?? '[]');
const stored = (): PrintJob[] => JSON.parse(localStorage.getItem(QUEUE_KEY) ?? '[]');
const prints = () => shell.argsOf('printer_print');

function startQueue(): PrintQueueService {
  queue = new PrintQueueService();
  queue.start();
  return queue;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
  shell = installFakeShell();
  shell.on('printer_print', () => ({ success: false, error: 'Printer offline' }));
  // The marks' database calls answer with nothing: these tests are about the queue.
  shell.on('db_query', () => []);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  queue?.destroy();
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('content key', () => {
  it.each([
    ['abc', undefined, 'KOT', 'no_order_KOT_3_b873285'],
    ['', 'o1', 'BILL', 'o1_BILL_0_1505'],
    ['abc', 'o1', '', 'o1_OTHER_3_b873285'],
  ])('%j for order %s and type %s', (content, orderId, type, key) => {
    expect(computeContentHash(content, orderId, type)).toBe(key);
  });
});

describe('enqueue', () => {
  it('ignores a double tap within 2.5 s; later the same job replaces (order) or adds (no order)', () => {
    startQueue();
    const first = queue.enqueue(PRINTER, 'KOT text', 'o1', 'KOT');
    vi.advanceTimersByTime(0); // the pass planned now finds the job not yet due
    vi.setSystemTime(T0 + 1000);
    expect(queue.enqueue(PRINTER, 'KOT text', 'o1', 'KOT')).toBeNull();
    expect(toasts()).toEqual(['warning:Queued:Printer offline or busy. Print job queued.']);

    vi.setSystemTime(T0 + 4000);
    expect(queue.enqueue(PRINTER, 'KOT text', 'o1', 'KOT')).toBe(first);
    expect(queue.getPendingCount()).toBe(1);

    queue.enqueue(PRINTER, 'Z report', undefined, 'BILL');
    vi.setSystemTime(T0 + 7000);
    queue.enqueue(PRINTER, 'Z report', undefined, 'BILL');
    expect(queue.getPendingCount()).toBe(3);
  });

  it('replaces a job of the same order and type in place; KOT and BILL of one order are apart', () => {
    startQueue();
    queue.setPaused(true);
    const kot = queue.enqueue(PRINTER, 'kot 1', 'o1', 'KOT', 'offline', { a: 1 }, 27, 'T1');
    queue.enqueue(PRINTER, 'other', 'o2', 'KOT');
    const bill = queue.enqueue(PRINTER, 'bill 1', 'o1', 'BILL');
    expect(bill).not.toBe(kot);

    vi.setSystemTime(T0 + 3000);
    const replaced = queue.enqueue({ ...PRINTER, name: 'New' }, 'kot 2', 'o1', 'KOT', 'still offline', { a: 2, b: 1 });
    expect(replaced).toBe(kot);
    const [first] = queue.getQueue();
    expect(queue.getQueue().map((j) => j.id)[0]).toBe(kot);
    expect(first).toMatchObject({
      content: 'kot 2',
      printerConfig: { name: 'New' },
      lastError: 'still offline',
      kotSnapshot: { a: 2, b: 1 },
      orderNumber: '27',
      tableName: 'T1',
      attempts: 0,
      createdAt: T0 + 3000,
    });
    expect(toasts()).toContain('warning:Queued:Printer offline. KOT updated in print queue (no duplicates).');
    expect(stored()).toHaveLength(3);
  });

  it('drops the oldest job at 50 and keeps at most 100 dead letters', () => {
    startQueue();
    queue.setPaused(true);
    for (let i = 0; i < 50; i++) queue.enqueue(PRINTER, `job ${i}`);
    expect(toasts()).not.toContain('warning:Queue Overflow:Print queue full. Oldest print job dropped.');
    queue.enqueue(PRINTER, 'job 50');
    expect(queue.getPendingCount()).toBe(50);
    expect(queue.getQueue()[0].content).toBe('job 1');
    expect(deadLetters()).toEqual([expect.objectContaining({ content: 'job 0', reason: 'Queue limit (50) exceeded. Oldest job dropped.' })]);
    expect(toasts()).toContain('warning:Queue Overflow:Print queue full. Oldest print job dropped.');

    for (let i = 51; i < 152; i++) queue.enqueue(PRINTER, `job ${i}`);
    const letters = deadLetters();
    expect(letters).toHaveLength(100);
    expect(letters[0].content).toBe('job 2'); // the 101st letter pushed out job 0, then job 1 went
    expect(letters[99].content).toBe('job 101');
  });
});

describe('passes', () => {
  it('retries on the schedule and dead-letters the tenth automatic failure', async () => {
    startQueue();
    queue.enqueue(PRINTER, 'kot', 'o1');
    const attemptTimes: number[] = [];
    shell.on('printer_print', () => {
      attemptTimes.push(Date.now() - T0);
      return { success: false, error: 'Printer offline' };
    });
    await vi.advanceTimersByTimeAsync(70_000);
    expect(toasts()).toContain('error:Print Failed:Print job permanently failed after 10 retries.');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(attemptTimes).toEqual([500, 2000, 5000, 10000, 20000, 30000, 40000, 50000, 60000, 70000]);
    expect(attemptTimes).toHaveLength(10);
    expect(queue.getPendingCount()).toBe(0);
    expect(deadLetters()).toEqual([
      expect.objectContaining({ reason: 'Permanently failed after 10 attempts. Last error: Printer offline', attempts: 10 }),
    ]);
  });

  it('plans the next pass for the earliest due job, no sooner than 100 ms and no later than 10 s', async () => {
    const at = (dueIn: number, attempts: number) => ({
      id: `j${dueIn}`,
      printerConfig: PRINTER,
      content: `c${dueIn}`,
      jobType: 'KOT',
      attempts,
      createdAt: T0,
      lastAttemptAt: T0 + 1000 + dueIn - [500, 1500, 3000, 5000][attempts],
    });
    localStorage.setItem(QUEUE_KEY, JSON.stringify([at(4000, 3), at(30, 1), at(20_000, 3)]));
    vi.setSystemTime(T0); // jobs fall due 1000 ms after start plus the offset
    const timeout = vi.spyOn(globalThis, 'setTimeout');
    startQueue();
    await vi.advanceTimersByTimeAsync(1000); // first pass: nothing due yet
    expect(prints()).toHaveLength(0);
    expect(timeout.mock.calls.at(-1)?.[1]).toBe(100);

    localStorage.setItem(QUEUE_KEY, JSON.stringify([at(20_000, 3)]));
    queue.destroy();
    timeout.mockClear();
    startQueue();
    await vi.advanceTimersByTimeAsync(1000);
    expect(timeout.mock.calls.at(-1)?.[1]).toBe(10_000);
  });

  it('a manual failure never dead-letters; the next automatic one does', async () => {
    const job = { id: 'j9', printerConfig: PRINTER, content: 'kot', jobType: 'KOT', attempts: 9, createdAt: T0 - 60_000, lastAttemptAt: T0 };
    localStorage.setItem(QUEUE_KEY, JSON.stringify([job]));
    localStorage.setItem(PAUSED_KEY, 'true');
    startQueue();
    expect(await queue.retryJob('j9')).toBe(false);
    expect(queue.getQueue()[0]).toMatchObject({ attempts: 10, lastError: 'Printer offline' });
    expect(toasts()).toEqual(['error:Print Failed:Printer offline']);

    shell.once('printer_print', () => 'not an object');
    expect(await queue.retryJob('j9')).toBe(false);
    expect(queue.getQueue()[0]).toMatchObject({ attempts: 11, lastError: 'Printer driver returned error' });

    queue.setPaused(false);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(queue.getPendingCount()).toBe(0);
    expect(deadLetters()[0].reason).toBe('Permanently failed after 10 attempts. Last error: Printer offline');
  });

  it('while paused a new job waits; resuming or Print All prints it; Print Now prints at once', async () => {
    startQueue();
    queue.setPaused(true);
    expect(localStorage.getItem(PAUSED_KEY)).toBe('true');
    shell.on('printer_print', () => ({ success: true }));
    queue.enqueue(PRINTER, 'receipt one');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(prints()).toHaveLength(0);

    queue.retryAll();
    expect(queue.isPaused()).toBe(false);
    expect(localStorage.getItem(PAUSED_KEY)).toBe('false');
    await vi.advanceTimersByTimeAsync(1000);
    expect(prints()).toHaveLength(1);
    expect(toasts()).toContain('success:Print Success:Queued KOT printed successfully.');

    queue.setPaused(true);
    const id = queue.enqueue(PRINTER, 'receipt two', undefined, 'BILL') as string;
    expect(await queue.retryJob(id)).toBe(true);
    expect(queue.getPendingCount()).toBe(0);
    expect(toasts()).toContain('success:Print Success:BILL printed successfully.');
    expect(toasts()).toContain('info:Queue Status:Print queue paused. Automatic printing disabled.');
  });
});

describe('start-up', () => {
  it('dead-letters jobs 24 hours old and prints the rest about 1 s after start', async () => {
    const job = (id: string, hoursAgo: number) => ({ id, printerConfig: PRINTER, content: id, jobType: 'KOT', attempts: 0, createdAt: T0 - hoursAgo * 3600_000 });
    localStorage.setItem(QUEUE_KEY, JSON.stringify([job('old', 25), job('day', 24), job('fresh', 23)]));
    shell.on('printer_print', () => ({ success: true }));
    startQueue();
    expect(deadLetters().map((l) => [l.id, l.reason])).toEqual([
      ['old', 'Pruned on app boot (older than 24 hours)'],
      ['day', 'Pruned on app boot (older than 24 hours)'],
    ]);
    expect(stored().map((j) => j.id)).toEqual(['fresh']);
    await vi.advanceTimersByTimeAsync(999);
    expect(prints()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(prints().map((a) => a.content)).toEqual(['fresh']);
  });

  it.each([
    ['no createdAt', {}],
    ['a text createdAt', { createdAt: 'yesterday' }],
    ['no attempts', { createdAt: T0 - 60_000, attempts: undefined }],
    ['a text lastAttemptAt', { createdAt: T0 - 60_000, lastAttemptAt: 'x' }],
  ])('repairs a stored job with %s instead of passing every few milliseconds', async (_case, fields) => {
    const job: Record<string, unknown> = { id: 'bad', printerConfig: PRINTER, content: 'kot', jobType: 'KOT', attempts: 0, ...fields };
    if (!('createdAt' in fields)) delete job.createdAt;
    localStorage.setItem(QUEUE_KEY, JSON.stringify([job]));
    startQueue();
    const [repaired] = stored();
    expect(Number.isFinite(repaired.createdAt) && Number.isFinite(repaired.attempts)).toBe(true);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[PrintQueue] Repaired stored job bad'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(prints()).toHaveLength(1);
    // The failed attempt waits its retry delay (500 ms): no pass prints within the next 400 ms.
    await vi.advanceTimersByTimeAsync(400);
    expect(prints()).toHaveLength(1);
    expect(queue.getQueue()[0]).toMatchObject({ attempts: 1, lastError: 'Printer offline' });
  });

  it.each([['not json'], ['{"a":1}']])('starts empty on a corrupt stored queue (%s)', (text) => {
    localStorage.setItem(QUEUE_KEY, text);
    startQueue();
    expect(queue.getPendingCount()).toBe(0);
    expect(console.error).toHaveBeenCalled();
    queue.enqueue(PRINTER, 'kot');
    expect(stored()).toHaveLength(1);
  });
});

describe('listeners, cancel and clear', () => {
  it('hear the count at once, after every save and pause change, until unsubscribed', () => {
    startQueue();
    const heard: number[] = [];
    const stop = queue.subscribe((n) => heard.push(n));
    queue.setPaused(true);
    const id = queue.enqueue(PRINTER, 'a') as string;
    queue.enqueue(PRINTER, 'b');
    queue.cancelJob(id);
    queue.clearQueue();
    stop();
    queue.enqueue(PRINTER, 'c');
    expect(heard).toEqual([0, 0, 1, 2, 1, 0]);
    expect(deadLetters().map((l) => l.reason)).toEqual(['Cancelled manually by user', 'Cleared manually by user']);
    expect(toasts()).toContain('info:Job Cancelled:Print job cancelled and removed from queue.');
    expect(toasts()).toContain('info:Queue Cleared:1 print jobs removed from queue.');
  });
});

describe('in flight', () => {
  it('"Print Now" during a pass waits for that attempt: one printer_print, its outcome', async () => {
    startQueue();
    shell.on('printer_print', () => ({ success: true }));
    shell.hold('printer_print');
    const id = queue.enqueue(PRINTER, 'kot') as string;
    await vi.advanceTimersByTimeAsync(500); // the pass starts printing
    expect(prints()).toHaveLength(1);
    const manual = queue.retryJob(id);
    shell.release('printer_print');
    expect(await manual).toBe(true);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(prints()).toHaveLength(1);
    expect(queue.getPendingCount()).toBe(0);
  });

  it('a pass skips a job under a manual attempt', async () => {
    startQueue();
    queue.setPaused(true);
    const id = queue.enqueue(PRINTER, 'kot') as string;
    shell.hold('printer_print');
    const manual = queue.retryJob(id);
    queue.retryAll();
    await vi.advanceTimersByTimeAsync(1000);
    expect(prints()).toHaveLength(1);
    shell.release('printer_print');
    expect(await manual).toBe(false);
  });
});

describe('pages sharing one queue', () => {
  // The marks a print leaves are loaded on the first print; loaded here so it takes no real time.
  beforeAll(async () => {
    await import('./printMarks');
  });
  // Web Locks as the browser grants them: one holder per name, the others wait in order.
  beforeEach(() => {
    const tails = new Map<string, Promise<unknown>>();
    const request = (name: string, callback: () => Promise<unknown> | unknown) => {
      const run = (tails.get(name) ?? Promise.resolve()).then(() => callback());
      tails.set(name, run.catch(() => undefined));
      return run;
    };
    Object.defineProperty(navigator, 'locks', { value: { request }, configurable: true });
  });
  afterEach(() => {
    Object.defineProperty(navigator, 'locks', { value: undefined, configurable: true });
  });

  const pages: PrintQueueService[] = [];
  const openPage = () => {
    const page = new PrintQueueService();
    page.start();
    pages.push(page);
    return page;
  };
  afterEach(() => {
    for (const page of pages.splice(0)) page.destroy();
  });
  // The browser tells the other pages of a change to the shared storage.
  const relay = () => window.dispatchEvent(new StorageEvent('storage', { key: QUEUE_KEY }));

  it('a job stored before two pages start prints once, and both pages count it until then', async () => {
    localStorage.setItem(QUEUE_KEY, JSON.stringify([{ id: 'j1', printerConfig: PRINTER, content: 'kot', attempts: 0, createdAt: T0, jobType: 'KOT', orderId: 'o1' }]));
    const first = openPage();
    const second = openPage();
    await vi.advanceTimersByTimeAsync(0);
    expect([first.isDrainer(), second.isDrainer()]).toEqual([true, false]);
    expect([first.getPendingCount(), second.getPendingCount()]).toEqual([1, 1]);
    shell.on('printer_print', () => ({ success: true }));
    await vi.advanceTimersByTimeAsync(20_000);
    relay();
    expect(prints()).toHaveLength(1);
    expect([first.getPendingCount(), second.getPendingCount()]).toEqual([0, 0]);
  });

  it('a job queued in the second page is printed by the first, once; Print Now in the second does not print it again', async () => {
    const first = openPage();
    const second = openPage();
    await vi.advanceTimersByTimeAsync(0);
    const id = second.enqueue(PRINTER, 'kot', 'o1') as string;
    relay();
    expect(first.getPendingCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(600); // the first page's pass fails once
    expect(prints()).toHaveLength(1);
    relay();
    expect(second.getQueue()[0]).toMatchObject({ attempts: 1, lastError: 'Printer offline' });

    shell.on('printer_print', () => ({ success: true }));
    shell.hold('printer_print');
    await vi.advanceTimersByTimeAsync(1500); // the first page prints it again, and the printer is slow
    expect(prints()).toHaveLength(2);
    const manual = second.retryJob(id); // waits for the first page's attempt, then finds the job gone
    shell.release('printer_print');
    expect(await manual).toBe(false);
    await vi.advanceTimersByTimeAsync(20_000);
    relay();
    expect(prints()).toHaveLength(2);
    expect([first.getPendingCount(), second.getPendingCount()]).toEqual([0, 0]);
  });
});
