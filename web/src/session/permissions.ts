/*
 * What the signed-in staff member may do: the permission tables (`permissionTables.ts`) and the
 * operations that keep a staff member's own map.
 *
 * A map is kept in two places: the synchronised `permissions` column of the staff row (JSON text,
 * null for the role default) and the web-storage cache "staff_perms.<id>", which outlives sign-outs
 * and is not mirrored to the native store. Reads: the staff row through the data bridge, the cache
 * and the sign-in store. Gives: the cached map, the row with its `sync_queue` row, the audit row
 * STAFF_PERMS_CHANGED, the window event "staff-permissions-updated" and a push of pending changes.
 * None of these operations rejects.
 */
import { useMemo } from 'react';
import { database, staffCollection, syncQueueCollection } from '../shell/bridge/dbBridge';
import { isJsonObject, parseJsonObject } from '../shell/bridge/jsonObject';
import { authStorage } from './authStorage';
import { recordAuditLog } from './auditLog';
import { useAuthStore } from './authStore';
import { cloudSession } from './sessionLinks';
import { isFeatureEnabled } from './featureFlags';
import {
  PERMISSION_KEYS,
  getStaffPermissions,
  roleDefaultPermissions,
  staffPermissionsKey,
  type PermissionMap,
} from './permissionTables';

export * from './permissionTables';

export const STAFF_PERMISSIONS_UPDATED_EVENT = 'staff-permissions-updated';

/** The row's map: JSON text as stored, or an object as some readers hand it over. */
function parseStoredMap(value: unknown): Partial<PermissionMap> {
  if (typeof value === 'string') return parseJsonObject(value) as Partial<PermissionMap>;
  if (isJsonObject(value)) return value as Partial<PermissionMap>;
  throw new Error('the staff row holds no permission map');
}

const hasStoredMap = (value: unknown) => value !== null && value !== undefined && value !== '';

/**
 * The staff member's map as their row holds it, laid over the role default, refreshed into the
 * cache (and the signed-in state when it is theirs). Run after every successful PIN check.
 */
export async function hydrateStaffPermissions(staffId: string, role?: string | null): Promise<PermissionMap> {
  if (!staffId) return roleDefaultPermissions(role);
  try {
    const row = await staffCollection.find(staffId);
    const effectiveRole = role ?? (typeof row.role === 'string' ? row.role : null);
    if (!hasStoredMap(row.permissions)) return getStaffPermissions(staffId, effectiveRole);

    const merged: PermissionMap = { ...roleDefaultPermissions(effectiveRole), ...parseStoredMap(row.permissions) };
    localStorage.setItem(staffPermissionsKey(staffId), JSON.stringify(merged));
    if (useAuthStore.getState().currentStaffId === staffId) useAuthStore.setState({ currentStaffPermissions: merged });
    return merged;
  } catch (error) {
    console.warn('[Permissions] Failed to hydrate staff permissions from DB:', error);
    return getStaffPermissions(staffId, role);
  }
}

async function saveToStaffRow(staffId: string, permissionsJson: string): Promise<void> {
  try {
    await database.write(async (tx) => {
      const row = await staffCollection.find(staffId);
      const now = Date.now();
      await row.update((record) => {
        record.permissions = permissionsJson;
        record.updated_at = now;
      }, tx);
      const restaurantId =
        (typeof row.restaurant_id === 'string' && row.restaurant_id) ||
        authStorage.getString('auth.restaurant_id') ||
        authStorage.getString('restaurant.id') ||
        '';
      await syncQueueCollection.create((record) => {
        record.restaurant_id = restaurantId;
        record.restaurantId = restaurantId;
        record.entity_type = 'staff';
        record.entity_id = staffId;
        record.operation = 'UPDATE';
        record.payload = JSON.stringify({ permissions: permissionsJson, restaurant_id: restaurantId, updated_at: now });
        record.synced = 0;
      }, tx);
    });
    console.log(`[Permissions] Saved permissions for staff ${staffId} to DB & sync queue.`);
  } catch (error) {
    console.warn('[Permissions] Failed to save permissions to local DB:', error);
  }
}

/**
 * Stores a staff member's map: the cache (and the signed-in state when it is theirs) first, so the
 * change applies even when the database write fails; then the row, the audit entry, the event and
 * the pushes. Resolves in every case.
 */
export async function setStaffPermissions(staffId: string, permissions: Partial<PermissionMap>): Promise<void> {
  try {
    const permissionsJson = JSON.stringify(permissions);
    localStorage.setItem(staffPermissionsKey(staffId), permissionsJson);
    if (useAuthStore.getState().currentStaffId === staffId) useAuthStore.setState({ currentStaffPermissions: permissions });

    await saveToStaffRow(staffId, permissionsJson);

    Promise.resolve()
      .then(() => {
        cloudSession('refreshPendingCount')();
        return cloudSession('pushPendingChanges')();
      })
      .catch(() => undefined); // the push below reports a failure

    try {
      await recordAuditLog({ action: 'STAFF_PERMS_CHANGED', entityType: 'staff', entityId: staffId, payload: { staffId, permissions } });
    } catch (error) {
      console.warn('[Permissions] Failed to record STAFF_PERMS_CHANGED audit log:', error);
    }

    window.dispatchEvent(new CustomEvent(STAFF_PERMISSIONS_UPDATED_EVENT, { detail: { staffId, permissions } }));

    try {
      await cloudSession('pushPendingChanges')();
    } catch (error) {
      console.warn('[Permissions] Immediate cloud push failed (queued for retry):', error);
    }
  } catch (error) {
    console.error('Failed to save staff permissions:', error);
  }
}

export type PermissionView = PermissionMap & { canDeleteBill: boolean; isFullAccess: boolean };

/** The answer of `usePermissions` for a given signed-in state (the hook recomputes it on change). */
export function resolvePermissions(staffId: string | null, role: string | null, ownerToken: string | null): PermissionView {
  const billDelete = isFeatureEnabled('billDelete');
  const fullAccess = role === 'OWNER' || (!staffId && !role && !!ownerToken);
  if (fullAccess) {
    const map = Object.fromEntries(PERMISSION_KEYS.map((key) => [key, key === 'delete_order' ? billDelete : true]));
    return { ...(map as PermissionMap), canDeleteBill: billDelete, isFullAccess: true };
  }
  const map = staffId ? getStaffPermissions(staffId, role) : roleDefaultPermissions(role);
  const canDeleteBill = billDelete && map.delete_order === true;
  return { ...map, delete_order: canDeleteBill, canDeleteBill, isFullAccess: false };
}

/** The signed-in staff member's permissions for a screen, with bill deletion under its flag. */
export function usePermissions(): PermissionView {
  const staffId = useAuthStore((s) => s.currentStaffId);
  const role = useAuthStore((s) => s.currentStaffRole);
  const ownerToken = useAuthStore((s) => s.ownerToken);
  const featureFlags = useAuthStore((s) => s.featureFlags);
  // featureFlags is read through isFeatureEnabled; it is listed so that new flags recompute.
  return useMemo(() => resolvePermissions(staffId, role, ownerToken), [staffId, role, ownerToken, featureFlags]);
}
