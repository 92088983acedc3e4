// Types for tests written in TypeScript that start the cloud stand-in.
import type { IncomingHttpHeaders } from 'node:http';

export interface CloudRequestLogEntry {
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
  /** The query exactly as sent, without its "?" ("" when none). */
  rawQuery: string;
}

export interface CloudFake {
  url: string;
  port: number;
  requests(path?: string): CloudRequestLogEntry[];
  close(): Promise<void>;
}

export function startCloudFake(options?: { port?: number; host?: string }): Promise<CloudFake>;
