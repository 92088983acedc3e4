import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshSettingsStore() {
  vi.resetModules();
  return (await import('./settingsStore')).useSettingsStore;
}

afterEach(() => vi.restoreAllMocks());

describe('useSettingsStore', () => {
  it('starts on the right without a stored position', async () => {
    expect((await freshSettingsStore()).getState().cartPosition).toBe('right');
    localStorage.setItem('settings.cartPosition', '');
    expect((await freshSettingsStore()).getState().cartPosition).toBe('right');
  });

  it('stores the position, announces it, and keeps it across a reload', async () => {
    const store = await freshSettingsStore();
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener('cart-position-changed', listener);
    store.getState().setCartPosition('left');
    window.removeEventListener('cart-position-changed', listener);

    expect(store.getState().cartPosition).toBe('left');
    expect(localStorage.getItem('settings.cartPosition')).toBe('left');
    expect(seen).toEqual(['left']);
    expect((await freshSettingsStore()).getState().cartPosition).toBe('left');

    localStorage.removeItem('settings.cartPosition');
    expect((await freshSettingsStore()).getState().cartPosition).toBe('right');
  });

  it('a storage failure reaches the caller before anything changes', async () => {
    const store = await freshSettingsStore();
    const listener = vi.fn();
    window.addEventListener('cart-position-changed', listener);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(() => store.getState().setCartPosition('left')).toThrow('QuotaExceededError');
    window.removeEventListener('cart-position-changed', listener);
    expect(store.getState().cartPosition).toBe('right');
    expect(listener).not.toHaveBeenCalled();
  });
});
