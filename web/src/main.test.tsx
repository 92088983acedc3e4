import { act, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { STARTUP_INDEX_STATEMENTS } from './app/boot/startupIndexes';
import { installFakeShell, removeShell } from './test/fakeShell';

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

it('installs the bridge, starts the indexes without waiting for them, and renders the root', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  document.body.innerHTML = '<div id="root"></div>';
  const shell = installFakeShell({ withBridge: false });
  shell.hold('db_execute_raw');

  await act(async () => {
    await import('./main');
  });

  expect(window.electronAPI).toBeDefined();
  expect(shell.calls[0]).toMatchObject({ cmd: 'app_log' }); // the bridge came first
  // The first index statement is still unanswered, yet the page has rendered past the loading ring.
  const root = document.getElementById('root');
  await waitFor(() => expect(root?.querySelector('.tx-boot')).toBeNull());
  expect(root?.childElementCount).toBeGreaterThan(0);
  // The start-up's queue count is held as well; only the index statements are checked here.
  const indexSql = () => shell.rawSql().filter((sql) => sql.startsWith('CREATE INDEX'));
  expect(indexSql()).toEqual([STARTUP_INDEX_STATEMENTS[0]]);

  shell.release('db_execute_raw');
  await waitFor(() => expect(indexSql()).toEqual([...STARTUP_INDEX_STATEMENTS]));
  // Let the first screen's lazy module finish loading, so nothing renders after the test ends.
  await waitFor(() => expect(root?.querySelector('[role="status"]')).toBeNull());
});
