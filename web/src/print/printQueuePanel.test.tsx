// The print-queue dialog and banner over a fake queue service: counts and plurals, a job without an
// order, one preview at a time, "Print Now" while its own attempt runs, pause and "Print All",
// deleting and clearing with their confirmations, Escape and the focus coming back.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AlertDialog } from '../shell/kit/AlertDialog';
import { useAlertStore } from '../shell/kit/alertStore';
import type { PrintJob } from './printQueueService';

// The queue service as the store sees it: jobs, the paused flag and listeners, nothing printed.
const fake = vi.hoisted(() => {
  const state = {
    jobs: [] as PrintJob[],
    paused: false,
    listeners: new Set<(count: number) => void>(),
    pendingRetry: null as null | ((printed: boolean) => void),
  };
  const notify = () => state.listeners.forEach((listener) => listener(state.jobs.length));
  const service = {
    getQueue: () => state.jobs.map((job) => ({ ...job })),
    getPendingCount: () => state.jobs.length,
    isQueuePaused: () => state.paused,
    isPaused: () => state.paused,
    subscribe: (listener: (count: number) => void) => {
      state.listeners.add(listener);
      listener(state.jobs.length);
      return () => state.listeners.delete(listener);
    },
    cancelJob: vi.fn((id: string) => {
      state.jobs = state.jobs.filter((job) => job.id !== id);
      notify();
    }),
    clearQueue: vi.fn(() => {
      state.jobs = [];
      notify();
    }),
    retryAll: vi.fn(() => {
      state.paused = false;
      notify();
    }),
    setPaused: vi.fn((paused: boolean) => {
      state.paused = paused;
      notify();
    }),
    retryJob: vi.fn(
      (id: string) =>
        new Promise<boolean>((resolve) => {
          state.pendingRetry = (printed) => {
            if (printed) state.jobs = state.jobs.filter((job) => job.id !== id);
            notify();
            resolve(printed);
          };
        }),
    ),
  };
  return { state, service, notify };
});

vi.mock('./printQueueService', () => ({ printQueueService: fake.service }));

const { usePrintQueueStore } = await import('./printQueueStore');
const { PrintQueueModal } = await import('./PrintQueueModal');
const { PrintQueueBanner } = await import('./PrintQueueBanner');

const job = (id: string, extra: Partial<PrintJob> = {}): PrintJob => ({
  id,
  printerConfig: { name: 'Counter Printer', type: 'USB', address: 'EPSON-TM', paperWidth: 58 },
  content: `[CENTER][BOLD]KOT ${id}\n2 x Paneer Tikka`,
  attempts: 0,
  createdAt: new Date(2026, 0, 5, 14, 5).getTime(),
  jobType: 'KOT',
  ...extra,
});

function setQueue(jobs: PrintJob[], paused = false) {
  fake.state.jobs = jobs;
  fake.state.paused = paused;
  act(() => fake.notify());
}

function renderPanel() {
  return render(
    <>
      <button type="button">opener</button>
      <PrintQueueBanner />
      <PrintQueueModal />
      <AlertDialog />
    </>,
  );
}

const dialog = () => screen.getByRole('dialog');

beforeEach(() => {
  fake.state.jobs = [];
  fake.state.paused = false;
  fake.state.pendingRetry = null;
  vi.clearAllMocks();
  useAlertStore.setState({ visible: false });
  usePrintQueueStore.setState({ isModalOpen: false, queue: [], isPaused: false });
});
afterEach(() => act(() => usePrintQueueStore.getState().closeModal()));

