// The audit log over a fake bridge: the reason rule, the payload forms, the fallbacks of restaurant
// and user, and the local trail's cap and cut.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { recordAuditLog, recordAuditLogSafe, type AuditEntry } from './auditLog';
import { useAuthStore } from './authStore';
import { logAudit } from './localAuditTrail';

const NOW = 1_780_000_000_000;

let shell: FakeShell;

function inserted(table: string): Array<Record<string, unknown>> {
  return shell.argsOf('db_insert').filter((a) => a.table === table).map((a) => a.data as Record<string, unknown>);
}

const toasts = () => useToastStore.getState().toasts.map((t) => [t.type, t.title, t.message]);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  shell = installFakeShell();
  shell.on('db_insert', ({ data }) => data);
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ currentStaffId: null, currentStaffName: null });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeShell();
});

describe('the reason rule', () => {
  // [case, entry fields, recorded, stored reason]
  const cases: Array<[string, Partial<AuditEntry>, boolean, string | undefined]> = [
    ['no reason', {}, false, undefined],
    ['a blank reason', { reason: '   ' }, false, undefined],
    ['a blank reason and a blank payload reason', { reason: ' ', payload: { reason: '\t' } }, false, undefined],
    ['a reason in a JSON-text payload only', { payload: '{"reason":"late"}' }, false, undefined],
    ['a reason', { reason: 'Customer left' }, true, 'Customer left'],
    ['a payload reason', { payload: { reason: 'Wrong table' } }, true, 'Wrong table'],
    ['a blank reason and a payload discountReason', { reason: '  ', payload: { discountReason: 'Regular guest' } }, true, 'Regular guest'],
    ['a reason beside the payload reason', { reason: 'outer', payload: { reason: 'inner' } }, true, 'inner'],
  ];
  it.each(cases)('VOID_ORDER with %s', async (_label, fields, recorded, storedReason) => {
    const entry: AuditEntry = { action: 'VOID_ORDER', entityType: 'orders', entityId: 'o1', ...fields };
    if (recorded) {
      await recordAuditLog(entry);
      expect(JSON.parse(String(inserted('audit_logs')[0].payload)).reason).toBe(storedReason);
      expect(toasts()).toEqual([]);
    } else {
      const message = 'Audit reason is mandatory for action "VOID_ORDER". Action blocked.';
      await expect(recordAuditLog(entry)).rejects.toThrow(message);
      expect(shell.calls).toEqual([]); // nothing written, not even a savepoint
      expect(toasts()).toEqual([['error', 'Audit Blocked', message]]);
      expect(console.error).toHaveBeenCalledWith(`[AuditService] ${message}`);
    }
  });

  it.each(['APPLY_DISCOUNT', 'VOID_ORDER_ITEM', 'DELETE_ORDER'])('%s needs a reason too; other actions do not', async (action) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(recordAuditLogSafe({ action, entityType: 'orders', entityId: 'o1' })).resolves.toBeUndefined();
    await recordAuditLog({ action: 'REPRINT_BILL', entityType: 'orders', entityId: 'o1' });
    expect(inserted('audit_logs').map((r) => r.action)).toEqual(['REPRINT_BILL']);
  });
});

