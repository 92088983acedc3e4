// Shared Vitest set-up: every test starts with empty web storage, and the Testing Library waits
// (findBy…, waitFor) allow for a real core answering slowly on a busy machine.
import { webcrypto } from 'node:crypto';
import { TextDecoderStream, TextEncoderStream } from 'node:stream/web';
import { configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Each test file runs in its own VM context over jsdom's window, which lacks a few of the web
// APIs Node has and the page's code uses: Web Crypto (PIN hashes, request signatures) and the
// text streams. Node's own are lent to it.
if (!globalThis.crypto?.subtle) Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true });
if (typeof globalThis.TextDecoderStream === 'undefined') Object.assign(globalThis, { TextDecoderStream, TextEncoderStream });

// Generous waits: real-core suites share a two-core CI machine with every other suite.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
