/*
 * The print-queue dialog's state for the screens.
 *
 * Stand-in until the print queue arrives: only opens and closes the dialog.
 */
import { create } from 'zustand';

export interface PrintQueueState {
  isModalOpen: boolean;
  openModal: () => void;
  closeModal: () => void;
}

export const usePrintQueueStore = create<PrintQueueState>((set) => ({
  isModalOpen: false,
  openModal: () => set({ isModalOpen: true }),
  closeModal: () => set({ isModalOpen: false }),
}));
