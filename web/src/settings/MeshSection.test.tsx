// "Test LAN Connection" over the real LAN client, with the relay's pings scripted per address: the
// button looks for the hub each time it is pressed, whenever the last subnet scan ran.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { useToastStore } from '../shell/kit/toastStore';
import { resetLocalSyncState } from '../sync/localSyncService';
import { MeshSection } from './MeshSection';

let shell: FakeShell;
let hubAt: string | null;

const pinged = () => shell.argsOf('net_request').filter((a) => String((a.params as { url: string }).url).endsWith('/api/mesh/ping'));

beforeEach(() => {
  localStorage.clear();
  useToastStore.getState().clearToasts();
  resetLocalSyncState();
  hubAt = null;
  shell = installFakeShell();
  shell.on('net_get_local_subnet', () => '10.9.8');
  shell.on('net_request', (args) => {
    const url = new URL(String((args.params as { url: string }).url));
    return url.hostname === hubAt
      ? { ok: true, status: 200, statusText: 'OK', headers: {}, data: { success: true, node: 'Tamrix-Cashier-Hub' } }
      : { ok: false, status: 0, statusText: '', headers: {}, data: 'timeout' };
  });
});

afterEach(() => {
  resetLocalSyncState();
  removeShell();
});

/** Presses the button and waits for the panel to show the line the look ends with. */
async function press(line: string) {
  fireEvent.click(screen.getByRole('button', { name: 'Test LAN Connection' }));
  await waitFor(() => expect(screen.getByRole('status').textContent).toBe(line));
  await waitFor(() => expect(screen.getByRole('button', { name: 'Test LAN Connection' }).hasAttribute('disabled')).toBe(false));
}

const NO_HUB = 'No Cashier POS Hub responded on local subnet (Port 8090). Ensure Cashier PC is on the same Wi-Fi network.';

it('pressed again within a minute of a scan that found nothing, the button scans again and finds the hub', async () => {
  render(<MeshSection role="MANAGER" openCount={1} />);
  await press(NO_HUB);
  expect(pinged()).toHaveLength(254);

  hubAt = '10.9.8.33'; // the hub starts a few seconds later
  shell.clearCalls();
  await press('Connected to Cashier POS Hub at 10.9.8.33:8090');
  expect(shell.argsOf('net_get_local_subnet')).toHaveLength(1);
  expect(screen.getByText('Cached Hub IP: 10.9.8.33')).toBeTruthy();

  // Once found, the next press pings the remembered address first, and a scan follows when it is gone.
  hubAt = '10.9.8.71';
  shell.clearCalls();
  await press('Connected to Cashier POS Hub at 10.9.8.71:8090');
  expect((pinged()[0]!.params as { url: string }).url).toBe('http://10.9.8.33:8090/api/mesh/ping');
});