describe('print queue banner and dialog', () => {
  it.each([
    [1, '1 Job Pending', '1 receipt queued.'],
    [2, '2 Jobs Pending', '2 receipts queued.'],
  ])('with %i job(s) the badge reads "%s" and the banner "%s"', (count, badgeText, banner) => {
    renderPanel();
    setQueue([job('a', { orderId: 'order-aaaa-1111', orderNumber: '42', tableName: 'T4' }), job('b', { jobType: 'BILL' })].slice(0, count));
    expect(screen.getByTestId('print-queue-banner').textContent).toContain(
      `Printer Offline / Busy: ${banner} They will print automatically once reconnected unless deleted.`,
    );
    fireEvent.click(screen.getByRole('button', { name: `Manage Queue (${count})` }));
    const badge = within(dialog()).getByText(badgeText);
    expect(badge.className).toContain('tx-badge--warning');
    const first = screen.getAllByTestId('print-job')[0];
    expect(within(first).getByText('Order #42')).toBeTruthy();
    expect(within(first).getByText('Table: T4')).toBeTruthy();
    expect(within(first).getByText('Printer: Counter Printer (EPSON-TM)')).toBeTruthy();
    expect(within(first).getByText('Attempt 1 of 10')).toBeTruthy();
    expect(within(dialog()).getByText(`Print All (${count})`)).toBeTruthy();
    expect(screen.getAllByTestId('print-job')).toHaveLength(count);
  });

  it('names a job by its order id or as a direct print, and shows its last error', () => {
    renderPanel();
    setQueue([job('a', { orderId: 'abcdef123456789' }), job('b', { lastError: 'Printer is out of paper', attempts: 3 })]);
    act(() => usePrintQueueStore.getState().openModal());
    const [first, second] = screen.getAllByTestId('print-job');
    expect(within(first).getByText('Order abcdef12...')).toBeTruthy();
    expect(within(second).getByText('Direct Print')).toBeTruthy();
    expect(within(second).queryByText(/Table:/)).toBeNull();
    expect(within(second).getByText('Printer is out of paper').getAttribute('title')).toBe('Printer is out of paper');
    expect(within(second).getByText('Attempt 4 of 10')).toBeTruthy();
  });

  it('opens one preview at a time and shows the stored markup unchanged, as text', () => {
    renderPanel();
    setQueue([job('a', { content: '<b>[BOLD]Masala</b>' }), job('b')]);
    act(() => usePrintQueueStore.getState().openModal());
    const [first, second] = screen.getAllByTestId('print-job');
    fireEvent.click(within(first).getByTitle('Preview raw ticket content'));
    expect(screen.getAllByTestId('ticket-preview')).toHaveLength(1);
    expect(within(first).getByTestId('ticket-preview').textContent).toBe('<b>[BOLD]Masala</b>');
    expect(within(first).getByText('58mm paper')).toBeTruthy();
    expect(within(first).getByText('Thermal Ticket Raw ESC/POS Preview')).toBeTruthy();
    fireEvent.click(within(second).getByTitle('Preview raw ticket content'));
    expect(screen.getAllByTestId('ticket-preview')).toHaveLength(1);
    expect(within(second).getByTestId('ticket-preview')).toBeTruthy();
    fireEvent.click(within(second).getByTitle('Preview raw ticket content'));
    expect(screen.queryByTestId('ticket-preview')).toBeNull();
  });

  it('"Print Now" reads "Printing..." only on its own card while the attempt runs', async () => {
    renderPanel();
    setQueue([job('a'), job('b')]);
    act(() => usePrintQueueStore.getState().openModal());
    const [first, second] = screen.getAllByTestId('print-job');
    fireEvent.click(within(first).getByRole('button', { name: 'Print Now' }));
    expect((within(first).getByRole('button', { name: 'Printing...' }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(second).getByRole('button', { name: 'Print Now' }) as HTMLButtonElement).disabled).toBe(false);
    expect(fake.service.retryJob).toHaveBeenCalledWith('a');
    await act(async () => fake.state.pendingRetry?.(true));
    expect(screen.getAllByTestId('print-job')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Print Now' })).toBeTruthy();
  });

  it('pausing shows "Paused" and the paused banner; "Print All" resumes and removes the badge', () => {
    renderPanel();
    setQueue([job('a')]);
    act(() => usePrintQueueStore.getState().openModal());
    fireEvent.click(screen.getByRole('button', { name: 'Pause Auto-Print' }));
    expect(fake.service.setPaused).toHaveBeenCalledWith(true);
    expect(within(dialog()).getByText('Paused').className).toContain('tx-badge--danger');
    expect(screen.getByText('(Auto-print is paused. Old bills will not print on reconnect until approved.)')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Resume Auto-Print' }).getAttribute('title')).toBe('Resume automatic printing');
    fireEvent.click(screen.getByRole('button', { name: 'Print All (1)' }));
    expect(fake.service.retryAll).toHaveBeenCalledTimes(1);
    expect(within(dialog()).queryByText('Paused')).toBeNull();
    expect(screen.getByRole('button', { name: 'Pause Auto-Print' })).toBeTruthy();
  });

  it('deletes one job without asking; "Clear All" asks and "Keep Queue" keeps every job', () => {
    renderPanel();
    setQueue([job('a'), job('b'), job('c')]);
    act(() => usePrintQueueStore.getState().openModal());
    fireEvent.click(within(screen.getAllByTestId('print-job')[1]).getByTitle('Delete this print job from queue'));
    expect(fake.service.cancelJob).toHaveBeenCalledWith('b');
    expect(useAlertStore.getState().visible).toBe(false);
    expect(screen.getAllByTestId('print-job')).toHaveLength(2);

    fireEvent.click(within(dialog()).getByRole('button', { name: 'Clear All' }));
    expect(useAlertStore.getState().title).toBe('Clear Entire Print Queue?');
    expect(useAlertStore.getState().message).toBe(
      'Are you sure you want to discard all 2 queued receipt(s)? These jobs will be permanently cancelled and will NOT be printed even when the printer reconnects.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Keep Queue' }));
    expect(fake.service.clearQueue).not.toHaveBeenCalled();
    expect(screen.getAllByTestId('print-job')).toHaveLength(2);

    fireEvent.click(within(dialog()).getByRole('button', { name: 'Clear All' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete All Jobs' }));
    expect(fake.service.clearQueue).toHaveBeenCalledTimes(1);
    expect(within(dialog()).getByText('Print Queue is Empty')).toBeTruthy();
    expect(within(dialog()).getByText('0 Jobs Pending').className).toContain('tx-badge--success');
    expect(screen.queryByTestId('print-queue-banner')).toBeNull();
  });

  it('the banner asks before clearing and goes as soon as the last job is printed', () => {
    renderPanel();
    setQueue([job('a'), job('b')]);
    fireEvent.click(screen.getByTitle('Delete all queued jobs'));
    expect(useAlertStore.getState().title).toBe('Clear Print Queue');
    expect(useAlertStore.getState().message).toBe(
      'Are you sure you want to discard all 2 queued receipt(s)? These jobs will not be printed when the printer reconnects.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Keep Queue' }));
    expect(screen.getByTestId('print-queue-banner')).toBeTruthy();
    // An automatic pass prints both: the service's notification alone removes the banner.
    setQueue([job('b')]);
    expect(screen.getByTestId('print-queue-banner').textContent).toContain('1 receipt queued.');
    setQueue([]);
    expect(screen.queryByTestId('print-queue-banner')).toBeNull();
  });

  it('Escape closes the dialog and the focus returns to the opener', async () => {
    renderPanel();
    setQueue([job('a')]);
    const opener = screen.getByRole('button', { name: 'Manage Queue (1)' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByTitle('Close modal (Esc)')).toBeTruthy();
    (within(dialog()).getByRole('button', { name: 'Close' }) as HTMLButtonElement).focus();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
