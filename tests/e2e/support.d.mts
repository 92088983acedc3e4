// Types for tests written in TypeScript (Vitest) that start the real program through this module.
import type { ChildProcess } from 'node:child_process';

export const repoRoot: string;
export const TOKEN: string;
export const TITLE: string;

export interface RunningProgram {
  child: ChildProcess;
  launchUrl: string;
  origin: string;
  appData: string;
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  output(): { stdout: string; stderr: string };
  stop(): Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  cleanup(): void;
}

export function programPath(): string;
export function freshDir(prefix: string): string;
export function readLog(appData: string): string;
export function waitFor<T>(
  check: () => T | Promise<T>,
  options?: { timeout?: number; interval?: number; what?: string },
): Promise<T>;
export function startProgram(options?: {
  args?: string[];
  env?: Record<string, string>;
  appData?: string;
}): Promise<RunningProgram>;
export function ipc(
  program: RunningProgram,
  command: string,
  args?: Record<string, unknown>,
  headers?: Record<string, string>,
): Promise<{ status: number; body: unknown }>;
export function evaluateWithExports<T = unknown>(
  page: unknown,
  body: (exports: unknown[], arg: unknown) => T | Promise<T>,
  arg?: unknown,
): Promise<T>;

export function bundlePageModules(globalName: string, exports: string | Record<string, string>): Promise<{ script: string; css: string }>;

export function signInStaff(
  page: unknown,
  options: { restaurant?: string; token?: string; role?: string; name?: string; staffId?: string },
): Promise<void>;

export interface Stack {
  printers: Array<{ port: number; close(): Promise<void>; [key: string]: unknown }>;
  printer: { port: number; close(): Promise<void>; [key: string]: unknown } | null;
  cloud: { url: string; close(): Promise<void>; [key: string]: unknown } | null;
  program: RunningProgram;
  browser: { context: unknown; close(): Promise<void> } | null;
  stop(): Promise<void>;
}

export function startStack(
  t: { after(fn: () => unknown): unknown } | null,
  options?: {
    printers?: number;
    cloud?: boolean;
    env?: Record<string, string | undefined>;
    args?: string[];
    appData?: string;
    browser?: boolean;
    browserArgs?: string[];
    beforeProgram?: (stack: Stack) => unknown;
  },
): Promise<Stack>;

export function animationsSettled(page: unknown): Promise<unknown>;
