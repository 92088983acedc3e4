import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { App } from './App';
import { useAuthStore } from './session/authStore';
import { currentPath } from './test/renderRoutes';
import { installFakeShell, removeShell } from './test/fakeShell';

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
  window.location.hash = '';
});

it('after start-up every page load asks for a staff PIN, and the update banner is listening', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  const shell = installFakeShell();
  useAuthStore.setState({ isInitialized: false, currentStaffRole: 'WAITER' });
  localStorage.setItem('auth.token', 'owner-token');
  window.location.hash = '#/kds';

  render(<App />);

  expect(await screen.findByText('Terminal Lock Mode')).toBeTruthy();
  expect(currentPath()).toBe('/auth');
  await waitFor(() => expect(shell.subscriptions().map((s) => s.event)).toContain('update-downloaded'));
});
