/*
 * The short screen lock of the PIN screens, on top of the stored lockout of `pinHash`: wrong PINs
 * counted per staff id, and a 30-second lock once five are reached. Only a success resets a
 * count, so every wrong PIN after the fifth locks again at once. Kept in memory only: the sign-in
 * screen holds one for as long as it is shown, the staff switch one for the life of the page.
 */

export const SCREEN_LOCK_ATTEMPTS = 5;
export const SCREEN_LOCK_MS = 30_000;

export class PinAttemptLocks {
  private readonly failures = new Map<string, number>();
  private readonly lockedUntil = new Map<string, number>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  /** Seconds (rounded up) the profile stays locked; 0 when it is not. */
  remainingSeconds(staffId: string): number {
    const until = this.lockedUntil.get(staffId) ?? 0;
    return Math.max(0, Math.ceil((until - this.now()) / 1000));
  }

  /** Counts a wrong PIN; locks at the fifth and after, or at once when `forceLock`. */
  recordFailure(staffId: string, forceLock = false): { count: number; locked: boolean } {
    const count = (this.failures.get(staffId) ?? 0) + 1;
    this.failures.set(staffId, count);
    const locked = forceLock || count >= SCREEN_LOCK_ATTEMPTS;
    if (locked) this.lockedUntil.set(staffId, this.now() + SCREEN_LOCK_MS);
    return { count, locked };
  }

  reset(staffId: string): void {
    this.failures.delete(staffId);
    this.lockedUntil.delete(staffId);
  }
}

/** The staff switch's counts: they outlive closing the dialog, until the page reloads. */
export const staffSwitchLocks = new PinAttemptLocks();
