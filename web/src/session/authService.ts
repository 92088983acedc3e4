/*
 * Staff profiles: the active staff list, PIN sign-in (the cloud's check first, then the local
 * hash), the elevated PIN of protected screens, and creating, re-PINning, re-roling and
 * deactivating profiles.
 *
 * Reads: the `staff` and `sync_queue` tables through the data bridge; "auth.token",
 * "auth.restaurant_id" and "restaurant.id" through `authStorage`; the cloud's
 * POST "/api/staff/verify-pin" on the sync node (`getWorkerBaseUrl`), 4 s per attempt, with the
 * owner's bearer token unless the session is offline. Gives: staff rows, each local change with its
 * `sync_queue` row in one write (a copy of a cloud-verified profile gets none), the audit rows
 * PIN_CHANGED and STAFF_DELETED, the cached permission map "staff_perms.<id>", the signed-in staff
 * member in the auth store, and a push of pending changes. PINs and check bodies are never logged.
 */
import { database, Q, staffCollection, syncQueueCollection, type ModelRecord, type WriteScope } from '../shell/bridge/dbBridge';
import { getWorkerBaseUrl } from '../shell/net/config';
import { authStorage } from './authStorage';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { recordAuditLog } from './auditLog';
import { useAuthStore } from './authStore';
import { cloudSession } from './sessionLinks';
import { hydrateStaffPermissions, staffPermissionsKey, type StaffRole } from './permissions';
import {
  checkPinLockout,
  clearPinLockout,
  deduplicateActiveStaff,
  hashPin,
  needsPinRehash,
  recordFailedPinAttempt,
  verifyPinHash,
} from './pinHash';

export const CLOUD_PIN_CHECK_TIMEOUT_MS = 4000;

export interface StaffSummary {
  id: string;
  name: string;
  role: StaffRole;
  pin: '****';
  isActive: boolean;
  restaurantId?: string;
}

export type PinCheckResult = { success: true; staff: StaffSummary } | { success: false; error: string };

export interface VerifyPinOptions {
  /** Neither check nor count the staff member's own lockout (the caller keeps its own scope). */
  skipLockout?: boolean;
}

/** The staff member as the cloud's check returns it. */
interface CloudStaff {
  id: string;
  name?: string;
  role?: string;
  pin_hash?: string;
  permissions?: unknown;
}

type CloudAnswer =
  | { kind: 'verified'; staff: CloudStaff }
  | { kind: 'rejected'; status: 401 | 403; message: string }
  | { kind: 'local'; reason: 'fallback' | 'not_found' | 'unavailable' };

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const isActiveFlag = (value: unknown) => value === 1 || value === true || value === '1';

function toSummary(row: ModelRecord | Record<string, unknown>): StaffSummary {
  return { id: String(row.id), name: text(row.name), role: text(row.role) as StaffRole, pin: '****', isActive: isActiveFlag(row.is_active) };
}

function storedRestaurantId(): string | undefined {
  return authStorage.getString('auth.restaurant_id') || authStorage.getString('restaurant.id') || undefined;
}

/** The restaurant a queue payload names: the row's own, else the stored one, else empty. */
function payloadRestaurantId(row: Record<string, unknown> | null): string {
  return text(row?.restaurant_id) || storedRestaurantId() || '';
}

async function queueStaffChange(
  staffId: string,
  operation: 'CREATE' | 'UPDATE',
  payload: Record<string, unknown>,
  restaurantId: string,
  tx?: WriteScope,
): Promise<void> {
  await syncQueueCollection.create((record) => {
    record.restaurant_id = restaurantId;
    record.restaurantId = restaurantId;
    record.entity_type = 'staff';
    record.entity_id = staffId;
    record.operation = operation;
    record.payload = JSON.stringify(payload);
    record.synced = 0;
  }, tx);
}

/** After a local change: refresh the pending count and push, neither awaited. */
function announceLocalChange(): void {
  void Promise.resolve()
    .then(() => cloudSession('refreshPendingCount')())
    .catch(() => undefined);
  void Promise.resolve()
    .then(() => cloudSession('pushPendingChanges')())
    .catch((error: unknown) => console.warn('[authService] Background push failed (queued for retry):', error));
}

async function findStaff(staffId: string): Promise<ModelRecord | null> {
  try {
    return await staffCollection.find(staffId);
  } catch {
    return null;
  }
}

async function readActiveStaff(): Promise<ModelRecord[]> {
  return staffCollection.query(Q.where('is_active', true)).fetch();
}

// ---- The cloud's check ----------------------------------------------------------------------

