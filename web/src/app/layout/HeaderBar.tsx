/*
 * The collapsible left-hand panel: brand and cloud button, the navigation, and a footer with the
 * print-queue warning, sync status, the signed-in staff member, collapse and theme switches.
 */
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import {
  ChevronLeft,
  ChevronRight,
  CloudDownload,
  CloudUpload,
  LogOut,
  Moon,
  Printer,
  Sun,
  Trash2,
  Wifi,
  WifiOff,
} from 'lucide-react';
import { useAuthStore } from '../../session/authStore';
import { StaffSwitchModal } from '../../session/StaffSwitchModal';
import { printQueueService } from '../../print/printQueueService';
import { usePrintQueueStore } from '../../print/printQueueStore';
import { useSyncStore } from '../../sync/syncStore';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { Sidebar } from './Sidebar';
import { useThemeStore } from '../../shell/kit/themeStore';
import { useShortcuts } from '../../shell/kit/useShortcuts';
import './headerBar.css';

export const SIDEBAR_COLLAPSED_KEY = 'sidebar-collapsed';
const PENDING_COUNT_INTERVAL_MS = 10_000;

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(SIDEBAR_COLLAPSED_KEY) === 'true';
  } catch {
    return false;
  }
}

/** Counts orders waiting for acceptance now, every 10 s and on every new QR order; tells the orders tabs. */
function usePendingOrderCount(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let live = true;
    const refresh = async () => {
      try {
        const { orderService } = await import('../../billing/orders/orderService');
        const next = await orderService.getPendingOrdersCount();
        if (!live) return;
        setCount(next);
        window.dispatchEvent(new CustomEvent('pending-orders-count-updated', { detail: next }));
      } catch (error) {
        console.warn('Failed to load pending order count:', error);
      }
    };
    void refresh();
    const timer = window.setInterval(refresh, PENDING_COUNT_INTERVAL_MS);
    window.addEventListener('new-qr-order', refresh);
    return () => {
      live = false;
      window.clearInterval(timer);
      window.removeEventListener('new-qr-order', refresh);
    };
  }, []);
  return count;
}

function usePrintQueueLength(): number {
  const [length, setLength] = useState(() => printQueueService.getPendingCount());
  useEffect(() => printQueueService.subscribe(setLength), []);
  return length;
}

function CloudButton() {
  const isOnline = useSyncStore((s) => s.isOnline);
  const queueLength = useSyncStore((s) => s.queueLength);
  if (!isOnline) {
    return (
      <button type="button" className="tx-cloud tx-cloud--offline animate-pulse" title="Offline" aria-label="Offline">
        <WifiOff size={16} aria-hidden="true" />
      </button>
    );
  }
  const title = `${queueLength} items pending sync. Click to sync now.`;
  return (
    <button
      type="button"
      className="tx-cloud tx-cloud--online"
      title={title}
      aria-label={title}
      onClick={() => void useSyncStore.getState().processQueue()}
    >
      <Wifi size={16} aria-hidden="true" />
      {queueLength > 0 && <span className="tx-cloud__dot animate-pulse" />}
    </button>
  );
}

