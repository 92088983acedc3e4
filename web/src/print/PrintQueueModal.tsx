/*
 * The dialog listing the queued print jobs: print one now, delete one, pause or resume automatic
 * printing, print all or clear all. A job's ticket can be previewed as its raw markup, one job at a
 * time. Ticket text, names and errors come from outside and are shown as text.
 */
import { useState } from 'react';
import { CheckCircle2, Eye, EyeOff, Pause, Play, Printer, Trash2 } from 'lucide-react';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { formatTime } from '../shell/kit/formatting';
import { Modal } from '../shell/kit/Modal';
import { useFocusReturn } from '../shell/kit/useFocusReturn';
import type { PrintJob } from './printQueueService';
import { usePrintQueueStore } from './printQueueStore';
import './printQueue.css';

/** How many times the queue tries a job on its own before giving it up. */
const AUTOMATIC_ATTEMPTS = 10;

export const jobsLabel = (count: number) => (count === 1 ? 'Job' : 'Jobs');

export function jobTitle(job: PrintJob): string {
  if (job.orderNumber) return `Order #${job.orderNumber}`;
  if (job.orderId) return `Order ${job.orderId.slice(0, 8)}...`;
  return 'Direct Print';
}

function jobTypeVariant(type: string): 'warning' | 'success' | 'default' {
  if (type === 'KOT') return 'warning';
  if (type === 'BILL') return 'success';
  return 'default';
}

function confirmClearAll(count: number, clearQueue: () => void) {
  showCustomAlert(
    'Clear Entire Print Queue?',
    `Are you sure you want to discard all ${count} queued receipt(s)? These jobs will be permanently cancelled and will NOT be printed even when the printer reconnects.`,
    [
      { text: 'Keep Queue', style: 'cancel' },
      { text: 'Delete All Jobs', style: 'destructive', onPress: clearQueue },
    ],
  );
}

interface JobCardProps {
  job: PrintJob;
  position: number;
  isPreviewOpen: boolean;
  isPrinting: boolean;
  onTogglePreview: () => void;
  onPrint: () => void;
  onDelete: () => void;
}