function readCloudStaff(value: unknown): CloudStaff | null {
  if (value === null || typeof value !== 'object') return null;
  const staff = value as Record<string, unknown>;
  if (typeof staff.id !== 'string' && typeof staff.id !== 'number') return null;
  return {
    id: String(staff.id),
    name: typeof staff.name === 'string' ? staff.name : undefined,
    role: typeof staff.role === 'string' ? staff.role : undefined,
    pin_hash: typeof staff.pin_hash === 'string' && staff.pin_hash !== '' ? staff.pin_hash : undefined,
    permissions: staff.permissions ?? undefined,
  };
}

async function askCloud(staffId: string, pin: string): Promise<CloudAnswer> {
  const restaurantId = storedRestaurantId();
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (restaurantId) headers['X-Restaurant-ID'] = restaurantId;
  const token = authStorage.getString('auth.token');
  if (token && !token.startsWith('offline_')) headers.Authorization = `Bearer ${token}`;

  let response;
  try {
    response = await fetchWithTimeout(
      `${getWorkerBaseUrl()}/api/staff/verify-pin`,
      { method: 'POST', headers, body: JSON.stringify({ staffId, pin, restaurantId: restaurantId ?? '' }) },
      CLOUD_PIN_CHECK_TIMEOUT_MS,
    );
  } catch (error) {
    console.warn('[authService] Cloud PIN check unreachable, checking locally:', error instanceof Error ? error.message : error);
    return { kind: 'local', reason: 'unavailable' };
  }

  let body: Record<string, unknown> | null = null;
  try {
    const parsed: unknown = await response.json();
    if (parsed !== null && typeof parsed === 'object') body = parsed as Record<string, unknown>;
  } catch {
    body = null;
  }

  if (response.status === 401 || response.status === 403) {
    const error = text(body?.error);
    const fallback = response.status === 401 ? 'Invalid PIN' : 'Staff account deactivated';
    return { kind: 'rejected', status: response.status, message: error || fallback };
  }
  if (response.status === 404) {
    console.warn(`[authService] Staff ${staffId} is unknown to the cloud, checking locally.`);
    return { kind: 'local', reason: 'not_found' };
  }
  if (body?.fallbackToLocal) return { kind: 'local', reason: 'fallback' };
  const staff = response.ok && body?.success === true ? readCloudStaff(body.staff) : null;
  if (staff) return { kind: 'verified', staff };
  console.warn(`[authService] Cloud PIN check gave no usable answer (status ${response.status}), checking locally.`);
  return { kind: 'local', reason: 'unavailable' };
}

async function hasPendingStaffChange(staffId: string): Promise<boolean> {
  const pending = await syncQueueCollection
    .query(Q.where('entity_type', 'staff'), Q.where('entity_id', staffId), Q.where('synced', 0))
    .fetchCount();
  return pending > 0;
}

/** Keeps a local copy of a profile the cloud has just verified; no queue row, the cloud has it. */
async function cacheCloudStaff(staff: CloudStaff, pin: string): Promise<void> {
  try {
    const permissionsText =
      staff.permissions === undefined ? undefined : typeof staff.permissions === 'string' ? staff.permissions : JSON.stringify(staff.permissions);
    await database.write(async (tx) => {
      const row = await findStaff(staff.id);
      const storedHash = text(row?.pin_hash);
      const hash = storedHash ? undefined : (staff.pin_hash ?? (await hashPin(staff.id, pin)));
      const now = Date.now();
      if (row) {
        await row.update((record) => {
          if (staff.name !== undefined) record.name = staff.name;
          if (staff.role !== undefined) record.role = staff.role;
          record.is_active = 1;
          if (hash !== undefined) record.pin_hash = hash;
          if (permissionsText !== undefined) record.permissions = permissionsText;
          record.updated_at = now;
        }, tx);
      } else {
        await staffCollection.create((record) => {
          record.id = staff.id;
          record.server_id = staff.id;
          record.name = staff.name ?? '';
          record.role = staff.role ?? '';
          record.pin_hash = hash;
          record.is_active = 1;
          record.permissions = permissionsText ?? null;
          record.updated_at = now;
        }, tx);
      }
    });
    if (permissionsText !== undefined) localStorage.setItem(staffPermissionsKey(staff.id), permissionsText);
  } catch (error) {
    console.warn('[authService] Failed to cache cloud staff record locally:', error);
  }
}

async function signInVerifiedByCloud(staff: CloudStaff, pin: string): Promise<PinCheckResult> {
  clearPinLockout(staff.id);
  await cacheCloudStaff(staff, pin);
  const role = (staff.role ?? '') as StaffRole;
  const name = staff.name ?? '';
  useAuthStore.getState().setCurrentStaff(role, name, staff.id);
  await hydrateStaffPermissions(staff.id, role);
  return { success: true, staff: { id: staff.id, name, role, pin: '****', isActive: true } };
}

