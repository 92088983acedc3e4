import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../../test/fakeShell';
import { DEFAULT_CLEARANCE_SALT, getDbClearanceToken } from './security';

const sha256Hex = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('getDbClearanceToken', () => {
  it('keeps the built-in salt equal to the core default', () => {
    expect(DEFAULT_CLEARANCE_SALT).toBe('TamrixClear@12');
    expect(DEFAULT_CLEARANCE_SALT).toHaveLength(14);
  });

  // [runtime pinSalt, salt the core checks with]
  const salts: Array<[unknown, string]> = [
    [undefined, 'TamrixClear@12'],
    ['site-secret', 'site-secret'],
    ['', ''], // PIN_SALT set but empty: the core uses the empty salt, so must the page
    [42, 'TamrixClear@12'],
  ];
  it.each(salts)('hashes nonce + salt (pinSalt %j)', async (pinSalt, salt) => {
    const shell = installFakeShell();
    if (pinSalt !== undefined) shell.internals.config = { pinSalt };
    const nonce = 'a3f9c2e1-nonce-ü';
    shell.on('db_get_clearance_nonce', () => nonce);

    const token = await getDbClearanceToken();

    expect(token).toBe(sha256Hex(nonce + salt));
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    expect(shell.argsOf('db_get_clearance_nonce')).toEqual([{}]);
  });

  it('answers the empty string without a bridge or without a nonce', async () => {
    removeShell();
    expect(await getDbClearanceToken()).toBe('');

    installFakeShell().on('db_get_clearance_nonce', () => '');
    expect(await getDbClearanceToken()).toBe('');
  });

  it('answers the empty string and warns when the nonce cannot be had', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installFakeShell().failOnce('db_get_clearance_nonce', 'Database not initialized');

    expect(await getDbClearanceToken()).toBe('');
    expect(warn).toHaveBeenCalledWith('[Security] Failed to generate clearance token:', 'Database not initialized');
  });
});
