// The four "Database Health & Automated Backups" actions over the desktop shell's backup commands.
import { toast } from '../shell/kit/toastStore';
import { messageOf } from '../shell/kit/errorText';
import { adoptRestoredRestaurant } from '../session/restoredRestaurant';

export const RESTORE_RELOAD_DELAY_MS = 1200;

/** The store key where the core records the copy its last crash-loop rollback kept. */
export const ROLLBACK_KEPT_COPY_KEY = 'watchdog.rollbackKeptCopy';

/**
 * Where the last crash-loop rollback kept the database it replaced (every order since the backup
 * is in that file); null outside the desktop app, when there was none, or when it cannot be read.
 */
export async function readRollbackKeptCopy(): Promise<string | null> {
  const get = window.electronAPI?.store?.get;
  if (!get) return null;
  try {
    const value = await get(ROLLBACK_KEPT_COPY_KEY);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (error) {
    console.error('[Settings] Could not read the kept rollback copy:', error);
    return null;
  }
}

/** The owner has read the rollback notice: the record of the kept copy goes (the copy stays on disk). */
export async function forgetRollbackKeptCopy(): Promise<void> {
  const remove = window.electronAPI?.store?.delete;
  if (!remove) return;
  try {
    await remove(ROLLBACK_KEPT_COPY_KEY);
  } catch (error) {
    console.error('[Settings] Could not forget the kept rollback copy:', error);
  }
}

export async function verifyIntegrity(): Promise<void> {
  const check = window.electronAPI?.db?.checkIntegrity;
  if (!check) return toast.error('Integrity check is only available in Desktop App mode.');
  try {
    const result = await check();
    if (result.ok) toast.success('Database integrity verified! Zero errors found.');
    else toast.error(`Database issue detected: ${result.message || 'Unknown error'}`);
  } catch (error) {
    toast.error(`Check failed: ${messageOf(error)}`);
  }
}

export async function exportBackup(): Promise<void> {
  const exportFile = window.electronAPI?.db?.exportBackup;
  if (!exportFile) return toast.error('Database export is only available in Desktop App mode.');
  try {
    const result = await exportFile();
    if (result.success) toast.success(`Database backup saved successfully to: ${result.backupPath || 'Selected file'}`);
    else if (!result.canceled) toast.error(`Backup failed: ${result.error || 'Unknown error'}`);
  } catch (error) {
    toast.error(`Backup export failed: ${messageOf(error)}`);
  }
}

export async function openBackupsFolder(): Promise<void> {
  const open = window.electronAPI?.db?.openBackupsFolder;
  if (!open) return toast.error('Only available in Desktop App mode.');
  try {
    await open();
    toast.info('Opened backups folder in Windows Explorer.');
  } catch (error) {
    toast.error(`Could not open directory: ${messageOf(error)}`);
  }
}

export async function restoreBackup(reload: () => void = () => window.location.reload()): Promise<void> {
  const restore = window.electronAPI?.db?.restoreBackup;
  if (!restore) return toast.error('Database restore is only available in Desktop App mode.');
  const consent = window.confirm(
    'Are you sure you want to restore database from a backup file?\n\n' +
      'CAUTION: Current database will be replaced with the backup file data. (An automatic safety backup of current data will be created first).',
  );
  if (!consent) return;
  try {
    const result = await restore();
    if (result.success) {
      // A backup from another terminal: show its restaurant after the reload (the rule is in the module).
      await adoptRestoredRestaurant().catch((error: unknown) =>
        console.error('[Settings] Could not check whose restaurant the restored data belongs to:', error),
      );
      toast.success('Database restored successfully! Reloading...');
      setTimeout(reload, RESTORE_RELOAD_DELAY_MS);
    } else if (!result.canceled) {
      toast.error(`Restore failed: ${result.error || 'Invalid backup file'}`);
    }
  } catch (error) {
    toast.error(`Restore error: ${messageOf(error)}`);
  }
}