// ---- The local check ------------------------------------------------------------------------

const lockedMessage = (seconds: number) => `Account locked due to too many failed attempts. Try again in ${seconds}s.`;

async function upgradeStoredHash(staffId: string, pin: string): Promise<void> {
  try {
    const hash = await hashPin(staffId, pin);
    await database.write(async (tx) => {
      const row = await staffCollection.find(staffId);
      const now = Date.now();
      await row.update((record) => {
        record.pin_hash = hash;
        record.updated_at = now;
      }, tx);
      await queueStaffChange(staffId, 'UPDATE', { pin_hash: hash, updated_at: now }, payloadRestaurantId(row), tx);
    });
    announceLocalChange();
  } catch (error) {
    console.warn('[authService] Failed to auto-migrate PIN:', error);
  }
}

async function checkLocally(staffId: string, pin: string, skipLockout: boolean): Promise<PinCheckResult> {
  const row = await findStaff(staffId);
  if (!row || !isActiveFlag(row.is_active)) {
    if (!skipLockout) recordFailedPinAttempt(staffId);
    return { success: false, error: 'Staff account inactive or not found' };
  }
  const storedHash = text(row.pin_hash);
  if (!(await verifyPinHash(staffId, pin, storedHash))) {
    if (skipLockout) return { success: false, error: 'Invalid PIN' };
    const lock = recordFailedPinAttempt(staffId);
    return { success: false, error: lock.locked ? lockedMessage(lock.remainingSeconds) : 'Invalid PIN' };
  }
  clearPinLockout(staffId);
  if (needsPinRehash(storedHash)) await upgradeStoredHash(staffId, pin);
  const summary = toSummary(row);
  useAuthStore.getState().setCurrentStaff(summary.role, summary.name, summary.id);
  await hydrateStaffPermissions(summary.id);
  return { success: true, staff: summary };
}

// ---- The service ----------------------------------------------------------------------------

async function getStaffList(): Promise<StaffSummary[]> {
  try {
    return deduplicateActiveStaff(await readActiveStaff()).map(toSummary);
  } catch (error) {
    console.error('Failed to fetch staff list:', error);
    return [];
  }
}

async function verifyPin(staffId: string, pin: string, options: VerifyPinOptions = {}): Promise<PinCheckResult> {
  const skipLockout = options.skipLockout === true;
  try {
    if (!skipLockout) {
      const lock = checkPinLockout(staffId);
      if (lock.locked) return { success: false, error: lockedMessage(lock.remainingSeconds) };
    }

    const answer = await askCloud(staffId, pin);
    if (answer.kind === 'verified') return await signInVerifiedByCloud(answer.staff, pin);
    if (answer.kind === 'rejected') {
      if (answer.status === 401 && (await hasPendingStaffChange(staffId))) {
        console.log(`[authService] Cloud rejected the PIN of staff ${staffId}, which has unsynced local changes; checking locally.`);
        return await checkLocally(staffId, pin, skipLockout);
      }
      if (skipLockout) return { success: false, error: answer.message };
      const lock = recordFailedPinAttempt(staffId);
      return { success: false, error: lock.locked ? `Account locked. Try again in ${lock.remainingSeconds}s.` : answer.message };
    }
    return await checkLocally(staffId, pin, skipLockout);
  } catch (error) {
    console.error('PIN verification failed:', error);
    return { success: false, error: 'Verification error' };
  }
}

async function verifyElevatedPin(pin: string, roles: string[], scope: string, extraIds: string[] = []): Promise<PinCheckResult> {
  const tooMany = (seconds: number) => `Too many failed attempts. Try again in ${seconds}s.`;
  try {
    const lock = checkPinLockout(scope);
    if (lock.locked) return { success: false, error: tooMany(lock.remainingSeconds) };

    let active: StaffSummary[] = [];
    try {
      active = deduplicateActiveStaff(await readActiveStaff()).map(toSummary);
    } catch (error) {
      console.warn('[authService] Failed to read staff for the elevated PIN check:', error);
    }
    const wanted = new Set(roles.map((role) => role.toUpperCase()));
    const elevated = active.filter((staff) => wanted.has(staff.role.toUpperCase()));
    const candidates = elevated.length > 0 ? elevated : active;

    const tried = new Set<string>();
    for (const id of [...candidates.map((staff) => staff.id), ...extraIds]) {
      if (tried.has(id)) continue;
      tried.add(id);
      const result = await verifyPin(id, pin, { skipLockout: true });
      if (result.success) {
        clearPinLockout(scope);
        return result;
      }
    }

    const failed = recordFailedPinAttempt(scope);
    return { success: false, error: failed.locked ? tooMany(failed.remainingSeconds) : 'Incorrect PIN. Access Denied.' };
  } catch (error) {
    console.error('PIN verification failed:', error);
    return { success: false, error: 'Verification error' };
  }
}