describe('the rows', () => {
  it('writes the audit row and its sync row in one savepoint, with one payload text', async () => {
    localStorage.setItem('auth.restaurant_id', 'rest-A');
    localStorage.setItem('restaurant.id', 'rest-B');
    useAuthStore.setState({ currentStaffId: 's1', currentStaffName: 'Ravi' });

    await recordAuditLog({ action: 'DELETE_ORDER', entityType: 'orders', entityId: 'o9', reason: 'Manual order deletion', payload: { orderId: 'o9', totalAmount: 120 } });

    expect(shell.rawSql().map((sql) => sql.split(' ')[0])).toEqual(['SAVEPOINT', 'RELEASE']);
    const [audit] = inserted('audit_logs');
    const [queued] = inserted('sync_queue');
    expect(audit).toMatchObject({
      restaurant_id: 'rest-A',
      action: 'DELETE_ORDER',
      entity_type: 'orders',
      entity_id: 'o9',
      user_id: 's1',
      user_name: 'Ravi',
      created_at: NOW,
      updated_at: NOW,
    });
    expect(audit.id).toMatch(new RegExp(`^audit_${NOW}_[0-9a-z]{1,7}$`));
    expect(audit.payload).toBe('{"orderId":"o9","totalAmount":120,"reason":"Manual order deletion"}');
    expect(queued).toMatchObject({
      id: `sq_${audit.id}_${NOW}`,
      restaurant_id: 'rest-A',
      entity_type: 'audit_logs',
      entity_id: audit.id,
      operation: 'CREATE',
      synced: 0,
      created_at: NOW,
    });
    expect(JSON.parse(String(queued.payload))).toEqual({
      id: audit.id,
      restaurant_id: 'rest-A',
      action: 'DELETE_ORDER',
      entity_type: 'orders',
      entity_id: 'o9',
      payload: audit.payload,
      user_id: 's1',
      user_name: 'Ravi',
      created_at: NOW,
      updated_at: NOW,
    });
    expect(console.log).toHaveBeenCalledWith('[AuditService] Recorded audit action: DELETE_ORDER by Ravi (s1) on orders:o9');
  });

  // [payload, stored payload object]
  const payloads: Array<[string, AuditEntry['payload'], Record<string, unknown>]> = [
    ['an object', { staffId: 's1' }, { staffId: 's1' }],
    ['JSON text', '{"staffId":"s1"}', { staffId: 's1' }],
    ['other text', 'moved by hand', { raw: 'moved by hand' }],
    ['JSON text that is no object', '[1,2]', { raw: '[1,2]' }],
    ['nothing', undefined, {}],
  ];
  it.each(payloads)('a payload given as %s', async (_label, payload, stored) => {
    await recordAuditLog({ action: 'PIN_CHANGED', entityType: 'staff', entityId: 's1', payload });
    expect(JSON.parse(String(inserted('audit_logs')[0].payload))).toEqual(stored);
  });

  it('falls back to "default_restaurant", "system" and "Staff", and to "restaurant.id" before that', async () => {
    await recordAuditLog({ action: 'PIN_CHANGED', entityType: 'staff', entityId: 's1' });
    expect(inserted('audit_logs')[0]).toMatchObject({ restaurant_id: 'default_restaurant', user_id: 'system', user_name: 'Staff' });

    localStorage.setItem('restaurant.id', 'rest-B');
    useAuthStore.setState({ currentStaffId: 's1', currentStaffName: 'Ravi' });
    await recordAuditLog({ action: 'MANAGER_OVERRIDE', entityType: 'staff', entityId: 'm1', userId: 'm1', userName: 'Meera', reason: 'Void' });
    expect(inserted('audit_logs')[1]).toMatchObject({ restaurant_id: 'rest-B', user_id: 'm1', user_name: 'Meera' });
  });

  it('a failing second insert rolls back, warns with "Audit Warning" and rejects; the safe form only logs', async () => {
    shell.on('db_insert', ({ table, data }) => {
      if (table === 'sync_queue') throw 'Database error: disk I/O error';
      return data;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await expect(recordAuditLog({ action: 'PIN_CHANGED', entityType: 'staff', entityId: 's1' })).rejects.toBe('Database error: disk I/O error');
    expect(shell.rawSql().map((sql) => sql.split(' ')[0])).toContain('ROLLBACK');
    expect(console.error).toHaveBeenCalledWith('[AuditService] Failed to record audit log entry:', 'Database error: disk I/O error');
    expect(toasts()).toEqual([['error', 'Audit Warning', 'Audit log save nahi hua. Action complete ho gaya par record missing hai.']]);

    await recordAuditLogSafe({ action: 'PIN_CHANGED', entityType: 'staff', entityId: 's1' });
    expect(warn).toHaveBeenCalledWith('[AuditService] Non-blocking audit log skipped on failure:', 'Database error: disk I/O error');
  });
});

describe('the local trail', () => {
  const stored = (restaurant = 'default') => JSON.parse(localStorage.getItem(`${restaurant}::tamrix.audit_logs`) ?? '[]') as Array<Record<string, unknown>>;

  it('keeps the newest 500 entries per restaurant and cuts details to 500 characters', () => {
    localStorage.setItem('auth.restaurant_id', 'rest-1');
    for (let i = 0; i < 500; i += 1) logAudit('STAFF_SWITCH', `staff ${i}`);
    logAudit('SETTINGS_CHANGE', 'owner@example.in', 'x'.repeat(800));

    const entries = stored('rest-1');
    expect(entries).toHaveLength(500);
    expect(entries[0].actor).toBe('staff 1');
    expect(entries[499]).toEqual({ timestamp: NOW, action: 'SETTINGS_CHANGE', actor: 'owner@example.in', details: 'x'.repeat(500) });
    expect('details' in entries[0]).toBe(false);
    expect(stored()).toEqual([]);
  });

  it('never throws: a full storage is logged, an unreadable list starts again', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem('default::tamrix.audit_logs', '{"not":"a list"}');
    logAudit('OWNER_LOGIN', 'owner');
    expect(stored()).toEqual([{ timestamp: NOW, action: 'OWNER_LOGIN', actor: 'owner' }]);

    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    expect(() => logAudit('OWNER_LOGOUT', 'owner')).not.toThrow();
    expect(warn).toHaveBeenCalledWith('[Audit] Failed to write audit log (localStorage may be full):', expect.any(DOMException));
  });
});
