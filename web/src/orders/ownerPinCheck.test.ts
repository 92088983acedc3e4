// The owner PIN check before bills are deleted, on the real core's staff table: only an active
// OWNER profile's PIN passes, a terminal without one refuses every PIN unchecked, and the fifth
// wrong PIN in a row shows the lockout text.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

const R = 'rest-owner-pin';

describe('owner PIN check on the real core', { timeout: 30000 }, () => {
  let cloud: CloudFake;
  let core: RealCore;
  let dialog: typeof import('./OwnerPinDialog');
  let auth: typeof import('../session/authService').authService;
  let pins: typeof import('../session/pinHash');

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({ config: { syncUrl: cloud.url }, env: { TAMRIX_SYNC_URL: cloud.url } });
    vi.resetModules();
    dialog = await import('./OwnerPinDialog');
    ({ authService: auth } = await import('../session/authService'));
    pins = await import('../session/pinHash');
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    await core.invoke('db_execute_raw', { sql: "DELETE FROM staff WHERE id <> ''", params: [] });
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    localStorage.setItem('auth.token', 'owner-token');
    pins.clearPinLockout(dialog.OWNER_PIN_SCOPE);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // A verified PIN re-hashes and pushes: the push is the sync service's to test.
    const { syncService } = await import('../sync/syncService');
    vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue({ success: true } as never);
    return () => vi.restoreAllMocks();
  });

  async function staff(id: string, role: string, pin: string, active = 1) {
    await core.invoke('db_insert', {
      table: 'staff',
      data: { id, restaurant_id: R, name: id, role, is_active: active, pin_hash: await pins.hashPin(id, pin), updated_at: 1 },
    });
  }

  it('refuses a waiter’s PIN without checking it when no active owner exists', async () => {
    await staff('waiter', 'WAITER', '1111');
    await staff('former-owner', 'OWNER', '2222', 0);
    const verify = vi.spyOn(auth, 'verifyElevatedPin');
    for (const pin of ['1111', '2222']) expect(await dialog.checkOwnerPin(pin)).toEqual({ ok: false, message: 'Incorrect Owner PIN. Access Denied.' });
    expect(verify).not.toHaveBeenCalled();
  });

  it('takes the owner’s PIN only, and locks after five wrong ones', async () => {
    await staff('waiter', 'WAITER', '1111');
    await staff('owner', 'OWNER', '2580');
    expect(await dialog.checkOwnerPin('1111')).toEqual({ ok: false, message: 'Incorrect Owner PIN. Access Denied.' });
    expect(await dialog.checkOwnerPin('2580')).toEqual({ ok: true });

    const answers = [];
    for (let attempt = 0; attempt < 5; attempt += 1) answers.push(await dialog.checkOwnerPin('9999'));
    expect(answers.slice(0, 4).every((answer) => !answer.ok && answer.message === 'Incorrect Owner PIN. Access Denied.')).toBe(true);
    expect(answers[4]).toEqual({ ok: false, message: expect.stringMatching(/^Too many failed attempts\. Try again in \d+s\.$/) });
    // while locked even the right PIN shows the lockout text
    expect(await dialog.checkOwnerPin('2580')).toEqual({ ok: false, message: expect.stringMatching(/^Too many failed attempts/) });
  });
});
