import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AlertDialog } from './AlertDialog';
import { guessAlertType, showCustomAlert, useAlertStore, type AlertButton } from './alertStore';
import { Modal } from './Modal';

beforeEach(() => {
  useAlertStore.setState({ visible: false, title: '', message: '', buttons: [], type: 'info' });
});

describe('alert type guessing', () => {
  const destructive: AlertButton[] = [{ text: 'Delete', style: 'destructive' }];
  it.each([
    ['Delete Bill Confirmation', 'This cannot be undone.', undefined, 'warning'],
    ['Print Error', 'Printer offline', undefined, 'error'],
    ['Order', 'Order accepted successfully.', undefined, 'success'],
    ['Bill(s) Deleted', 'Deleted successfully', undefined, 'success'],
    ['Export Done', '', undefined, 'success'],
    ['Sync COMPLETED', '', undefined, 'success'],
    ['Login Failed', '', undefined, 'error'],
    ['Invalid PIN', '', undefined, 'error'],
    ['Heads up', 'The request failed.', undefined, 'error'],
    ['Are you sure?', '', undefined, 'warning'],
    ['Clear cart', '', undefined, 'warning'],
    ['Remove item', '', undefined, 'warning'],
    ['Void order', 'This voids the order', destructive, 'warning'],
    ['Note', 'Printer paper is low', undefined, 'info'],
    // "successfully" in the message counts, "success" alone does not
    ['Note', 'success rate 80%', undefined, 'info'],
  ])('%s / %s', (title, message, buttons, type) => {
    showCustomAlert(title, message, buttons);
    expect(useAlertStore.getState().type).toBe(type);
    expect(guessAlertType(title, message, buttons ?? [])).toBe(type);
  });

  it('a given type wins over the guess', () => {
    showCustomAlert('Print Error', 'x', undefined, 'info');
    expect(useAlertStore.getState().type).toBe('info');
  });
});

describe('AlertDialog', () => {
  it('renders nothing until shown, then title, message and a single OK', () => {
    render(<AlertDialog />);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    act(() => showCustomAlert('Saved', 'Line one\nLine two'));
    const dialog = screen.getByRole('alertdialog', { name: 'Saved' });
    expect(dialog.textContent).toContain('Line one\nLine two');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['OK']);
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('draws buttons by style and runs onPress before hiding', () => {
    const order: string[] = [];
    render(<AlertDialog />);
    act(() =>
      showCustomAlert('Delete bill?', 'Sure?', [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Delete', style: 'destructive', onPress: () => order.push(`pressed visible=${useAlertStore.getState().visible}`) },
        { text: 'Archive' },
      ]),
    );
    const [cancel, del, archive] = screen.getAllByRole('button');
    expect(cancel.className).toContain('tx-btn--secondary');
    expect(del.className).toContain('tx-btn--danger-glow');
    expect(archive.className).toContain('tx-btn--gradient');
    expect(del.className).toContain('tx-btn--sm');
    fireEvent.click(del);
    expect(order).toEqual(['pressed visible=true']);
    expect(useAlertStore.getState().visible).toBe(false);
  });

  it.each(['escape', 'backdrop'])('%s calls the first cancel button and hides', (how) => {
    const first = vi.fn();
    const second = vi.fn();
    const destroy = vi.fn();
    render(<AlertDialog />);
    act(() =>
      showCustomAlert('Discard?', '', [
        { text: 'Delete', style: 'destructive', onPress: destroy },
        { text: 'Keep', style: 'cancel', onPress: first },
        { text: 'Back', style: 'cancel', onPress: second },
      ]),
    );
    if (how === 'escape') fireEvent.keyDown(window, { key: 'Escape' });
    else fireEvent.click(screen.getByTestId('alert-backdrop'));
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    expect(destroy).not.toHaveBeenCalled();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('only a destructive button: typed warning, Escape hides without running it', () => {
    const destroy = vi.fn();
    render(<AlertDialog />);
    act(() => showCustomAlert('Void', 'Void the order', [{ text: 'Void', style: 'destructive', onPress: destroy }]));
    expect(useAlertStore.getState().type).toBe('warning');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(destroy).not.toHaveBeenCalled();
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('an empty button list shows no button and closes by the backdrop', () => {
    render(<AlertDialog />);
    act(() => showCustomAlert('Working', 'Please wait', []));
    expect(screen.queryAllByRole('button')).toEqual([]);
    fireEvent.click(screen.getByTestId('alert-backdrop'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('a new alert replaces the one shown', () => {
    render(<AlertDialog />);
    act(() => showCustomAlert('First', 'one'));
    act(() => showCustomAlert('Second', 'two'));
    expect(screen.getAllByRole('alertdialog')).toHaveLength(1);
    expect(screen.getByRole('alertdialog', { name: 'Second' })).toBeTruthy();
  });

  it('an alert opened from a button press stays on screen', () => {
    render(<AlertDialog />);
    act(() =>
      showCustomAlert('Delete bill?', '', [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Delete', style: 'destructive', onPress: () => showCustomAlert('Bill Deleted', 'Deleted successfully') },
      ]),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.getByRole('alertdialog', { name: 'Bill Deleted' })).toBeTruthy();
    expect(useAlertStore.getState().type).toBe('success');
  });

  it('renders outside text as text', () => {
    render(<AlertDialog />);
    act(() => showCustomAlert('<i>x</i>', '<script>alert(1)</script>', [{ text: '<b>OK</b>' }]));
    expect(screen.getByText('<script>alert(1)</script>')).toBeTruthy();
    expect(screen.getByRole('button', { name: '<b>OK</b>' })).toBeTruthy();
    expect(document.querySelector('.tx-alert script, .tx-alert i, .tx-alert b')).toBeNull();
  });

  it('over an open modal, Escape and the backdrop close the alert only', () => {
    const closeModal = vi.fn();
    render(
      <>
        <Modal isOpen onClose={closeModal} title="Edit item">
          <input aria-label="Name" />
        </Modal>
        <AlertDialog />
      </>,
    );
    act(() => showCustomAlert('Unsaved changes', 'Leave anyway?'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(closeModal).not.toHaveBeenCalled();

    act(() => showCustomAlert('Again', ''));
    fireEvent.click(screen.getByTestId('alert-backdrop'));
    expect(closeModal).not.toHaveBeenCalled();

    fireEvent.keyDown(window, { key: 'Escape' });
    expect(closeModal).toHaveBeenCalledTimes(1);
  });
});
