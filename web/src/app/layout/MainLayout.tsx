/*
 * The frame of every signed-in screen: the side panel on the left, the shared dialogs and banners
 * and the matched screen on the right. It also runs the check for orders left open on a previous
 * business day, bills dishes the LAN hub noted as left off a bill another terminal settled, and
 * tells of orders paid on two terminals, at start and whenever the window regains focus.
 */
import { Suspense, useEffect, useMemo, useState } from 'react';
import { Outlet, useLocation, useNavigate } from 'react-router';
import { useAuthStore } from '../../session/authStore';
import { SessionExpiredModal } from '../../session/SessionExpiredModal';
import { orderRecoveryService } from '../../billing/orders/orderRecoveryService';
import { billHubUnbilledLines } from '../../billing/orders/unbilledLines';
import { announcePaidTwice } from '../../sync/lanSettleNotices';
import { PrintQueueBanner } from '../../print/PrintQueueBanner';
import { PrintQueueModal } from '../../print/PrintQueueModal';
import { HeaderBar } from './HeaderBar';
import { ScreenLoading } from './ScreenLoading';
import { ShortcutHelpModal } from '../../shell/kit/ShortcutHelpModal';
import type { ShortcutDefinition } from '../../shell/kit/shortcutStore';
import { useShortcuts } from '../../shell/kit/useShortcuts';
import './mainLayout.css';

function billNotedHubLines(): void {
  billHubUnbilledLines().catch((error: unknown) => console.error('[App] Billing the dishes the hub noted failed:', error));
  announcePaidTwice().catch((error: unknown) => console.error('[App] Telling of orders paid twice failed:', error));
}

function useOrphanedOrderChecks(): void {
  useEffect(() => {
    void orderRecoveryService.checkAndRecoverOrphanedOrders();
    orderRecoveryService.retryPendingInventoryConsumption().catch((error: unknown) => {
      console.warn('[App] Pending inventory consumption retry failed:', error);
    });
    billNotedHubLines();
    const onFocus = () => {
      void orderRecoveryService.checkAndRecoverOrphanedOrders();
      billNotedHubLines();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
}

/** F1, F2 and F3 move between the main screens, except on billing, which gives them its own meaning. */
function useNavigationShortcuts(pathname: string): void {
  const navigate = useNavigate();
  const onBilling = pathname.startsWith('/billing');
  const entries = useMemo<ShortcutDefinition[]>(
    () =>
      onBilling
        ? []
        : [
            { key: 'F1', scope: 'navigation', description: 'Navigate to Dashboard', action: () => navigate('/dashboard') },
            { key: 'F2', scope: 'navigation', description: 'Navigate to Billing POS', action: () => navigate('/billing') },
            { key: 'F3', scope: 'navigation', description: 'Navigate to Active Orders', action: () => navigate('/orders') },
          ],
    [onBilling, navigate],
  );
  useShortcuts(entries, [entries]);
}

function SessionExpiredBanner({ onReauthenticate }: { onReauthenticate: () => void }) {
  return (
    <div className="tx-expired" role="status">
      <p className="tx-expired__text">
        <span aria-hidden="true">⚡</span> <strong>Offline Billing Active:</strong> Cloud sync paused (Session
        expired). Local billing &amp; orders are completely uninterrupted.
      </p>
      <div className="tx-expired__actions">
        <button type="button" className="tx-expired__button tx-expired__button--primary" onClick={onReauthenticate}>
          Re-Authenticate
        </button>
        <button
          type="button"
          className="tx-expired__button"
          title="Dismiss banner and keep working offline"
          onClick={() => useAuthStore.getState().setSessionExpired(false)}
        >
          Dismiss
        </button>
      </div>
    </div>
  );
}

export function MainLayout() {
  const { pathname } = useLocation();
  const sessionExpired = useAuthStore((s) => s.sessionExpired);
  const [isHelpOpen, setHelpOpen] = useState(false);
  const [isReloginOpen, setReloginOpen] = useState(false);

  useOrphanedOrderChecks();
  useNavigationShortcuts(pathname);
  useShortcuts([
    { key: '?', shiftKey: true, scope: 'global', description: 'Show keyboard shortcuts', action: () => setHelpOpen(true) },
  ]);

  // A new section gets a fresh screen area (and its entry animation); tabs of one section keep it.
  const section = pathname.split('/')[1] || 'root';

  return (
    <div className="tx-layout">
      <HeaderBar />
      <div className="tx-main">
        <ShortcutHelpModal isOpen={isHelpOpen} onClose={() => setHelpOpen(false)} />
        <SessionExpiredModal isOpen={isReloginOpen} onClose={() => setReloginOpen(false)} />
        <PrintQueueBanner />
        <PrintQueueModal />
        {sessionExpired && <SessionExpiredBanner onReauthenticate={() => setReloginOpen(true)} />}
        <main key={section} className="tx-screen" data-section={section}>
          <Suspense fallback={<ScreenLoading />}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </div>
  );
}

export default MainLayout;
