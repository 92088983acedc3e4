// Shared Vitest set-up: every test starts with empty web storage, and the Testing Library waits
// (findBy…, waitFor) allow for a real core answering slowly on a busy machine.
import { configure } from '@testing-library/react';
import { afterEach } from 'vitest';

configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
