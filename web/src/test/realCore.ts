// Service tests against the real native core: starts the built tamrix-pos headless on a fresh data
// folder (tests/e2e/support.mjs), then puts on the window the same shell internals the host's
// /__shell/internals.js defines — every invoke a POST /ipc/<command> stamped with the launch token,
// the call's sequence number and this page's channel — and installs `window.electronAPI` over them.
// Services under test therefore run on the shipped schema, savepoints, guard and batches.
import { randomUUID } from 'node:crypto';
import { afterAll, beforeAll } from 'vitest';
import { readLog, startProgram, TOKEN, type RunningProgram } from '../../../tests/e2e/support.mjs';
import { installElectronApiShim } from '../shell/bridge/nativeBridge';
import type { ShellEventMessage, ShellInternals, ShellRuntimeConfig } from '../shell/bridge/nativeTypes';

export interface RealCoreCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface RealCore {
  program: RunningProgram;
  internals: ShellInternals;
  /** Every command the page sent, in order (shell event commands included). */
  calls: RealCoreCall[];
  /** The args of every call to `cmd`, in order. */
  argsOf(cmd: string): Record<string, unknown>[];
  clearCalls(): void;
  /** Makes the next call to `cmd` reject with `error` without reaching the core. */
  failOnce(cmd: string, error?: string): void;
  /**
   * Makes every call to `cmd` whose args match reject with `error` without reaching the core,
   * until the answered function is called (e.g. one SQL statement, retries included).
   */
  failWhere(cmd: string, matches: (args: Record<string, unknown>) => boolean, error?: string): () => void;
  /** Runs one command directly (no bridge, no recording); rejects with the core's error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Rows of one SELECT, straight from the core. */
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<T[]>;
  /** The program's log so far. */
  log(): string;
  /** Puts these internals (and a fresh `window.electronAPI`) back on the window, e.g. after a test removed them. */
  install(): void;
  stop(): Promise<void>;
}

interface StartOptions {
  /** Runtime configuration handed to the page (what /__shell/internals.js would carry). */
  config?: ShellRuntimeConfig;
  /** Extra environment for the program (e.g. TAMRIX_SYNC_URL aimed at the cloud stand-in). */
  env?: Record<string, string>;
}

