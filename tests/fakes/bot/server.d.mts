// Types for tests written in TypeScript that start the messaging-bot stand-in.
import type { IncomingHttpHeaders } from 'node:http';

export interface BotRequestLogEntry {
  seq: number;
  time: number;
  method: string;
  path: string;
  query: Record<string, string>;
  headers: IncomingHttpHeaders;
  body: unknown;
  /** The body exactly as received ("" when none). */
  rawBody: string;
  status: number;
  fault: boolean;
}

export interface BotFake {
  url: string;
  port: number;
  requests(path?: string): BotRequestLogEntry[];
  /** POSTs (or sends `method`) to /__control/<path> and answers its JSON. */
  control(path: string, body?: unknown, method?: string): Promise<unknown>;
  close(): Promise<void>;
}

export function startBotFake(options?: { port?: number; host?: string }): Promise<BotFake>;
