/*
 * Thin wrappers over the web view's local storage for the interface's own settings. They keep
 * nothing themselves, so a value changed elsewhere (another screen, the dev tools) is seen at once.
 */

export const themeStorage = {
  /** Absent key: undefined; exactly "true": true; any other stored text: false. */
  getBoolean(key: string): boolean | undefined {
    const stored = localStorage.getItem(key);
    if (stored === null) return undefined;
    return stored === 'true';
  },
  set(key: string, value: unknown): void {
    localStorage.setItem(key, String(value));
  },
};

export const settingsStorage = {
  /** The stored text, or undefined when the key is absent or empty. */
  getString(key: string): string | undefined {
    const stored = localStorage.getItem(key);
    return stored === null || stored === '' ? undefined : stored;
  },
  set(key: string, value: unknown): void {
    localStorage.setItem(key, String(value));
  },
};
