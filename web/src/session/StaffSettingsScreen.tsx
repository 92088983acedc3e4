/*
 * The staff tab of the settings ("/settings/staff"): the active profiles with their role, last
 * activity and number of orders, and the dialogs that add a profile, change a PIN, cycle a role,
 * edit permissions and deactivate a profile. Changes go through `authService` and
 * `setStaffPermissions`; a change that touches an OWNER profile runs only for a signed-in OWNER.
 *
 * Reads, besides the staff service: each profile's order count and newest order through one raw
 * SELECT on `orders`, and "staff.last_login.<id>".
 */
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { KeyRound, ShieldCheck, UserMinus, UserPlus, Users } from 'lucide-react';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Button } from '../shell/kit/Button';
import { database } from '../shell/bridge/dbBridge';
import { Modal } from '../shell/kit/Modal';
import { toast } from '../shell/kit/toastStore';
import { authService, type StaffSummary } from './authService';
import { useAuthStore, type StaffRole } from './authStore';
import { isFeatureEnabled } from './featureFlags';
import { getStaffPermissions, PERMISSION_KEYS, PERMISSION_LABELS, setStaffPermissions, type PermissionMap } from './permissions';
import { scopedStorage } from './scopedStorage';
import { PIN_LENGTH } from './PinPad';
import { isFourDigitPin, isWeakPin, mayMakeStaffChange, nextRole, ROLE_CHOICES, type StaffChange } from './staffRules';
import './authForm.css';
import './staffSettings.css';

interface StaffRow extends StaffSummary {
  totalOrders: number;
  lastActivity: number | null;
}

const WEAK_PIN_MESSAGE = 'Passcode is too weak. Avoid repeating (e.g. 0000) or sequential (e.g. 1234) digits.';
const OWNER_ONLY_MESSAGE = 'Only an Owner can change Owner profiles.';

const initialOf = (name: string) => (name.trim()[0] ?? '?').toUpperCase();
const digitsOnly = (value: string) => value.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH);

async function readActivity(staff: StaffSummary): Promise<StaffRow> {
  let totalOrders = 0;
  let lastOrderAt: number | null = null;
  try {
    const answer = await database.executeRaw(
      'SELECT COUNT(*) as total_orders, MAX(created_at) as last_order_at FROM orders WHERE staff_id = ?',
      [staff.id],
    );
    const row = Array.isArray(answer) ? answer[0] : undefined;
    totalOrders = Number(row?.total_orders ?? 0) || 0;
    const last = Number(row?.last_order_at);
    lastOrderAt = Number.isFinite(last) && last > 0 ? last : null;
  } catch (error) {
    console.warn(`Failed to fetch orders stats for staff ${staff.id}:`, error);
  }
  const login = Number(scopedStorage.getString(`staff.last_login.${staff.id}`));
  const lastLogin = Number.isFinite(login) && login > 0 ? login : null;
  const lastActivity = lastOrderAt === null ? lastLogin : lastLogin === null ? lastOrderAt : Math.max(lastOrderAt, lastLogin);
  return { ...staff, totalOrders, lastActivity };
}

type Dialog =
  | { kind: 'add' }
  | { kind: 'pin'; staff: StaffRow }
  | { kind: 'permissions'; staff: StaffRow; permissions: PermissionMap }
  | null;

