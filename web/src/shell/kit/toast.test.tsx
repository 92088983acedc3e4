import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, useToast } from './ToastProvider';
import { toast, useToastStore } from './toastStore';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const messages = () => useToastStore.getState().toasts.map((t) => t.message);

describe('toast store', () => {
  it('keeps the last three; the oldest goes at once', () => {
    ['one', 'two', 'three', 'four'].forEach((m) => toast.info(m));
    expect(messages()).toEqual(['two', 'three', 'four']);
  });

  it('makes short base-36 ids and removes each toast after its own duration', () => {
    const { addToast } = useToastStore.getState();
    addToast({ message: 'default', type: 'success' });
    addToast({ message: 'long', type: 'error', duration: 10000 });
    const [first, second] = useToastStore.getState().toasts;
    expect(first.id).toMatch(/^[0-9a-z]{1,7}$/);
    expect([first.duration, second.duration]).toEqual([3000, 10000]);

    vi.advanceTimersByTime(2999);
    expect(messages()).toEqual(['default', 'long']);
    vi.advanceTimersByTime(1);
    expect(messages()).toEqual(['long']);
    vi.advanceTimersByTime(7000);
    expect(messages()).toEqual([]);
  });

  it('helpers set the type and title; a stale timer after clearToasts finds nothing', () => {
    toast.warning('Low stock', 'Inventory');
    expect(useToastStore.getState().toasts[0]).toMatchObject({ type: 'warning', title: 'Inventory', message: 'Low stock' });
    useToastStore.getState().clearToasts();
    toast.error('Later');
    vi.advanceTimersByTime(3000);
    expect(messages()).toEqual([]);
  });

  it('an odd input does not fail: an empty message is kept', () => {
    toast.success('');
    expect(messages()).toEqual(['']);
    useToastStore.getState().removeToast('no-such-id');
    expect(messages()).toEqual(['']);
  });
});

describe('ToastProvider', () => {
  it('shows toasts added before it appeared, and nothing once they are gone', () => {
    toast.success('Saved before mount', 'Done');
    const { container } = render(
      <ToastProvider>
        <p>screen</p>
      </ToastProvider>,
    );
    expect(screen.getByText('screen')).toBeTruthy();
    expect(screen.getByText('Saved before mount')).toBeTruthy();
    expect(screen.getByText('Done')).toBeTruthy();
    advance(3000);
    expect(screen.queryByRole('status')).toBeNull();
    expect(container.querySelector('.tx-toast-column')).toBeNull();
  });

  it('shows three toasts oldest first and removes one on click', () => {
    render(<ToastProvider />);
    act(() => ['a', 'b', 'c', 'd'].forEach((m) => toast.info(m)));
    expect(screen.getAllByRole('status').map((el) => el.textContent)).toEqual(['b', 'c', 'd']);
    fireEvent.click(screen.getByText('c'));
    expect(screen.getAllByRole('status').map((el) => el.textContent)).toEqual(['b', 'd']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss notification' })[0]);
    expect(screen.getAllByRole('status').map((el) => el.textContent)).toEqual(['d']);
  });

  it('renders outside text as text, never as markup', () => {
    render(<ToastProvider />);
    act(() => toast.error('<img src=x onerror=alert(1)>', '<b>bold</b>'));
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(screen.getByText('<b>bold</b>')).toBeTruthy();
    expect(document.querySelector('img, b')).toBeNull();
  });

  it('progress bar shrinks every 30 ms by its share of the duration', () => {
    render(<ToastProvider />);
    act(() => useToastStore.getState().addToast({ message: 'slow', type: 'info', duration: 10000 }));
    const bar = () => parseFloat(screen.getByTestId('toast-progress').style.width);
    expect(bar()).toBe(100);
    advance(30);
    expect(bar()).toBeCloseTo(99.7, 6);
    advance(30 * 9);
    expect(bar()).toBeCloseTo(97, 6);
    advance(9990 - 300);
    expect(screen.getByText('slow')).toBeTruthy();
    advance(10);
    expect(screen.queryByText('slow')).toBeNull();
  });

  it('default duration: one percent a step, empty after 100 steps', () => {
    render(<ToastProvider />);
    act(() => toast.info('quick'));
    advance(30);
    expect(screen.getByTestId('toast-progress').style.width).toBe('99%');
    advance(30 * 98);
    expect(screen.getByTestId('toast-progress').style.width).toBe('1%');
  });

  it('while the user asks for less motion the bar stays full, and the toast still leaves on time', () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(prefers-reduced-motion: reduce)',
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    }));
    try {
      render(<ToastProvider />);
      act(() => toast.info('still'));
      advance(30 * 50);
      expect(screen.getByTestId('toast-progress').style.width).toBe('100%');
      advance(30 * 50);
      expect(screen.queryByText('still')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('useToast works inside the provider and throws outside it', () => {
    const { result } = renderHook(() => useToast(), { wrapper: ToastProvider });
    act(() => result.current.success('via hook'));
    expect(useToastStore.getState().toasts[0]).toMatchObject({ type: 'success', message: 'via hook' });

    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within a ToastProvider');
  });
});
