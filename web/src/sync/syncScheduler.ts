/*
 * Keeps the online state and runs the periodic and write-triggered syncs.
 *
 * Stand-in until the sync services arrive: `start` and `stop` set no timer and add no listener,
 * so nothing is ever sent over the network.
 */

let started = false;

export const syncScheduler = {
  start(): void {
    started = true;
  },
  stop(): void {
    started = false;
  },
  isRunning(): boolean {
    return started;
  },
  /** Told whether the billing screen is open; the real scheduler picks its interval by it. */
  setBillingActive(_active: boolean): void {
    return undefined;
  },
};

export default syncScheduler;
