// Shared Vitest set-up: every test starts with empty web storage, and the Testing Library waits
// (findBy…, waitFor) allow for a real core answering slowly on a busy machine.
import { configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Generous waits: real-core suites share a two-core CI machine with every other suite.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