async function addStaff(name: string, role: StaffRole, pin: string): Promise<StaffSummary & { restaurantId: string }> {
  const trimmedName = name.trim();
  const result = await database.write(async (tx) => {
    const active = await readActiveStaff();
    const existing = active.find(
      (row) => text(row.name).trim().toLowerCase() === trimmedName.toLowerCase() || (role === 'OWNER' && text(row.role).toUpperCase() === 'OWNER'),
    );
    const now = Date.now();
    let id: string;
    let restaurantId: string;
    let hash: string;
    if (existing) {
      id = existing.id;
      hash = await hashPin(id, pin);
      restaurantId = payloadRestaurantId(existing);
      await existing.update((record) => {
        record.name = trimmedName;
        record.role = role;
        record.pin_hash = hash;
        record.is_active = 1;
        if (!text(record.restaurant_id)) record.restaurant_id = restaurantId;
        record.updated_at = now;
      }, tx);
    } else {
      const created = await staffCollection.create((record) => {
        record.name = trimmedName;
        record.role = role;
        record.pin_hash = '';
        record.is_active = 1;
        record.restaurant_id = storedRestaurantId() ?? record.restaurant_id ?? '';
        record.updated_at = now;
      }, tx);
      id = created.id;
      restaurantId = payloadRestaurantId(created);
      hash = await hashPin(id, pin);
      await created.update((record) => {
        record.pin_hash = hash;
        record.updated_at = now;
      }, tx);
    }
    await queueStaffChange(id, existing ? 'UPDATE' : 'CREATE', {
      name: trimmedName,
      role,
      pin_hash: hash,
      is_active: 1,
      restaurant_id: restaurantId,
      updated_at: now,
    }, restaurantId, tx);
    return { id, name: trimmedName, role, pin: '****' as const, isActive: true, restaurantId };
  });
  announceLocalChange();
  return result;
}

/** Changes one staff row and queues the change in one write; rejects when the row is missing. */
async function updateStaffRow(
  staffId: string,
  change: (record: ModelRecord) => void,
  payloadOf: (now: number) => Record<string, unknown>,
): Promise<void> {
  await database.write(async (tx) => {
    const row = await staffCollection.find(staffId);
    const now = Date.now();
    await row.update((record) => {
      change(record);
      record.updated_at = now;
    }, tx);
    const restaurantId = payloadRestaurantId(row);
    await queueStaffChange(staffId, 'UPDATE', { ...payloadOf(now), restaurant_id: restaurantId }, restaurantId, tx);
  });
}

async function updatePin(staffId: string, pin: string): Promise<void> {
  const hash = await hashPin(staffId, pin);
  await updateStaffRow(
    staffId,
    (record) => {
      record.pin_hash = hash;
    },
    (now) => ({ pin_hash: hash, updated_at: now }),
  );
  try {
    await recordAuditLog({ action: 'PIN_CHANGED', entityType: 'staff', entityId: staffId, payload: { staffId } });
  } catch (error) {
    console.warn('[authService] Failed to record PIN_CHANGED audit log:', error);
  }
  announceLocalChange();
}

async function updateRole(staffId: string, role: StaffRole): Promise<void> {
  await updateStaffRow(
    staffId,
    (record) => {
      record.role = role;
    },
    (now) => ({ role, updated_at: now }),
  );
  announceLocalChange();
}

async function deactivateStaff(staffId: string): Promise<void> {
  let name = '';
  let role = '';
  await updateStaffRow(
    staffId,
    (record) => {
      name = text(record.name);
      role = text(record.role);
      record.is_active = 0;
    },
    (now) => ({ is_active: 0, updated_at: now }),
  );
  try {
    await recordAuditLog({ action: 'STAFF_DELETED', entityType: 'staff', entityId: staffId, payload: { staffId, name, role } });
  } catch (error) {
    console.warn('[authService] Failed to record STAFF_DELETED audit log:', error);
  }
  announceLocalChange();
}

export const authService = {
  getStaffList,
  verifyPin,
  verifyElevatedPin,
  addStaff,
  updatePin,
  updateRole,
  deactivateStaff,
};

export default authService;
