// Staff PIN costs in Chromium against the real program: one check of a current-form PIN hash
// (`verifyPinHash`, one PBKDF2 of 100,000 rounds) and a manager override that reads five elevated
// profiles and finds the PIN on the last one (five derivations and the MANAGER_OVERRIDE audit row).
// No screen loads the prompt yet, so the bench bundles it with Vite and runs it in the program's
// own page, on the page's bridge. Prints p50 and p95.
// Usage: node bench/staff_pin.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const CHECKS = 20;
const OVERRIDES = 8;
const RESTAURANT = 'bench-staff-restaurant';
const PROFILES = 5;

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const bundle = await bundlePageModules('TamrixStaffPinBench', {
    hashPin: 'src/session/pinHash.ts',
    verifyPinHash: 'src/session/pinHash.ts',
    clearPinLockout: 'src/session/pinHash.ts',
    ManagerAuthModal: 'src/session/ManagerAuthModal.tsx',
    createElement: 'react',
    createRoot: 'react-dom/client',
    flushSync: 'react-dom',
  });
  const page = await openInterface(browser.context, program);
  await page.evaluate(
    ({ script, restaurant }) => {
      localStorage.setItem('auth.restaurant_id', restaurant);
      (0, eval)(script);
    },
    { script: bundle.script, restaurant: RESTAURANT },
  );

  // Five elevated profiles; only the last one holds the PIN the override types.
  const hashes = await page.evaluate(
    async (count) => {
      const { hashPin } = window.TamrixStaffPinBench;
      const list = [];
      for (let i = 0; i < count; i += 1) list.push(await hashPin(`bench-manager-${i}`, i === count - 1 ? '2468' : `100${i}`));
      return list;
    },
    PROFILES,
  );
  const operations = hashes.map((hash, i) => ({
    type: 'insert',
    table: 'staff',
    data: { id: `bench-manager-${i}`, restaurant_id: RESTAURANT, name: `Manager ${i}`, role: i === 0 ? 'OWNER' : 'MANAGER', pin_hash: hash, is_active: 1, updated_at: i },
  }));
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the staff: ${JSON.stringify(seeded.body)}`);

  const figures = await page.evaluate(
    async ({ checks, overrides, stored }) => {
      const { verifyPinHash, clearPinLockout, ManagerAuthModal, createElement, createRoot, flushSync } = window.TamrixStaffPinBench;
      const summarise = (times) => {
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95) };
      };

      const checkTimes = [];
      await verifyPinHash('bench-manager-4', '2468', stored); // warm-up
      for (let i = 0; i < checks; i += 1) {
        const start = performance.now();
        if (!(await verifyPinHash('bench-manager-4', '2468', stored))) throw new Error('the current-form check failed');
        checkTimes.push(performance.now() - start);
      }

      const host = document.createElement('div');
      document.body.append(host);
      const root = createRoot(host);
      const overrideTimes = [];
      for (let i = 0; i < overrides; i += 1) {
        clearPinLockout('manager_auth');
        const granted = new Promise((resolve) => {
          flushSync(() =>
            root.render(
              createElement(ManagerAuthModal, { key: i, isOpen: true, actionTitle: 'Bench Override', onSuccess: resolve, onCancel: () => undefined }),
            ),
          );
        });
        const dialog = document.querySelector('[role="dialog"]');
        for (const digit of '2468') dialog.querySelector(`button[aria-label="${digit}"]`).click();
        await new Promise((resolve) => setTimeout(resolve, 0));
        const authorize = [...dialog.querySelectorAll('button')].find((button) => button.textContent === 'Authorize');
        const start = performance.now();
        authorize.click();
        const authoriser = await granted;
        overrideTimes.push(performance.now() - start);
        if (authoriser.id !== 'bench-manager-4') throw new Error(`wrong authoriser ${authoriser.id}`);
        flushSync(() => root.render(null));
      }
      return { check: summarise(checkTimes), override: summarise(overrideTimes) };
    },
    { checks: CHECKS, overrides: OVERRIDES, stored: hashes[PROFILES - 1] },
  );

  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log('staff PINs in Chromium against the real program');
  console.log(`  verifyPinHash, current form (100,000 rounds)     p50 ${ms(figures.check.p50)}   p95 ${ms(figures.check.p95)}`);
  console.log(`  manager override, PIN on the 5th of ${PROFILES} profiles  p50 ${ms(figures.override.p50)}   p95 ${ms(figures.override.p95)}`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
