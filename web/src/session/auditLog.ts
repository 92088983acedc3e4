/*
 * The audit log proper: one `audit_logs` row per protected action on orders, bills, staff and
 * reports, written together with its `sync_queue` row in one database write so the cloud receives
 * every row the terminal keeps. Discounts, voids and deletions are refused without a reason.
 *
 * Reads: the restaurant id from web storage ("auth.restaurant_id", else "restaurant.id") and the
 * signed-in staff member from the sign-in store. Gives: the two rows through the data bridge, and
 * the error toasts "Audit Blocked" (refused) and "Audit Warning" (the write failed).
 */
import { auditLogCollection, database, syncQueueCollection, type WriteScope } from '../shell/bridge/dbBridge';
import { isJsonObject } from '../shell/bridge/jsonObject';
import { toast } from '../shell/kit/toastStore';
import { authStorage } from './authStorage';
import { useAuthStore } from './authStore';

/** Actions that cannot be recorded without a reason. */
export const AUDIT_REASON_REQUIRED: ReadonlySet<string> = new Set(['APPLY_DISCOUNT', 'VOID_ORDER', 'VOID_ORDER_ITEM', 'DELETE_ORDER']);

export const AUDIT_WRITE_FAILED_MESSAGE = 'Audit log save nahi hua. Action complete ho gaya par record missing hai.';

export interface AuditEntry {
  action: string;
  /** Kind of the thing acted on: "orders", "order_items", "staff", "reports". */
  entityType: string;
  entityId: string;
  /** Details, as an object or JSON text; a reason may also arrive here as `reason` or `discountReason`. */
  payload?: Record<string, unknown> | string | null;
  reason?: string | null;
  userId?: string | null;
  userName?: string | null;
}

const nonBlankText = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value : undefined;

/** The entry's reason, else the payload's `reason`, else its `discountReason`; blanks count as none. */
function resolveReason(entry: AuditEntry): string | undefined {
  const payload = isJsonObject(entry.payload) ? entry.payload : {};
  return nonBlankText(entry.reason) ?? nonBlankText(payload.reason) ?? nonBlankText(payload.discountReason);
}

function normalisePayload(payload: AuditEntry['payload']): Record<string, unknown> {
  if (isJsonObject(payload)) return { ...payload };
  if (typeof payload === 'string') {
    try {
      const parsed: unknown = JSON.parse(payload);
      return isJsonObject(parsed) ? parsed : { raw: payload };
    } catch {
      return { raw: payload };
    }
  }
  return {};
}

const randomSuffix = () => Math.random().toString(36).substring(2, 9);

/** With `tx` the entry is written inside that write and shares its outcome. */
export async function recordAuditLog(entry: AuditEntry, tx?: WriteScope): Promise<void> {
  const staff = useAuthStore.getState();
  const restaurantId = authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id') ?? 'default_restaurant';
  const userId = entry.userId || staff.currentStaffId || 'system';
  const userName = entry.userName || staff.currentStaffName || 'Staff';
  const reason = resolveReason(entry);

  if (AUDIT_REASON_REQUIRED.has(entry.action) && reason === undefined) {
    const message = `Audit reason is mandatory for action "${entry.action}". Action blocked.`;
    console.error(`[AuditService] ${message}`);
    toast.error(message, 'Audit Blocked');
    throw new Error(message);
  }

  const now = Date.now();
  const details = normalisePayload(entry.payload);
  if (reason !== undefined && !('reason' in details)) details.reason = reason;
  const payloadText = JSON.stringify(details);
  const auditId = `audit_${now}_${randomSuffix()}`;
  const row = {
    id: auditId,
    restaurant_id: restaurantId,
    action: entry.action,
    entity_type: entry.entityType,
    entity_id: entry.entityId,
    payload: payloadText,
    user_id: userId,
    user_name: userName,
    created_at: now,
    updated_at: now,
  };

  try {
    await database.write(async (write) => {
      await auditLogCollection.create((record) => {
        Object.assign(record, row, { restaurantId, createdAt: now, updatedAt: now });
      }, write);
      await syncQueueCollection.create((record) => {
        Object.assign(record, {
          id: `sq_${auditId}_${now}`,
          restaurant_id: restaurantId,
          restaurantId,
          entity_type: 'audit_logs',
          entity_id: auditId,
          operation: 'CREATE',
          payload: JSON.stringify(row),
          synced: 0,
          created_at: now,
          createdAt: now,
        });
      }, write);
    }, tx);
  } catch (error) {
    console.error('[AuditService] Failed to record audit log entry:', error);
    toast.error(AUDIT_WRITE_FAILED_MESSAGE, 'Audit Warning');
    throw error;
  }
  console.log(
    `[AuditService] Recorded audit action: ${entry.action} by ${userName} (${userId}) on ${entry.entityType}:${entry.entityId}`,
  );
}

/** For callers whose action stands whatever happens to its audit row. */
export async function recordAuditLogSafe(entry: AuditEntry, tx?: WriteScope): Promise<void> {
  try {
    await recordAuditLog(entry, tx);
  } catch (error) {
    console.warn('[AuditService] Non-blocking audit log skipped on failure:', error);
  }
}

export { logAudit } from './localAuditTrail';
