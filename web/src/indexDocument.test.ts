import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const source = readFileSync(resolve(__dirname, '../index.html'), 'utf8');
const page = new DOMParser().parseFromString(source, 'text/html');

describe('page document', () => {
  it('declares language, character set, viewport, title and icon', () => {
    expect(page.documentElement.lang).toBe('en');
    expect(page.querySelector('meta[charset]')?.getAttribute('charset')?.toUpperCase()).toBe('UTF-8');
    expect(page.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    );
    expect(page.title).toBe('Tamrix POS Billing');
    expect(page.querySelector('link[rel="icon"]')?.getAttribute('type')).toBe('image/svg+xml');
  });

  it('carries its own content security policy, which keeps the loopback connections', () => {
    const policy = page.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content') ?? '';
    const directives = new Map(
      policy.split(';').map((part) => {
        const [name, ...sources] = part.trim().split(/\s+/);
        return [name, sources] as const;
      }),
    );
    expect(directives.get('default-src')).toContain("'self'");
    expect(directives.get('connect-src')).toEqual(expect.arrayContaining(["'self'", 'http://127.0.0.1:*', 'ws://127.0.0.1:*']));
  });

  it('loads the shell internals before the entry module, and holds only the root element', () => {
    const scripts = [...page.querySelectorAll('script')].map((s) => [s.getAttribute('src'), s.getAttribute('type')]);
    const internals = scripts.findIndex(([src]) => src === '/__shell/internals.js');
    const entry = scripts.findIndex(([src, type]) => src === '/src/main.tsx' && type === 'module');
    expect(internals).toBeGreaterThanOrEqual(0);
    expect(entry).toBeGreaterThan(internals);

    const content = [...page.body.children].filter((el) => el.tagName !== 'SCRIPT');
    expect(content.map((el) => el.outerHTML)).toEqual(['<div id="root"></div>']);
  });
});
