/*
 * The "void_order" right: cancelling a saved order needs it, or the manager override, exactly as a
 * discount beyond the staff cap does; so does taking back what the kitchen already has (lowering
 * or removing a line below its printed quantity). Screens and plain action modules ask
 * `authorizeOrderCancel` or `authorizeSentLineCancel`; the one `VoidOrderAuthDialog` of the page
 * shows the manager's PIN pad when the signed-in staff member lacks the right, and the answer
 * comes back as a promise.
 */
import { create } from 'zustand';
import { useAuthStore } from './authStore';
import { resolvePermissions } from './permissions';

interface PendingCancel {
  orderLabel: string;
  /** The line being taken back; absent when the whole order is cancelled. */
  itemName?: string;
  answer: (authorised: boolean) => void;
}

interface VoidOrderAuthState {
  pending: PendingCancel | null;
}

export const useVoidOrderAuthStore = create<VoidOrderAuthState>(() => ({ pending: null }));

/** Whether the signed-in staff member may cancel saved orders without a manager. */
export function canVoidOrders(): boolean {
  const { currentStaffId, currentStaffRole, ownerToken } = useAuthStore.getState();
  return resolvePermissions(currentStaffId, currentStaffRole, ownerToken).void_order === true;
}

/**
 * Answers whether the cancellation of the order `orderLabel` ("#12") may go ahead: at once with the
 * right, else after a manager's PIN (false when the prompt is dismissed).
 */
export function authorizeOrderCancel(orderLabel: string): Promise<boolean> {
  return askForVoidRight({ orderLabel });
}

/**
 * Answers whether a line already sent to the kitchen may be lowered below its printed quantity or
 * removed, by the same rule and prompt as cancelling the order.
 */
export function authorizeSentLineCancel(itemName: string, orderLabel: string): Promise<boolean> {
  return askForVoidRight({ orderLabel, itemName });
}

function askForVoidRight(request: Omit<PendingCancel, 'answer'>): Promise<boolean> {
  if (canVoidOrders()) return Promise.resolve(true);
  return new Promise((resolve) => {
    // A prompt still open is answered "no" before the new one takes its place.
    useVoidOrderAuthStore.getState().pending?.answer(false);
    useVoidOrderAuthStore.setState({ pending: { ...request, answer: resolve } });
  });
}

/** The dialog's answer: closes the prompt and lets the waiting cancellation know. */
export function answerOrderCancel(authorised: boolean): void {
  const pending = useVoidOrderAuthStore.getState().pending;
  if (!pending) return;
  useVoidOrderAuthStore.setState({ pending: null });
  pending.answer(authorised);
}