function PrintQueueButton({ count, isCollapsed }: { count: number; isCollapsed: boolean }) {
  const openModal = usePrintQueueStore((s) => s.openModal);
  if (count <= 0) return null;
  const confirmClear = () =>
    showCustomAlert(
      'Clear Print Queue',
      `Are you sure you want to clear all ${count} queued print jobs? This will permanently cancel all pending receipt prints.`,
      [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Clear Queue', style: 'destructive', onPress: () => printQueueService.clearQueue() },
      ],
    );
  return (
    <div className="tx-footer__print">
      <button
        type="button"
        className="tx-footer__print-open"
        title="Printer Offline. Click to view and manage print queue."
        onClick={openModal}
      >
        <span className="tx-footer__print-icon">
          <Printer size={16} aria-hidden="true" />
          <span className="tx-footer__print-dot animate-pulse" />
        </span>
        {isCollapsed ? (
          <span className="tx-sr-only">Print Queue</span>
        ) : (
          <span>
            {count}
            {count > 1 ? ' Prints' : ' Print'}
            {' Queued'}
          </span>
        )}
      </button>
      {!isCollapsed && (
        <button
          type="button"
          className="tx-footer__icon-button tx-footer__print-clear"
          title="Clear print queue"
          aria-label="Clear print queue"
          onClick={confirmClear}
        >
          <Trash2 size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function SyncStatus({ isCollapsed }: { isCollapsed: boolean }) {
  const isOnline = useSyncStore((s) => s.isOnline);
  const isSyncing = useSyncStore((s) => s.isSyncing);
  const queueLength = useSyncStore((s) => s.queueLength);
  const label = !isOnline ? 'Working Offline' : queueLength > 0 ? `${queueLength} Unsaved Local` : 'Cloud Synced';
  return (
    <div className={isOnline ? 'tx-sync tx-sync--online' : 'tx-sync tx-sync--offline'} title={isCollapsed ? label : undefined}>
      <div className="tx-sync__status">
        <span className={isOnline ? 'tx-sync__dot' : 'tx-sync__dot animate-pulse'} aria-hidden="true" />
        {isCollapsed ? <span className="tx-sr-only">{label}</span> : <span className="tx-sync__label">{label}</span>}
      </div>
      {!isCollapsed && isOnline && (
        <div className="tx-sync__actions">
          <button
            type="button"
            className="tx-sync__action"
            title="Save unsaved local changes to Cloud"
            disabled={isSyncing || queueLength === 0}
            onClick={() => void useSyncStore.getState().pushLocalToCloud()}
          >
            <CloudUpload size={13} aria-hidden="true" />
            Save
          </button>
          <button
            type="button"
            className="tx-sync__action"
            title="Pull and refresh account data from Cloud"
            disabled={isSyncing}
            onClick={() => void useSyncStore.getState().pullCloudToLocal()}
          >
            <CloudDownload size={13} aria-hidden="true" />
            Refresh
          </button>
        </div>
      )}
    </div>
  );
}

export function HeaderBar() {
  const navigate = useNavigate();
  const [isCollapsed, setIsCollapsed] = useState(readCollapsed);
  const [isStaffSwitchOpen, setStaffSwitchOpen] = useState(false);
  const pendingOrderCount = usePendingOrderCount();
  const printQueueLength = usePrintQueueLength();
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const staffName = useAuthStore((s) => s.currentStaffName);
  const staffRole = useAuthStore((s) => s.currentStaffRole);
  const isDarkMode = useThemeStore((s) => s.isDarkMode);
  const toggleTheme = useThemeStore((s) => s.toggleTheme);

  const openStaffSwitch = useCallback(() => setStaffSwitchOpen(true), []);
  useShortcuts(
    [
      {
        key: 'S',
        ctrlKey: true,
        shiftKey: true,
        scope: 'sidebar',
        description: 'Switch Staff Profile',
        action: openStaffSwitch,
      },
    ],
    [openStaffSwitch],
  );

  const toggleCollapsed = () => {
    const next = !isCollapsed;
    setIsCollapsed(next);
    try {
      localStorage.setItem(SIDEBAR_COLLAPSED_KEY, String(next));
    } catch {
      // the panel still toggles; it just will not be remembered
    }
  };

  const confirmLock = () =>
    showCustomAlert('Lock Screen', 'Are you sure you want to lock the POS session?', [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Lock POS',
        style: 'destructive',
        onPress: () => {
          useAuthStore.getState().logoutStaff();
          navigate('/auth');
        },
      },
    ]);

  const initial = (staffName?.trim().charAt(0) || 'S').toUpperCase();

  return (
    <aside className={isCollapsed ? 'tx-panel side-panel-bg tx-panel--collapsed' : 'tx-panel side-panel-bg'}>
      <div className="tx-brand">
        {isCollapsed ? (
          <div className="tx-brand__badge" aria-label="Tamrix">
            T
          </div>
        ) : (
          <div className="tx-brand__text">
            <span className="tx-brand__name">Tamrix</span>
            <span className="tx-brand__restaurant">{restaurantName || 'POS Billing'}</span>
          </div>
        )}
        <CloudButton />
      </div>

      <div className="tx-panel__nav">
        <Sidebar isCollapsed={isCollapsed} pendingOrderCount={pendingOrderCount} />
      </div>

      <div className="tx-footer">
        <PrintQueueButton count={printQueueLength} isCollapsed={isCollapsed} />
        <SyncStatus isCollapsed={isCollapsed} />

        <div className="tx-staff">
          <button
            type="button"
            className="tx-staff__card"
            title="Switch Staff Profile (Ctrl+Shift+S)"
            onClick={openStaffSwitch}
          >
            <span className="tx-staff__avatar" aria-hidden="true">
              {initial}
            </span>
            {isCollapsed ? (
              <span className="tx-sr-only">{staffName || 'Staff Member'}</span>
            ) : (
              <span className="tx-staff__who">
                <span className="tx-staff__name">{staffName || 'Staff Member'}</span>
                <span className="tx-staff__role">{(staffRole || 'WAITER').toUpperCase()}</span>
              </span>
            )}
          </button>
          <button
            type="button"
            className="tx-footer__icon-button tx-staff__lock"
            title="Lock POS Session"
            aria-label="Lock POS Session"
            onClick={confirmLock}
          >
            <LogOut size={15} aria-hidden="true" />
          </button>
        </div>

        {/* One row for the panel's own switches, so the navigation above keeps the height. */}
        <div className="tx-footer__controls">
          <button
            type="button"
            className="tx-footer__row-button tx-collapse"
            onClick={toggleCollapsed}
            aria-label={isCollapsed ? 'Expand Menu' : 'Collapse Menu'}
            aria-expanded={!isCollapsed}
          >
            {isCollapsed ? (
              <ChevronRight size={16} aria-hidden="true" />
            ) : (
              <>
                <ChevronLeft size={16} aria-hidden="true" />
                <span>Collapse Menu</span>
              </>
            )}
          </button>
          <button
            type="button"
            className="tx-footer__icon-button tx-appearance__toggle"
            title={isDarkMode ? 'Switch to Light Mode' : 'Switch to Dark Mode'}
            aria-label={isDarkMode ? 'Switch to Light Mode' : 'Switch to Dark Mode'}
            onClick={toggleTheme}
          >
            {isDarkMode ? <Sun size={15} aria-hidden="true" /> : <Moon size={15} aria-hidden="true" />}
          </button>
        </div>
      </div>

      <StaffSwitchModal isOpen={isStaffSwitchOpen} onClose={() => setStaffSwitchOpen(false)} />
    </aside>
  );
}

export default HeaderBar;
