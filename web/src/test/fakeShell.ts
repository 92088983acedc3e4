// A stand-in for the desktop shell's internals: records every invoke, answers from scripts, keeps
// event subscriptions the way the shell does, and can hold answers back to test races.
import type { ShellEventMessage, ShellInternals } from '../shell/bridge/nativeTypes';
import { installElectronApiShim } from '../shell/bridge/nativeBridge';

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one call: return a value (or a promise) to resolve, throw to reject. */
export type ShellHandler = (args: Record<string, unknown>, call: ShellCall) => unknown;

export interface ShellSubscription {
  event: string;
  eventId: number;
  handler: number;
}

export interface FakeShell {
  internals: ShellInternals;
  /** Every invoke in order, the args object exactly as the page passed it. */
  calls: ShellCall[];
  /** The args of every call to `cmd`, in order. */
  argsOf(cmd: string): Record<string, unknown>[];
  /** The SQL of every `db_execute_raw` call, in order. */
  rawSql(): string[];
  /** Answers every call to `cmd` (after any one-off answers queued for it). */
  on(cmd: string, handler: ShellHandler): FakeShell;
  /** Answers the next call to `cmd` only; queue several for a sequence. */
  once(cmd: string, handler: ShellHandler): FakeShell;
  /** Rejects the next call to `cmd` with `error` (the real host rejects with a string). */
  failOnce(cmd: string, error?: unknown): FakeShell;
  /** Calls to `cmd` take effect at once but their answers wait for `release(cmd)`. */
  hold(cmd: string): void;
  release(cmd: string): void;
  /** Live subscriptions made through "plugin:event|listen". */
  subscriptions(): ShellSubscription[];
  /** Delivers an event to its subscribers as the shell does: {event, id, payload}. */
  emit(event: string, payload?: unknown): void;
  /** Delivers an arbitrary message to the subscribers of `event`. */
  deliver(event: string, message: unknown): void;
  clearCalls(): void;
}

export function createFakeShell(): FakeShell {
  const calls: ShellCall[] = [];
  const handlers = new Map<string, ShellHandler>();
  const onceQueues = new Map<string, ShellHandler[]>();
  const gates = new Map<string, { promise: Promise<void>; open: () => void }>();
  const callbacks = new Map<number, (message: ShellEventMessage) => void>();
  let subscriptions: ShellSubscription[] = [];
  let nextCallbackId = 1;
  let nextEventId = 1;

  const builtIn: Record<string, ShellHandler> = {
    'plugin:event|listen': (args) => {
      const eventId = nextEventId++;
      subscriptions.push({ event: String(args.event), eventId, handler: Number(args.handler) });
      return eventId;
    },
    'plugin:event|unlisten': (args) => {
      subscriptions = subscriptions.filter((s) => !(s.event === args.event && s.eventId === args.eventId));
      return null;
    },
  };

  const answer = (call: ShellCall): unknown => {
    const queued = onceQueues.get(call.cmd);
    const handler = queued?.shift() ?? handlers.get(call.cmd) ?? builtIn[call.cmd];
    return handler ? handler(call.args, call) : null;
  };

  const internals: ShellInternals = {
    invoke(cmd, args) {
      const call: ShellCall = { cmd, args };
      calls.push(call);
      let result: Promise<unknown>;
      try {
        result = Promise.resolve(answer(call));
      } catch (error) {
        result = Promise.reject(error);
      }
      const gate = gates.get(cmd);
      if (!gate) return result;
      result.catch(() => undefined); // the held rejection is delivered after release
      return gate.promise.then(() => result);
    },
    transformCallback(callback, once = false) {
      const id = nextCallbackId++;
      callbacks.set(id, (message) => {
        if (once) callbacks.delete(id);
        callback(message);
      });
      return id;
    },
    config: {},
  };

  const shell: FakeShell = {
    internals,
    calls,
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    rawSql: () => calls.filter((c) => c.cmd === 'db_execute_raw').map((c) => String(c.args.sql)),
    on(cmd, handler) {
      handlers.set(cmd, handler);
      return shell;
    },
    once(cmd, handler) {
      const queue = onceQueues.get(cmd) ?? [];
      queue.push(handler);
      onceQueues.set(cmd, queue);
      return shell;
    },
    failOnce(cmd, error = 'Database error: database is locked') {
      return shell.once(cmd, () => {
        throw error;
      });
    },
    hold(cmd) {
      let open = () => undefined as void;
      const promise = new Promise<void>((resolve) => {
        open = resolve;
      });
      gates.set(cmd, { promise, open });
    },
    release(cmd) {
      gates.get(cmd)?.open();
      gates.delete(cmd);
    },
    subscriptions: () => [...subscriptions],
    emit(event, payload) {
      for (const s of subscriptions.filter((sub) => sub.event === event)) {
        callbacks.get(s.handler)?.({ event, id: s.eventId, payload });
      }
    },
    deliver(event, message) {
      for (const s of subscriptions.filter((sub) => sub.event === event)) {
        callbacks.get(s.handler)?.(message as ShellEventMessage);
      }
    },
    clearCalls() {
      calls.length = 0;
    },
  };
  return shell;
}

/** Puts a fresh fake shell on the window; with `withBridge`, also installs `window.electronAPI`. */
export function installFakeShell({ withBridge = true } = {}): FakeShell {
  removeShell();
  const shell = createFakeShell();
  window.__TAMRIX_INTERNALS__ = shell.internals;
  if (withBridge) {
    installElectronApiShim();
    shell.clearCalls(); // drop the bridge-ready log line
  }
  return shell;
}

/** Leaves the page as it is outside the desktop shell. */
export function removeShell(): void {
  delete window.__TAMRIX_INTERNALS__;
  delete window.electronAPI;
}
