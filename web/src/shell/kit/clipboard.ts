// Copying a text for the user: the clipboard may be missing (no secure context) or refuse the
// write (no permission, page not focused), so success is only said after the write succeeded.
import { toast } from './toastStore';

export const COPY_FAILED_MESSAGE = 'Could not copy to the clipboard. Please select and copy it by hand.';

/** Writes `text` to the clipboard; a success toast when it did, an error toast when it did not. */
export async function copyToClipboard(text: string, successMessage: string): Promise<boolean> {
  try {
    if (typeof navigator === 'undefined' || !navigator.clipboard?.writeText) throw new Error('The clipboard is not available');
    await navigator.clipboard.writeText(text);
  } catch (error) {
    console.warn('[Clipboard] Copy failed:', error);
    toast.error(COPY_FAILED_MESSAGE);
    return false;
  }
  toast.success(successMessage);
  return true;
}
