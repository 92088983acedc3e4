// The scanner dialog with the AI and the import stubbed: progress texts on their timers, every
// alert, merging a second page, the import list rules and no closing while busy.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { aiService, type ScannedCategory } from './aiService';
import * as compression from './imageCompression';
import { menuService } from './menuService';
import { MenuScannerDialog, SCAN_PROGRESS } from './MenuScannerDialog';
import { mergeReview, toImportList, toReviewCategories } from './scannerReview';

const alert = () => ({ title: useAlertStore.getState().title, message: useAlertStore.getState().message });
const photoFile = (type = 'image/jpeg') => new File(['x'], 'card.jpg', { type });

beforeEach(() => {
  useAlertStore.setState({ visible: false, title: '', message: '' });
  vi.spyOn(compression, 'compressImage').mockResolvedValue('data:image/jpeg;base64,AAAA');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function choosePhoto(type?: string) {
  await act(async () => {
    fireEvent.change(screen.getByTestId('scanner-file'), { target: { files: [photoFile(type)] } });
  });
}

async function scanWith(answer: Promise<ScannedCategory[]>) {
  vi.spyOn(aiService, 'scanMenuPhoto').mockReturnValue(answer);
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Scan Menu with AI ✨' }));
  });
}

describe('scanner dialog', () => {
  it('shows the progress texts at 0, 3 and 7 seconds, cancels them when the scan ends, and refuses closing meanwhile', async () => {
    vi.useFakeTimers();
    const onClose = vi.fn();
    render(<MenuScannerDialog onClose={onClose} onImported={vi.fn()} />);
    expect(screen.getByRole('button', { name: 'Scan Menu with AI ✨' })).toHaveProperty('disabled', true);
    await choosePhoto();
    expect(screen.getByText('✓ Photo ready for scanning')).toBeTruthy();
    let finish!: (value: ScannedCategory[]) => void;
    await scanWith(new Promise((resolve) => (finish = resolve)));
    const progress = () => screen.getByTestId('scan-progress').textContent;
    expect(progress()).toBe(SCAN_PROGRESS[0].text);
    await act(async () => vi.advanceTimersByTime(2999));
    expect(progress()).toBe(SCAN_PROGRESS[0].text);
    await act(async () => vi.advanceTimersByTime(1));
    expect(progress()).toBe('Detecting categories (Starters, Mains, Drinks...)...');
    await act(async () => vi.advanceTimersByTime(4000));
    expect(progress()).toBe('Extracting dishes, prices & veg/non-veg tags...');
    fireEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => finish([{ name: 'Soups', items: [{ name: 'Tomato', price: 90, isVeg: true }] }]));
    expect(vi.getTimerCount()).toBe(0);
    expect(screen.getByText('Detected: 1 items in 1 categories')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an empty answer', () => Promise.resolve([]), 'No Items Found', /^Could not clearly recognize dishes/],
    ['a failure', () => Promise.reject(new Error('AI quota exceeded')), 'Scan Failed', /^AI quota exceeded$/],
    ['a failure without text', () => Promise.reject(new Error('')), 'Scan Failed', /^Failed to scan menu card. Please try again.$/],
  ])('returns to the upload step after %s', async (_case, answer, title, message) => {
    render(<MenuScannerDialog onClose={vi.fn()} onImported={vi.fn()} />);
    await choosePhoto();
    await scanWith(answer());
    expect(alert().title).toBe(title);
    expect(alert().message).toMatch(message);
    expect(screen.getByText('✓ Photo ready for scanning')).toBeTruthy();
  });

  it('refuses a file that is not an image', async () => {
    render(<MenuScannerDialog onClose={vi.fn()} onImported={vi.fn()} />);
    await choosePhoto('application/pdf');
    expect(alert()).toEqual({ title: 'Invalid File', message: 'Please select a valid image file (PNG, JPG, WebP) of your menu card.' });
  });

  it('merges a second page, imports a cleared category as "General", and says "No Items Selected" with nothing chosen', async () => {
    const onClose = vi.fn();
    const onImported = vi.fn();
    render(<MenuScannerDialog onClose={onClose} onImported={onImported} />);
    await choosePhoto();
    await scanWith(Promise.resolve([{ name: 'Main-Course', items: [{ name: 'Dal', price: 200, isVeg: true }] }]));
    fireEvent.click(screen.getByRole('button', { name: 'Upload Different Photo' }));
    await scanWith(
      Promise.resolve([
        { name: 'main course', items: [{ name: ' dal ', price: 210, isVeg: true }, { name: 'Paneer', price: 'abc' as unknown as number, isVeg: 1 as unknown as boolean }] },
      ]),
    );
    expect(screen.getAllByTestId('review-category')).toHaveLength(1);
    expect(screen.getAllByLabelText('Dish name').map((input) => (input as HTMLInputElement).value)).toEqual(['Dal', 'Paneer']);
    // A price that is no number reads 0, shown as an empty field.
    expect(screen.getAllByLabelText('Dish price').map((input) => (input as HTMLInputElement).value)).toEqual(['200', '']);

    fireEvent.click(screen.getByRole('button', { name: 'Deselect All' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import Dishes into Menu 🚀' })));
    expect(alert()).toEqual({ title: 'No Items Selected', message: 'Please select at least one dish to import into your menu.' });

    fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
    fireEvent.change(screen.getByPlaceholderText('Category Name...'), { target: { value: '   ' } });
    fireEvent.change(screen.getAllByLabelText('Dish price')[1], { target: { value: '-5' } });
    const importing = vi.spyOn(menuService, 'bulkImportScannedMenu').mockResolvedValue({ categoriesCreated: 1, itemsCreated: 2 });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Import Dishes into Menu 🚀' })));
    expect(importing).toHaveBeenCalledWith([
      { name: 'General', items: [{ name: 'Dal', price: 200, isVeg: true, priceVariants: [] }, { name: 'Paneer', price: 0, isVeg: true, priceVariants: [] }] },
    ]);
    expect(onClose).toHaveBeenCalled();
    expect(onImported).toHaveBeenCalled();
    expect(alert()).toEqual({
      title: 'Menu Upload Complete! 🎉',
      message: 'Successfully added 2 dishes across 1 new categories! All items are saved and synced.',
    });
  });
});

describe('review list', () => {
  it('maps scan results, appends unmatched categories, and drops empty categories and blank dishes from the import', () => {
    const first = toReviewCategories([{ name: '', items: [{ name: 'Roti', price: 20, isVeg: true, description: ' soft ' }] }]);
    expect(first[0]).toMatchObject({ name: 'General', items: [{ name: 'Roti', price: 20, selected: true, description: ' soft ', priceVariants: [] }] });
    const merged = mergeReview(first, toReviewCategories([{ name: 'Drinks', items: [{ name: '  ', price: 10, isVeg: false }] }]));
    expect(merged.map((category) => category.name)).toEqual(['General', 'Drinks']);
    expect(toImportList(merged)).toEqual([{ name: 'General', items: [{ name: 'Roti', price: 20, isVeg: true, description: 'soft', priceVariants: [] }] }]);
  });
});
