/*
 * The print queue as the screens see it: a copy of the queued jobs, the paused flag and whether the
 * queue dialog is open. It follows the queue service's notifications, so a job printed by an
 * automatic pass leaves an open dialog on its own; every action goes through the service.
 */
import { create } from 'zustand';
import { printQueueService, type PrintJob } from './printQueueService';

export interface PrintQueueState {
  queue: PrintJob[];
  isModalOpen: boolean;
  isPaused: boolean;
  openModal: () => void;
  closeModal: () => void;
  refreshQueue: () => void;
  cancelJob: (id: string) => void;
  retryJob: (id: string) => Promise<boolean>;
  clearQueue: () => void;
  retryAll: () => void;
  togglePause: () => void;
}

const snapshot = () => ({ queue: printQueueService.getQueue(), isPaused: printQueueService.isQueuePaused() });

export const usePrintQueueStore = create<PrintQueueState>((set, get) => ({
  ...snapshot(),
  isModalOpen: false,
  openModal: () => set({ isModalOpen: true, ...snapshot() }),
  closeModal: () => set({ isModalOpen: false }),
  refreshQueue: () => set(snapshot()),
  cancelJob: (id) => {
    printQueueService.cancelJob(id);
    set({ queue: printQueueService.getQueue() });
  },
  retryJob: async (id) => {
    const printed = await printQueueService.retryJob(id);
    set({ queue: printQueueService.getQueue() });
    return printed;
  },
  clearQueue: () => {
    printQueueService.clearQueue();
    set({ queue: [] });
  },
  retryAll: () => {
    printQueueService.retryAll();
    set({ queue: printQueueService.getQueue(), isPaused: false });
  },
  togglePause: () => {
    const paused = !get().isPaused;
    set({ isPaused: paused });
    printQueueService.setPaused(paused);
  },
}));

// The subscription answers at once and after every change of the queue or of the paused flag.
printQueueService.subscribe(() => usePrintQueueStore.getState().refreshQueue());
