import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { Button } from './Button';
import { Modal } from './Modal';

afterEach(() => vi.useRealTimers());

describe('Modal', () => {
  it('draws nothing while closed', () => {
    render(<Modal isOpen={false} onClose={() => undefined} title="Hidden" />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('is a modal dialog named by its title, with size, footer and close button', () => {
    const onClose = vi.fn();
    render(
      <Modal isOpen onClose={onClose} title="Split bill" size="xl" footer={<button>Save</button>}>
        body text
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Split bill' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.className).toContain('tx-modal--xl');
    expect(dialog.querySelector('.tx-modal__footer')?.textContent).toBe('Save');
    fireEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    fireEvent.click(screen.getByTestId('modal-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText('body text'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('locks page scrolling while open and gives it back on closing', () => {
    document.body.style.overflow = 'auto';
    const { rerender } = render(<Modal isOpen onClose={() => undefined} title="T" />);
    expect(document.body.style.overflow).toBe('hidden');
    rerender(<Modal isOpen={false} onClose={() => undefined} title="T" />);
    expect(document.body.style.overflow).toBe('auto');
    document.body.style.overflow = '';
  });

  it('Escape calls the latest onClose', () => {
    const first = vi.fn();
    const latest = vi.fn();
    const { rerender } = render(<Modal isOpen onClose={first} title="T" />);
    rerender(<Modal isOpen onClose={latest} title="T" />);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(1);
  });

  it('only the topmost of two modals answers Escape', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const { rerender } = render(
      <>
        <Modal isOpen onClose={outer} title="Outer" />
        <Modal isOpen onClose={inner} title="Inner" />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
    rerender(
      <>
        <Modal isOpen onClose={outer} title="Outer" />
        <Modal isOpen={false} onClose={inner} title="Inner" />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([1, 1]);
  });

  it('50 ms after opening, focuses the first field, once', () => {
    vi.useFakeTimers();
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    onTestFinished(() => outside.remove());
    outside.focus();
    const { rerender } = render(
      <Modal isOpen onClose={() => undefined} title="Staff sign-in" footer={<button>Sign in</button>}>
        <input type="file" hidden aria-label="Photo" />
        <input type="hidden" name="staff" />
        <input aria-label="PIN" disabled />
        <button type="button">Forgot PIN</button>
        <input aria-label="Name" />
      </Modal>,
    );
    act(() => vi.advanceTimersByTime(49));
    expect(document.activeElement).toBe(outside);
    act(() => vi.advanceTimersByTime(1));
    // Past the header's close button, a button before it, a hidden chooser and a disabled field.
    expect(document.activeElement).toBe(screen.getByLabelText('Name'));

    outside.focus();
    rerender(
      <Modal isOpen onClose={() => undefined} title="Staff sign-in again" footer={<button>Sign in</button>}>
        <input aria-label="Name" />
      </Modal>,
    );
    act(() => vi.advanceTimersByTime(100));
    expect(document.activeElement).toBe(outside);
  });

  it('leaves the focus on a field chosen before the opening focus came', () => {
    vi.useFakeTimers();
    render(
      <Modal isOpen onClose={() => undefined} title="Edit dish">
        <input aria-label="Item Name" />
        <input aria-label="Selling Price" />
      </Modal>,
    );
    const price = screen.getByLabelText('Selling Price');
    price.focus();
    act(() => vi.advanceTimersByTime(50));
    expect(document.activeElement).toBe(price);
  });

  it.each([
    ['a text area', <textarea aria-label="Notes" />, { label: 'Notes' }],
    ['a select', <select aria-label="Printer"><option>KOT</option></select>, { label: 'Printer' }],
    ['no field: the first enabled control', <button type="button">Print</button>, { button: 'Close modal' }],
  ] as const)('opens on %s', (_, body, expected) => {
    vi.useFakeTimers();
    render(
      <Modal isOpen onClose={() => undefined} title="Focus">
        {body}
      </Modal>,
    );
    act(() => vi.advanceTimersByTime(50));
    const target = 'label' in expected ? screen.getByLabelText(expected.label) : screen.getByRole('button', { name: expected.button });
    expect(document.activeElement).toBe(target);
  });

  it('keeps Tab and Shift+Tab inside the dialog', () => {
    render(
      <Modal
        isOpen
        onClose={() => undefined}
        title="Customer"
        footer={
          <>
            <Button disabled>Disabled</Button>
            <Button>Save</Button>
          </>
        }
      >
        <input aria-label="Name" />
        <input aria-label="Phone" disabled />
        <a href="#notes">Notes</a>
      </Modal>,
    );
    const close = screen.getByRole('button', { name: 'Close modal' });
    const save = screen.getByRole('button', { name: 'Save' });
    const name = screen.getByLabelText('Name');

    save.focus();
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(close);

    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);

    // In the middle the browser moves the focus itself; the trap leaves it alone.
    name.focus();
    const middle = fireEvent.keyDown(name, { key: 'Tab' });
    expect(middle).toBe(true);
    expect(document.activeElement).toBe(name);

    // Focus that escaped the dialog is brought back to its first control.
    name.blur();
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
  });
});

describe('Button', () => {
  it('applies variant and size classes, and passes other attributes through', () => {
    const onClick = vi.fn();
    render(
      <Button variant="outline" size="lg" className="extra" title="Hint" type="submit" onClick={onClick}>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button.className.split(' ')).toEqual(expect.arrayContaining(['tx-btn--outline', 'tx-btn--lg', 'extra']));
    expect(button.getAttribute('title')).toBe('Hint');
    expect(button.getAttribute('type')).toBe('submit');
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('defaults to primary md', () => {
    render(<Button>Default</Button>);
    const classes = screen.getByRole('button').className.split(' ');
    expect(classes).toEqual(expect.arrayContaining(['tx-btn--primary', 'tx-btn--md']));
  });

  it('while loading: disabled, spinner instead of the icons, label kept', () => {
    const { rerender } = render(
      <Button leftIcon={<i data-testid="left" />} rightIcon={<i data-testid="right" />}>
        Pay
      </Button>,
    );
    expect(screen.getByTestId('left')).toBeTruthy();
    expect(screen.getByTestId('right')).toBeTruthy();
    rerender(
      <Button isLoading leftIcon={<i data-testid="left" />} rightIcon={<i data-testid="right" />}>
        Pay
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Pay' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.queryByTestId('left')).toBeNull();
    expect(screen.queryByTestId('right')).toBeNull();
    expect(button.querySelector('.tx-btn__spinner')).not.toBeNull();
  });
});
