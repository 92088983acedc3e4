import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { darkTheme, lightTheme, type ThemePalette } from './themePalettes';

async function freshThemeStore() {
  vi.resetModules();
  return (await import('./themeStore')).useThemeStore;
}

afterEach(() => document.documentElement.classList.remove('dark'));

describe('useThemeStore', () => {
  it('is dark before and after loading with nothing stored', async () => {
    const store = await freshThemeStore();
    expect(store.getState().isDarkMode).toBe(true);
    expect(store.getState().theme).toEqual(darkTheme);
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    store.getState().loadTheme();
    expect(store.getState().isDarkMode).toBe(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });

  it('switching to light survives a reload; removing the key brings dark back', async () => {
    let store = await freshThemeStore();
    store.getState().loadTheme();
    store.getState().toggleTheme();
    expect(localStorage.getItem('theme.darkMode')).toBe('false');
    expect(store.getState().theme).toEqual(lightTheme);
    expect(document.documentElement.classList.contains('dark')).toBe(false);

    document.documentElement.classList.add('dark');
    store = await freshThemeStore();
    store.getState().loadTheme();
    expect(store.getState().isDarkMode).toBe(false);
    expect(store.getState().theme).toEqual(lightTheme);
    expect(document.documentElement.classList.contains('dark')).toBe(false);

    store.getState().toggleTheme();
    expect(localStorage.getItem('theme.darkMode')).toBe('true');
    expect(document.documentElement.classList.contains('dark')).toBe(true);

    localStorage.removeItem('theme.darkMode');
    store = await freshThemeStore();
    store.getState().loadTheme();
    expect(store.getState().isDarkMode).toBe(true);
  });

  it('any stored text other than "true" means light', async () => {
    localStorage.setItem('theme.darkMode', 'yes');
    const store = await freshThemeStore();
    store.getState().loadTheme();
    expect(store.getState().isDarkMode).toBe(false);
  });
});

describe('theme.css', () => {
  // Read from disk: the test runner hands CSS imports over empty.
  const css = readFileSync(resolve(import.meta.dirname, 'theme.css'), 'utf8');
  const block = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    const body = css.slice(start, css.indexOf('}', start));
    return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, k, v]) => [k, v.trim()]));
  };
  const variableName = (token: string) =>
    token === 'border' || token === 'divider'
      ? `--color-${token}-custom`
      : `--color-${token.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;

  it.each([
    [':root', lightTheme],
    ['.dark', darkTheme],
  ] as [string, ThemePalette][])('%s carries every palette token and the primary aliases', (selector, palette) => {
    const vars = block(selector);
    for (const [token, value] of Object.entries(palette)) expect(vars[variableName(token)], token).toBe(value);
    expect(vars['--color-primary']).toBe(palette.accentAmber);
    expect(vars['--color-primary-dark']).toBe(palette.accentAmberDark);
    expect(vars['--color-primary-light']).toBe(palette.accentAmberLight);
    expect(vars['--color-primary-subtle']).toBe('#f5e8e0');
  });

  it('has the chart variables of both themes', () => {
    expect(block(':root')['--chart-tooltip-border']).toBe('#c96b4238');
    expect(block('.dark')['--chart-tooltip-border']).toBe('#ff6b3533');
  });
});
