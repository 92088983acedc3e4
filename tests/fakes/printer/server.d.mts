// Types for tests written in TypeScript that start the network printer stand-in.
export interface PrintedJob {
  bytes: Buffer;
  at: number;
  /** The stand-in reset the connection after its `resetAfter` bytes. */
  cut: boolean;
}

export interface PrinterFake {
  host: string;
  readonly port: number;
  readonly address: string;
  jobs(): PrintedJob[];
  texts(): string[];
  connections(): number;
  clear(): void;
  resetAfter(bytes: number | null): void;
  readonly running: boolean;
  stop(): Promise<void>;
  restart(): Promise<void>;
  close(): Promise<void>;
}

export function startPrinterFake(options?: { port?: number; host?: string }): Promise<PrinterFake>;