/** Starts the program and installs its internals and `window.electronAPI` on the test window. */
export async function startRealCore({ config = {}, env = {} }: StartOptions = {}): Promise<RealCore> {
  const program = await startProgram({ env });
  const channel = randomUUID();
  const calls: RealCoreCall[] = [];
  const failures = new Map<string, string[]>();
  const standingFailures = new Set<{ cmd: string; matches: (args: Record<string, unknown>) => boolean; error: string }>();
  let seq = 0;

  const post = async (cmd: string, args: Record<string, unknown>, stamped: boolean): Promise<unknown> => {
    const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Tamrix-Token': TOKEN };
    // Numbered when sent, as the host's script does: the host runs one channel's calls in this order.
    if (stamped) {
      headers['X-Tamrix-Seq'] = String(++seq);
      headers['X-Tamrix-Channel'] = channel;
    }
    const response = await fetch(`${program.origin}/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers,
      body: JSON.stringify(args ?? {}),
    });
    const text = await response.text();
    let value: unknown;
    try {
      value = text === '' ? null : JSON.parse(text);
    } catch {
      value = text;
    }
    if (response.ok) return value;
    throw typeof value === 'string' ? value : text || `HTTP ${response.status}`;
  };

  const events = createEventRelay(program);

  const internals: ShellInternals = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const queued = failures.get(cmd);
      if (queued?.length) return Promise.reject(queued.shift());
      for (const failure of standingFailures) {
        if (failure.cmd === cmd && failure.matches(args)) return Promise.reject(failure.error);
      }
      if (cmd === 'plugin:event|listen') return Promise.resolve(events.listen(args));
      if (cmd === 'plugin:event|unlisten') return Promise.resolve(events.unlisten(args));
      return post(cmd, args, true);
    },
    transformCallback: events.transformCallback,
    config,
  };

  const install = () => {
    delete window.electronAPI;
    window.__TAMRIX_INTERNALS__ = internals;
    installElectronApiShim();
  };
  install();

  return {
    program,
    internals,
    calls,
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    clearCalls: () => {
      calls.length = 0;
    },
    failOnce(cmd, error = 'Database error: injected failure') {
      failures.set(cmd, [...(failures.get(cmd) ?? []), error]);
    },
    failWhere(cmd, matches, error = 'Database error: injected failure') {
      const failure = { cmd, matches, error };
      standingFailures.add(failure);
      return () => {
        standingFailures.delete(failure);
      };
    },
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => post(cmd, args, false) as Promise<T>,
    query: <T>(sql: string, params: unknown[] = []) =>
      post('db_execute_raw', { sql, params }, false).then((answer) => {
        if (Array.isArray(answer)) return answer as T[];
        throw new Error(`expected rows from ${sql}, got ${JSON.stringify(answer)}`);
      }),
    log: () => readLog(program.appData),
    install,
    async stop() {
      events.close();
      if (window.__TAMRIX_INTERNALS__ === internals) {
        delete window.__TAMRIX_INTERNALS__;
        delete window.electronAPI;
      }
      await program.stop();
      program.cleanup();
    },
  };
}

/**
 * The shell's event subscriptions over the host's server-sent event stream, read with fetch (Node
 * has no EventSource). The stream opens with the first subscription.
 */
function createEventRelay(program: RunningProgram) {
  const callbacks = new Map<number, (message: ShellEventMessage) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallbackId = 1;
  let nextEventId = 1;
  let abort: AbortController | undefined;
  let ready: Promise<void> | undefined;

  const deliver = (message: { event?: string; payload?: unknown }) => {
    for (const [id, listener] of listeners) {
      if (listener.event === message.event) callbacks.get(listener.handler)?.({ event: listener.event, id, payload: message.payload });
    }
  };

  const open = () => {
    if (ready) return ready;
    abort = new AbortController();
    const signal = abort.signal;
    ready = fetch(`${program.origin}/__shell/events`, { headers: { 'X-Tamrix-Token': TOKEN }, signal }).then((response) => {
      const reader = response.body?.getReader();
      if (!reader) return;
      const decoder = new TextDecoder();
      let buffer = '';
      const pump = (): Promise<void> =>
        reader.read().then(({ done, value }) => {
          if (done) return;
          buffer += decoder.decode(value, { stream: true });
          let end: number;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end + 2);
            const data = block
              .split('\n')
              .filter((line) => line.startsWith('data:'))
              .map((line) => line.slice(5).trimStart())
              .join('\n');
            if (data) {
              try {
                deliver(JSON.parse(data));
              } catch {
                // A comment or keep-alive block carries no event.
              }
            }
          }
          return pump();
        });
      pump().catch(() => undefined);
    });
    ready.catch(() => undefined);
    return ready;
  };

  return {
    transformCallback(callback: (message: ShellEventMessage) => void, once = false): number {
      const id = nextCallbackId++;
      callbacks.set(id, (message) => {
        if (once) callbacks.delete(id);
        callback(message);
      });
      return id;
    },
    async listen(args: Record<string, unknown>): Promise<number> {
      const id = nextEventId++;
      listeners.set(id, { event: String(args.event), handler: Number(args.handler) });
      await open();
      return id;
    },
    unlisten(args: Record<string, unknown>): null {
      listeners.delete(Number(args.eventId));
      return null;
    },
    close() {
      abort?.abort();
    },
  };
}

/**
 * Starts the program once for the calling test file (or describe block) and stops it after it;
 * the object returned stands for the running core in that file's tests.
 */
export function useRealCore(options: StartOptions | (() => StartOptions) = {}, startTimeoutMs = 30000): RealCore {
  let started: RealCore | undefined;
  beforeAll(async () => {
    // A function is read when the file's tests start, after the stand-ins it names are up.
    started = await startRealCore(typeof options === 'function' ? options() : options);
  }, startTimeoutMs);
  afterAll(async () => {
    await started?.stop();
  });
  return startedLater('the real core', () => started);
}

/** Stands for what a test file's hooks start; a use before they have started it throws, naming `what`. */
export function startedLater<T extends object>(what: string, current: () => T | undefined): T {
  return new Proxy({} as T, {
    get(_target, key) {
      const value = current();
      if (!value) throw new Error(`${what} is used before it has started`);
      return Reflect.get(value, key);
    },
  });
}
