import { describe, expect, it } from 'vitest';

describe('test environment', () => {
  it('provides web storage that starts empty', () => {
    expect(localStorage.length).toBe(0);
    localStorage.setItem('theme.darkMode', 'true');
    expect(localStorage.getItem('theme.darkMode')).toBe('true');
  });
});