export function StaffSettingsScreen() {
  const [staff, setStaff] = useState<StaffRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [busy, setBusy] = useState(false);
  const [newName, setNewName] = useState('');
  const [newRole, setNewRole] = useState<StaffRole>('WAITER');
  const [newPin, setNewPin] = useState('');
  const [changedPin, setChangedPin] = useState('');

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await authService.getStaffList();
      setStaff(await Promise.all(list.map(readActivity)));
    } catch (error) {
      console.error('Failed to load staff list:', error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  /** The OWNER rule; refuses with the toast and answers false when the change is not allowed. */
  const allowed = async (change: StaffChange): Promise<boolean> => {
    const active = await authService.getStaffList();
    if (mayMakeStaffChange(useAuthStore.getState().currentStaffRole, change, active)) return true;
    toast.error(OWNER_ONLY_MESSAGE, 'Access Denied');
    return false;
  };

  const closeDialog = () => {
    setDialog(null);
    setChangedPin('');
  };

  const saveNewStaff = async (event: FormEvent) => {
    event.preventDefault();
    if (!newName.trim() || !isFourDigitPin(newPin)) {
      toast.error('Please enter a name and a 4-digit PIN.', 'Error');
      return;
    }
    if (isWeakPin(newPin)) {
      toast.error(WEAK_PIN_MESSAGE, 'Weak PIN');
      return;
    }
    setBusy(true);
    try {
      if (!(await allowed({ kind: 'add', name: newName, role: newRole }))) return;
      await authService.addStaff(newName.trim(), newRole, newPin);
      toast.success('New staff profile created successfully.', 'Staff Added');
      setDialog(null);
      setNewName('');
      setNewPin('');
      await load();
    } catch (error) {
      console.error('[StaffSettingsScreen] Failed to create staff profile:', error);
      toast.error('Failed to create staff profile.', 'Error');
    } finally {
      setBusy(false);
    }
  };

  const savePin = async (event: FormEvent) => {
    event.preventDefault();
    if (dialog?.kind !== 'pin' || !isFourDigitPin(changedPin)) return;
    if (isWeakPin(changedPin)) {
      toast.error(WEAK_PIN_MESSAGE, 'Weak PIN');
      return;
    }
    const target = dialog.staff;
    setBusy(true);
    try {
      if (!(await allowed({ kind: 'pin', role: target.role }))) return;
      await authService.updatePin(target.id, changedPin);
      toast.success(`Security PIN for ${target.name} updated successfully.`, 'PIN Updated');
      closeDialog();
      await load();
    } catch (error) {
      console.error('[StaffSettingsScreen] Failed to update PIN:', error);
      toast.error('Failed to update PIN.', 'Error');
    } finally {
      setBusy(false);
    }
  };

  const cycleRole = async (target: StaffRow) => {
    const role = nextRole(target.role);
    if (!(await allowed({ kind: 'role', from: target.role, to: role }))) return;
    showCustomAlert('Change Staff Role', `Change role of this staff member to ${role}?`, [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Update Role',
        onPress: () => {
          void (async () => {
            try {
              await authService.updateRole(target.id, role);
              toast.success('Staff role updated successfully.', 'Role Updated');
              await load();
            } catch (error) {
              console.error('[StaffSettingsScreen] Failed to update role:', error);
              toast.error('Failed to update role.', 'Error');
            }
          })();
        },
      },
    ]);
  };

  const savePermissions = async () => {
    if (dialog?.kind !== 'permissions') return;
    setBusy(true);
    try {
      await setStaffPermissions(dialog.staff.id, dialog.permissions);
      toast.success('Permissions updated successfully.', 'Permissions Saved');
      closeDialog();
      await load();
    } catch (error) {
      console.error('[StaffSettingsScreen] Failed to update permissions:', error);
      toast.error('Failed to update permissions.', 'Error');
    } finally {
      setBusy(false);
    }
  };

  const deactivate = async (target: StaffRow) => {
    if (!(await allowed({ kind: 'deactivate', role: target.role }))) return;
    showCustomAlert('Deactivate Staff', `Are you sure you want to deactivate ${target.name}? They will no longer be able to log in.`, [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Deactivate',
        style: 'destructive',
        onPress: () => {
          void (async () => {
            try {
              await authService.deactivateStaff(target.id);
              toast.success(`${target.name} deactivated successfully.`, 'Deactivated');
              await load();
            } catch (error) {
              console.error('[StaffSettingsScreen] Failed to deactivate staff:', error);
              toast.error('Failed to deactivate staff.', 'Error');
            }
          })();
        },
      },
    ]);
  };

  const billDeleteOff = !isFeatureEnabled('billDelete');

  return (
    <div className="tx-staff-settings">
      <header className="tx-staff-settings__header">
        <h2>Staff Profiles & Credentials</h2>
        <Button leftIcon={<UserPlus size={16} aria-hidden="true" />} onClick={() => setDialog({ kind: 'add' })}>
          Add Staff Member
        </Button>
      </header>

      {loading && staff.length === 0 ? (
        <div className="tx-staff-settings__spinner" role="status" aria-label="Loading staff" />
      ) : staff.length === 0 ? (
        <div className="tx-staff-settings__empty">
          <Users size={40} aria-hidden="true" />
          <h3>No Staff Members Registered</h3>
          <p>
            Create staff profiles with personalized 4-digit PINs. This allows waiters, chefs, and managers to log in and lock the terminal
            securely.
          </p>
          <Button onClick={() => setDialog({ kind: 'add' })}>Add First Staff Member</Button>
        </div>
      ) : (
        <div className="tx-staff-settings__table-wrap">
          <table className="tx-staff-settings__table">
            <thead>
              <tr>
                <th>Staff Member</th>
                <th>Role</th>
                <th>Security PIN</th>
                <th>Status</th>
                <th>Last Active</th>
                <th>Orders Processed</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {staff.map((row) => (
                <tr key={row.id}>
                  <td>
                    <span className="tx-staff-settings__member">
                      <span className="tx-staff-settings__avatar" aria-hidden="true">
                        {initialOf(row.name)}
                      </span>
                      {row.name}
                    </span>
                  </td>
                  <td>
                    <button type="button" className="tx-staff-settings__role" title="Click to toggle staff role" onClick={() => void cycleRole(row)}>
                      {row.role}
                    </button>
                  </td>
                  <td className="tx-staff-settings__pin">••••</td>
                  <td>
                    <span className={row.isActive ? 'tx-staff-settings__status is-active' : 'tx-staff-settings__status'}>
                      {row.isActive ? 'Active' : 'Inactive'}
                    </span>
                  </td>
                  <td>{row.lastActivity === null ? 'Never' : new Date(row.lastActivity).toLocaleString()}</td>
                  <td>{row.totalOrders}</td>
                  <td>
                    <span className="tx-staff-settings__actions">
                      {row.role !== 'OWNER' && (
                        <button
                          type="button"
                          title="Manage Permissions"
                          aria-label="Manage Permissions"
                          onClick={() => setDialog({ kind: 'permissions', staff: row, permissions: getStaffPermissions(row.id, row.role) })}
                        >
                          <ShieldCheck size={16} aria-hidden="true" />
                        </button>
                      )}
                      <button type="button" title="Change Security PIN" aria-label="Change Security PIN" onClick={() => setDialog({ kind: 'pin', staff: row })}>
                        <KeyRound size={16} aria-hidden="true" />
                      </button>
                      {row.isActive && (
                        <button
                          type="button"
                          className="is-danger"
                          title="Deactivate Profile"
                          aria-label="Deactivate Profile"
                          onClick={() => void deactivate(row)}
                        >
                          <UserMinus size={16} aria-hidden="true" />
                        </button>
                      )}
                    </span>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}

      <Modal
        isOpen={dialog?.kind === 'add'}
        onClose={closeDialog}
        title="Create Staff Profile"
        size="sm"
        footer={
          <>
            <Button variant="secondary" onClick={closeDialog} disabled={busy}>
              Cancel
            </Button>
            <Button type="submit" form="tx-staff-add" isLoading={busy}>
              Save Profile
            </Button>
          </>
        }
      >
        <form id="tx-staff-add" className="tx-staff-settings__form" onSubmit={(event) => void saveNewStaff(event)}>
          <label className="tx-auth-field">
            <span>Staff Name</span>
            <input value={newName} onChange={(e) => setNewName(e.target.value)} disabled={busy} />
          </label>
          <label className="tx-auth-field">
            <span>Role Type</span>
            <select value={newRole} onChange={(e) => setNewRole(e.target.value as StaffRole)} disabled={busy}>
              {ROLE_CHOICES.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
          </label>
          <label className="tx-auth-field">
            <span>Security PIN</span>
            <input
              type="password"
              inputMode="numeric"
              autoComplete="off"
              maxLength={PIN_LENGTH}
              value={newPin}
              onChange={(e) => setNewPin(digitsOnly(e.target.value))}
              disabled={busy}
            />
          </label>
        </form>
      </Modal>

      <Modal
        isOpen={dialog?.kind === 'pin'}
        onClose={closeDialog}
        title="Change Security PIN"
        size="sm"
        footer={
          <>
            <Button variant="secondary" onClick={closeDialog} disabled={busy}>
              Cancel
            </Button>
            <Button type="submit" form="tx-staff-pin" isLoading={busy}>
              Update PIN
            </Button>
          </>
        }
      >
        <form id="tx-staff-pin" className="tx-staff-settings__form" onSubmit={(event) => void savePin(event)}>
          <p className="tx-staff-settings__lead">
            Update terminal access passcode for: <strong>{dialog?.kind === 'pin' ? dialog.staff.name : ''}</strong>
          </p>
          <label className="tx-auth-field">
            <span>New 4-Digit Passcode</span>
            <input
             
              type="password"
              inputMode="numeric"
              autoComplete="off"
              maxLength={PIN_LENGTH}
              value={changedPin}
              onChange={(e) => setChangedPin(digitsOnly(e.target.value))}
              disabled={busy}
            />
          </label>
        </form>
      </Modal>

      <Modal
        isOpen={dialog?.kind === 'permissions'}
        onClose={closeDialog}
        title={`Staff Permissions: ${dialog?.kind === 'permissions' ? dialog.staff.name : ''}`}
        size="md"
        footer={
          <>
            <Button variant="secondary" onClick={closeDialog} disabled={busy}>
              Cancel
            </Button>
            <Button onClick={() => void savePermissions()} isLoading={busy}>
              Save Permissions
            </Button>
          </>
        }
      >
        {dialog?.kind === 'permissions' && (
          <div className="tx-staff-settings__perms">
            <p className="tx-staff-settings__lead">
              Manage terminal access permissions for this staff profile. Uncheck any permissions to revoke access for this staff member.
            </p>
            {PERMISSION_KEYS.map((key) => (
              <label key={key} className="tx-staff-settings__perm">
                <input
                  type="checkbox"
                  checked={dialog.permissions[key] === true}
                  onChange={(e) => setDialog({ ...dialog, permissions: { ...dialog.permissions, [key]: e.target.checked } })}
                  disabled={busy}
                />
                <span>
                  <span className="tx-staff-settings__perm-label">
                    {PERMISSION_LABELS[key].label}
                    {key === 'delete_order' && billDeleteOff && <span className="tx-staff-settings__badge">Disabled by SaaS Admin</span>}
                  </span>
                  <span className="tx-staff-settings__perm-desc">{PERMISSION_LABELS[key].desc}</span>
                </span>
              </label>
            ))}
          </div>
        )}
      </Modal>
    </div>
  );
}

export default StaffSettingsScreen;
