/*
 * The amber strip above the screen while print jobs wait for the printer: how many, whether they
 * will print on their own, and the way into the queue dialog. Gone once the queue is empty.
 */
import { useEffect } from 'react';
import { AlertTriangle, ListChecks, Trash2 } from 'lucide-react';
import { showCustomAlert } from '../shell/kit/alertStore';
import { usePrintQueueStore } from './printQueueStore';
import './printQueue.css';

export const receiptsLabel = (count: number) => (count === 1 ? 'receipt' : 'receipts');

export function PrintQueueBanner() {
  const count = usePrintQueueStore((s) => s.queue.length);
  const isPaused = usePrintQueueStore((s) => s.isPaused);
  const { openModal, clearQueue, refreshQueue } = usePrintQueueStore.getState();

  // The queue may have been read from storage after the store was made.
  useEffect(() => refreshQueue(), [refreshQueue]);

  if (count === 0) return null;

  const confirmClear = () =>
    showCustomAlert(
      'Clear Print Queue',
      `Are you sure you want to discard all ${count} queued receipt(s)? These jobs will not be printed when the printer reconnects.`,
      [
        { text: 'Keep Queue', style: 'cancel' },
        { text: 'Delete All', style: 'destructive', onPress: clearQueue },
      ],
    );

  return (
    <div className="tx-pq-banner" role="status" data-testid="print-queue-banner">
      <AlertTriangle size={18} aria-hidden="true" className="tx-pq-banner__icon" />
      <p className="tx-pq-banner__text">
        <strong>Printer Offline / Busy:</strong> {count} {receiptsLabel(count)} queued.{' '}
        {isPaused ? (
          <span className="tx-pq-banner__paused">
            (Auto-print is paused. Old bills will not print on reconnect until approved.)
          </span>
        ) : (
          'They will print automatically once reconnected unless deleted.'
        )}
      </p>
      <div className="tx-pq-banner__actions">
        <button type="button" className="tx-pq-banner__button tx-pq-banner__button--primary" onClick={openModal}>
          <ListChecks size={14} aria-hidden="true" />
          Manage Queue ({count})
        </button>
        <button
          type="button"
          className="tx-pq-banner__button tx-pq-banner__button--danger"
          title="Delete all queued jobs"
          onClick={confirmClear}
        >
          <Trash2 size={14} aria-hidden="true" />
          Clear All
        </button>
      </div>
    </div>
  );
}

export default PrintQueueBanner;
