/*
 * The rules of the staff screens that need no storage: which PINs are too weak for a new or
 * changed profile, the role a profile's role cell moves to next, and which changes touch an OWNER
 * profile and so need an OWNER signed in.
 */
import type { StaffRole } from './permissionTables';

/** The order the role cell walks through; any other role (ADMIN) moves to OWNER. */
export const ROLE_CYCLE: readonly StaffRole[] = ['OWNER', 'MANAGER', 'WAITER', 'KITCHEN'];

export const ROLE_CHOICES: ReadonlyArray<{ value: StaffRole; label: string }> = [
  { value: 'OWNER', label: 'Owner' },
  { value: 'MANAGER', label: 'Manager' },
  { value: 'WAITER', label: 'Waiter' },
  { value: 'KITCHEN', label: 'Kitchen / Chef' },
];

export const isFourDigitPin = (pin: string) => /^[0-9]{4}$/.test(pin);

/** Four equal digits, or a run rising or falling by one at each step (no wrap from 9 to 0). */
export function isWeakPin(pin: string): boolean {
  if (!isFourDigitPin(pin)) return false;
  const digits = [...pin].map(Number);
  const stepsBy = (step: number) => digits.every((digit, index) => index === 0 || digit - digits[index - 1] === step);
  return stepsBy(0) || stepsBy(1) || stepsBy(-1);
}

export function nextRole(role: string): StaffRole {
  const index = ROLE_CYCLE.indexOf(role as StaffRole);
  return index < 0 ? 'OWNER' : ROLE_CYCLE[(index + 1) % ROLE_CYCLE.length];
}

/** One change the staff screen is about to make. */
export type StaffChange =
  | { kind: 'add'; name: string; role: string }
  | { kind: 'role'; from: string; to: string }
  | { kind: 'pin'; role: string }
  | { kind: 'deactivate'; role: string };

const isOwner = (role: string | null | undefined) => String(role ?? '').toUpperCase() === 'OWNER';

/**
 * Whether the change alters a profile that is an OWNER before or after it. Adding a profile
 * counts when it adds an OWNER or when its name is one `addStaff` would match to an active OWNER
 * (that row would be overwritten).
 */
export function touchesOwnerProfile(change: StaffChange, activeStaff: ReadonlyArray<{ name: string; role: string }>): boolean {
  switch (change.kind) {
    case 'add': {
      const name = change.name.trim().toLowerCase();
      return isOwner(change.role) || activeStaff.some((staff) => isOwner(staff.role) && staff.name.trim().toLowerCase() === name);
    }
    case 'role':
      return isOwner(change.from) || isOwner(change.to);
    default:
      return isOwner(change.role);
  }
}

/** Only a signed-in OWNER may change OWNER profiles; anyone with the screen may change the rest. */
export function mayMakeStaffChange(
  signedInRole: string | null | undefined,
  change: StaffChange,
  activeStaff: ReadonlyArray<{ name: string; role: string }>,
): boolean {
  return isOwner(signedInRole) || !touchesOwnerProfile(change, activeStaff);
}
