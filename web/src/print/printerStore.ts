/*
 * The receipt printer configuration and whether the current printer answered its last ping.
 *
 * Stand-in until the print services arrive: `loadConfig` resolves at once with no printer set.
 * It reads no stored configuration and pings nothing.
 */
import { create } from 'zustand';
import type { DesktopPrinterConfig } from '../shell/nativeTypes';

export interface PrinterState {
  config: DesktopPrinterConfig | null;
  configs: DesktopPrinterConfig[];
  isConnected: boolean;
  lastError: string | null;
  /** Never rejects. */
  loadConfig: () => Promise<void>;
}

export const usePrinterStore = create<PrinterState>(() => ({
  config: null,
  configs: [],
  isConnected: false,
  lastError: null,
  loadConfig: async () => undefined,
}));
