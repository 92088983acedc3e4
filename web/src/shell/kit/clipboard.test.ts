// Copy buttons: a success toast only after the clipboard took the text; a refused or missing
// clipboard is an error toast.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COPY_FAILED_MESSAGE, copyToClipboard } from './clipboard';
import { useToastStore } from './toastStore';

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);

describe('copyToClipboard', () => {
  beforeEach(() => {
    useToastStore.setState({ toasts: [] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    ['a clipboard that takes it', { writeText: vi.fn().mockResolvedValue(undefined) }, true, 'success: Copied!'],
    ['a clipboard that refuses', { writeText: vi.fn().mockRejectedValue(new DOMException('denied', 'NotAllowedError')) }, false, `error: ${COPY_FAILED_MESSAGE}`],
    ['no clipboard', undefined, false, `error: ${COPY_FAILED_MESSAGE}`],
  ])('with %s', async (_case, clipboard, copied, toast) => {
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    expect(await copyToClipboard('text', 'Copied!')).toBe(copied);
    expect(toasts()).toEqual([toast]);
  });
});
