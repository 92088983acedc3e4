// One browser for every case of a spec file. Kept apart from support.mjs, which the interface's
// Vitest suites import too and which therefore cannot import node:test.
import { after, before } from 'node:test';

import { launchBrowser, openInterfaceAfresh } from './support.mjs';

/**
 * One browser for every case of a spec file, launched before its first case and closed after its
 * last. Each program has its own port, so its pages are an origin of their own, and `openPage`
 * clears what a port an earlier program had stored before it opens a tab there, closed when `t`
 * ends.
 */
export function browserForFile() {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser?.close());
  return {
    async openPage(t, program) {
      const page = await openInterfaceAfresh(browser.context, program);
      t.after(() => page.close());
      return page;
    },
  };
}