function JobCard({ job, position, isPreviewOpen, isPrinting, onTogglePreview, onPrint, onDelete }: JobCardProps) {
  const type = job.jobType || 'RECEIPT';
  const printer = job.printerConfig ?? { name: '', address: '' };
  return (
    <li className="tx-pq-job" data-testid="print-job">
      <div className="tx-pq-job__main">
        <div className="tx-pq-job__heading">
          <span className="tx-pq-job__position">#{position}</span>
          <Badge variant={jobTypeVariant(type)} size="sm">
            {type}
          </Badge>
          <span className="tx-pq-job__title">{jobTitle(job)}</span>
          {job.tableName && <span className="tx-pq-job__table">Table: {job.tableName}</span>}
        </div>
        <p className="tx-pq-job__meta">
          <span>
            Printer: {printer.name ?? ''} ({printer.address ?? ''})
          </span>
          <span aria-hidden="true"> • </span>
          <span>{formatTime(new Date(job.createdAt))}</span>
          <span aria-hidden="true"> • </span>
          <span>
            Attempt {job.attempts + 1} of {AUTOMATIC_ATTEMPTS}
          </span>
        </p>
        {job.lastError && (
          <p className="tx-pq-job__error" title={job.lastError}>
            {job.lastError}
          </p>
        )}
        {isPreviewOpen && (
          <div className="tx-pq-preview">
            <div className="tx-pq-preview__label">
              <span>Thermal Ticket Raw ESC/POS Preview</span>
              <span>{printer.paperWidth || 80}mm paper</span>
            </div>
            <pre className="tx-pq-preview__text" data-testid="ticket-preview">
              {job.content}
            </pre>
          </div>
        )}
      </div>
      <div className="tx-pq-job__actions">
        <button
          type="button"
          className={isPreviewOpen ? 'tx-pq-icon tx-pq-icon--active' : 'tx-pq-icon'}
          title="Preview raw ticket content"
          aria-label="Preview raw ticket content"
          aria-pressed={isPreviewOpen}
          onClick={onTogglePreview}
        >
          {isPreviewOpen ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
        </button>
        <Button
          variant="primary"
          size="sm"
          title="Retry printing this job immediately"
          disabled={isPrinting}
          leftIcon={<Printer size={14} aria-hidden="true" />}
          onClick={onPrint}
        >
          {isPrinting ? 'Printing...' : 'Print Now'}
        </Button>
        <button
          type="button"
          className="tx-pq-icon tx-pq-icon--delete"
          title="Delete this print job from queue"
          aria-label="Delete this print job from queue"
          onClick={onDelete}
        >
          <Trash2 size={16} aria-hidden="true" />
        </button>
      </div>
    </li>
  );
}

export function PrintQueueModal() {
  const isOpen = usePrintQueueStore((s) => s.isModalOpen);
  const queue = usePrintQueueStore((s) => s.queue);
  const isPaused = usePrintQueueStore((s) => s.isPaused);
  const { closeModal, cancelJob, retryJob, clearQueue, retryAll, togglePause } = usePrintQueueStore.getState();
  const [previewId, setPreviewId] = useState<string | null>(null);
  const [printingIds, setPrintingIds] = useState<ReadonlySet<string>>(new Set());
  useFocusReturn(isOpen);

  const printNow = async (id: string) => {
    setPrintingIds((ids) => new Set(ids).add(id));
    try {
      await retryJob(id);
    } finally {
      setPrintingIds((ids) => {
        const next = new Set(ids);
        next.delete(id);
        return next;
      });
    }
  };

  const count = queue.length;
  const title = (
    <span className="tx-pq-title">
      <span>Thermal Print Queue Manager</span>
      <Badge variant={count > 0 ? 'warning' : 'success'} size="sm">
        {count} {jobsLabel(count)} Pending
      </Badge>
      {isPaused && (
        <Badge variant="danger" size="sm">
          Paused
        </Badge>
      )}
    </span>
  );

  return (
    <Modal
      isOpen={isOpen}
      onClose={closeModal}
      title={title}
      size="xl"
      closeTitle="Close modal (Esc)"
      footer={
        <div className="tx-pq-footer">
          <p className="tx-pq-footer__tip">
            Tip: If a customer already left or paid without needing a bill, click the red trash icon to delete it.
          </p>
          <Button variant="secondary" onClick={closeModal}>
            Close
          </Button>
        </div>
      }
    >
      <p className="tx-pq-subtitle">Manage, delete, or manually release queued KOTs and receipts before printer reconnects</p>
      {count > 0 && (
        <div className="tx-pq-toolbar">
          <p className="tx-pq-toolbar__note">Jobs will wait here until printer connects or you delete them</p>
          <div className="tx-pq-toolbar__actions">
            <Button
              variant="secondary"
              size="sm"
              title={isPaused ? 'Resume automatic printing' : 'Pause automatic printing on reconnect'}
              leftIcon={isPaused ? <Play size={14} aria-hidden="true" /> : <Pause size={14} aria-hidden="true" />}
              onClick={togglePause}
            >
              {isPaused ? 'Resume Auto-Print' : 'Pause Auto-Print'}
            </Button>
            <Button variant="success" size="sm" leftIcon={<Printer size={14} aria-hidden="true" />} onClick={retryAll}>
              Print All ({count})
            </Button>
            <Button
              variant="danger"
              size="sm"
              title="Discard all pending print jobs"
              leftIcon={<Trash2 size={14} aria-hidden="true" />}
              onClick={() => confirmClearAll(count, clearQueue)}
            >
              Clear All
            </Button>
          </div>
        </div>
      )}
      {count === 0 ? (
        <div className="tx-pq-empty">
          <CheckCircle2 size={40} aria-hidden="true" className="tx-pq-empty__icon" />
          <h3>Print Queue is Empty</h3>
          <p>
            There are no pending receipts or kitchen tickets waiting to print. When a printer goes offline, failed jobs
            will appear here automatically.
          </p>
        </div>
      ) : (
        <ol className="tx-pq-jobs">
          {queue.map((job, index) => (
            <JobCard
              key={job.id}
              job={job}
              position={index + 1}
              isPreviewOpen={previewId === job.id}
              isPrinting={printingIds.has(job.id)}
              onTogglePreview={() => setPreviewId((open) => (open === job.id ? null : job.id))}
              onPrint={() => void printNow(job.id)}
              onDelete={() => cancelJob(job.id)}
            />
          ))}
        </ol>
      )}
    </Modal>
  );
}

export default PrintQueueModal;
