// The AI menu scanner: a menu card photo goes to the AI, the answer is reviewed and corrected,
// and the selected dishes are imported. Several pages can be scanned into one review list.
import { useEffect, useRef, useState, type DragEvent } from 'react';
import { Modal } from '../shell/kit/Modal';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { aiService } from './aiService';
import { menuService } from './menuService';
import { compressImage, isImageFile, MENU_PHOTO_LIMITS } from './imageCompression';
import { mergeReview, priceOf, toImportList, toReviewCategories, type ReviewCategory, type ReviewDish } from './scannerReview';

type Step = 'UPLOAD' | 'SCANNING' | 'REVIEW';

export const SCAN_PROGRESS = [
  { after: 0, text: 'Scanning menu layout and reading text...' },
  { after: 3000, text: 'Detecting categories (Starters, Mains, Drinks...)...' },
  { after: 7000, text: 'Extracting dishes, prices & veg/non-veg tags...' },
] as const;

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

interface Props {
  onClose: () => void;
  onImported: () => void;
}

export function MenuScannerDialog({ onClose, onImported }: Props) {
  const [step, setStep] = useState<Step>('UPLOAD');
  const [photo, setPhoto] = useState('');
  const [fileName, setFileName] = useState('');
  const [progress, setProgress] = useState<string>(SCAN_PROGRESS[0].text);
  const [review, setReview] = useState<ReviewCategory[]>([]);
  const [filter, setFilter] = useState('');
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const timers = useRef<number[]>([]);

  const clearTimers = () => {
    for (const timer of timers.current) window.clearTimeout(timer);
    timers.current = [];
  };
  useEffect(() => clearTimers, []);

  const close = () => {
    if (scanning || importing) return;
    onClose();
  };

  const takeFile = async (file: File | undefined) => {
    if (!file) return;
    if (!isImageFile(file)) {
      showCustomAlert('Invalid File', 'Please select a valid image file (PNG, JPG, WebP) of your menu card.');
      return;
    }
    setFileName(file.name);
    try {
      setPhoto(await compressImage(file, MENU_PHOTO_LIMITS));
    } catch (error) {
      showCustomAlert('File Error', `Failed to read menu photo: ${messageOf(error)}`);
    } finally {
      if (chooser.current) chooser.current.value = '';
    }
  };

  const drop = (event: DragEvent) => {
    event.preventDefault();
    void takeFile(event.dataTransfer.files?.[0]);
  };

  const scan = async () => {
    if (!photo) {
      showCustomAlert('Photo Required', 'Please upload or select a menu card photo first.');
      return;
    }
    setScanning(true);
    setStep('SCANNING');
    setProgress(SCAN_PROGRESS[0].text);
    clearTimers();
    for (const { after, text } of SCAN_PROGRESS.slice(1)) timers.current.push(window.setTimeout(() => setProgress(text), after));
    try {
      const result = await aiService.scanMenuPhoto(photo);
      clearTimers();
      if (!result || result.length === 0) {
        showCustomAlert(
          'No Items Found',
          'Could not clearly recognize dishes or prices on this image. Please upload a clearer, well-lit photo of your menu card.',
        );
        setStep('UPLOAD');
        return;
      }
      setReview((current) => mergeReview(current, toReviewCategories(result)));
      setStep('REVIEW');
    } catch (error) {
      clearTimers();
      showCustomAlert('Scan Failed', messageOf(error) || 'Failed to scan menu card. Please try again.');
      setStep('UPLOAD');
    } finally {
      setScanning(false);
    }
  };

  const runImport = async () => {
    const list = toImportList(review);
    if (list.length === 0) {
      showCustomAlert('No Items Selected', 'Please select at least one dish to import into your menu.');
      return;
    }
    setImporting(true);
    try {
      const result = await menuService.bulkImportScannedMenu(list);
      setImporting(false);
      onClose();
      onImported();
      showCustomAlert(
        'Menu Upload Complete! 🎉',
        `Successfully added ${result.itemsCreated} dishes across ${result.categoriesCreated} new categories! All items are saved and synced.`,
      );
    } catch (error) {
      setImporting(false);
      showCustomAlert('Import Failed', messageOf(error) || 'Failed to import scanned menu items.');
    }
  };

  // ---- review edits ----
  const changeCategory = (tempId: string, change: (category: ReviewCategory) => ReviewCategory | null) =>
    setReview((current) => current.flatMap((category) => (category.tempId === tempId ? (change(category) ?? []) : [category])));
  const changeDish = (categoryId: string, dishId: string, change: (dish: ReviewDish) => ReviewDish | null) =>
    changeCategory(categoryId, (category) => ({
      ...category,
      items: category.items.flatMap((dish) => (dish.tempId === dishId ? (change(dish) ?? []) : [dish])),
    }));
  const selectEverything = (selected: boolean) =>
    setReview((current) => current.map((category) => ({ ...category, items: category.items.map((dish) => ({ ...dish, selected })) })));

  const text = filter.toLowerCase();
  const visible = review
    .map((category) => ({ category, dishes: category.items.filter((dish) => dish.name.toLowerCase().includes(text)) }))
    .filter(({ dishes }) => filter === '' || dishes.length > 0);
  const dishCount = review.reduce((sum, category) => sum + category.items.length, 0);
  const selectedCount = review.reduce((sum, category) => sum + category.items.filter((dish) => dish.selected && dish.name.trim() !== '').length, 0);

  return (
    <Modal
      isOpen
      onClose={close}
      size="xl"
      title={
        <span className="tx-scanner__title">
          AI Menu Scanner & Auto-Digitizer <span className="tx-scanner__tag">Smart Vision</span>
        </span>
      }
    >
      {step === 'UPLOAD' && (
        <div className="tx-scanner">
          <input ref={chooser} type="file" accept="image/*" hidden data-testid="scanner-file" onChange={(event) => void takeFile(event.target.files?.[0])} />
          {photo ? (
            <div className="tx-scanner__photo">
              <img src={photo} alt="" />
              <div>
                <div className="tx-scanner__file">{fileName || 'menu_photo.jpg'}</div>
                <div className="tx-scanner__ready">✓ Photo ready for scanning</div>
                <Button size="sm" variant="secondary" onClick={() => chooser.current?.click()}>
                  Change Photo
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() => {
                    setPhoto('');
                    setFileName('');
                  }}
                >
                  Remove
                </Button>
              </div>
            </div>
          ) : (
            <div
              className="tx-scanner__drop"
              role="button"
              tabIndex={0}
              data-testid="scanner-drop"
              onClick={() => chooser.current?.click()}
              onKeyDown={(event) => {
                if (event.key === 'Enter' || event.key === ' ') chooser.current?.click();
              }}
              onDragOver={(event) => event.preventDefault()}
              onDrop={drop}
            >
              <span className="tx-scanner__drop-icon" aria-hidden="true">📷</span>
              <strong>Drop a photo of your menu card here, or click to choose one</strong>
              <span>PNG, JPG or WebP</span>
            </div>
          )}
          {review.length > 0 && <p className="tx-scanner__note">Scanning another page adds its dishes to the {dishCount} already in review.</p>}
          <div className="tx-menu-form__actions">
            <Button disabled={!photo || scanning} onClick={() => void scan()}>
              Scan Menu with AI ✨
            </Button>
          </div>
        </div>
      )}

      {step === 'SCANNING' && (
        <div className="tx-scanner tx-scanner--scanning" aria-live="polite">
          <span className="tx-scanner__spinner" aria-hidden="true" />
          <p data-testid="scan-progress">{progress}</p>
        </div>
      )}

      {step === 'REVIEW' && (
        <div className="tx-scanner">
          <div className="tx-scanner__summary">
            <strong>
              Detected: {dishCount} items in {review.length} categories
            </strong>
            <Button size="sm" variant="ghost" onClick={() => selectEverything(true)}>
              Select All
            </Button>
            <Button size="sm" variant="ghost" onClick={() => selectEverything(false)}>
              Deselect All
            </Button>
            <Button size="sm" variant="secondary" onClick={() => setStep('UPLOAD')}>
              Upload Different Photo
            </Button>
          </div>
          <input className="tx-scanner__filter" placeholder="Filter scanned dishes..." value={filter} onChange={(event) => setFilter(event.target.value)} />
          <div className="tx-scanner__review">
            {visible.map(({ category, dishes }) => {
              const allSelected = category.items.length > 0 && category.items.every((dish) => dish.selected);
              return (
                <section key={category.tempId} className="tx-scanner__category" data-testid="review-category">
                  <div className="tx-scanner__category-head">
                    <input
                      type="checkbox"
                      aria-label="Select category dishes"
                      checked={allSelected}
                      onChange={() =>
                        changeCategory(category.tempId, (c) => ({ ...c, items: c.items.map((dish) => ({ ...dish, selected: !allSelected })) }))
                      }
                    />
                    <input
                      className="tx-scanner__category-name"
                      placeholder="Category Name..."
                      value={category.name}
                      onChange={(event) => changeCategory(category.tempId, (c) => ({ ...c, name: event.target.value }))}
                    />
                    <span>{category.items.length} dishes</span>
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() =>
                        changeCategory(category.tempId, (c) => ({
                          ...c,
                          items: [
                            ...c.items,
                            { tempId: crypto.randomUUID(), name: '', price: 0, isVeg: true, description: '', priceVariants: [], selected: true },
                          ],
                        }))
                      }
                    >
                      Add Dish
                    </Button>
                    <button type="button" className="tx-menu-link tx-menu-link--danger" aria-label="Delete category" onClick={() => changeCategory(category.tempId, () => null)}>
                      ✕
                    </button>
                  </div>
                  {dishes.map((dish) => (
                    <div key={dish.tempId} className="tx-scanner__dish" data-testid="review-dish">
                      <input
                        type="checkbox"
                        aria-label="Select dish"
                        checked={dish.selected}
                        onChange={() => changeDish(category.tempId, dish.tempId, (d) => ({ ...d, selected: !d.selected }))}
                      />
                      <input
                        aria-label="Dish name"
                        value={dish.name}
                        onChange={(event) => changeDish(category.tempId, dish.tempId, (d) => ({ ...d, name: event.target.value }))}
                      />
                      <button
                        type="button"
                        className={`tx-scanner__veg${dish.isVeg ? '' : ' tx-scanner__veg--non'}`}
                        title="Click to toggle Veg / Non-Veg"
                        onClick={() => changeDish(category.tempId, dish.tempId, (d) => ({ ...d, isVeg: !d.isVeg }))}
                      >
                        {dish.isVeg ? ' Veg' : ' Non-Veg'}
                      </button>
                      <input
                        aria-label="Dish price"
                        type="number"
                        min={0}
                        value={dish.price === 0 ? '' : String(dish.price)}
                        onChange={(event) =>
                          changeDish(category.tempId, dish.tempId, (d) => ({ ...d, price: Math.max(0, priceOf(event.target.value)) }))
                        }
                      />
                      <button type="button" className="tx-menu-link tx-menu-link--danger" aria-label="Delete dish" onClick={() => changeDish(category.tempId, dish.tempId, () => null)}>
                        ✕
                      </button>
                    </div>
                  ))}
                </section>
              );
            })}
          </div>
          <div className="tx-menu-form__actions">
            <span>Selected dishes: {selectedCount}</span>
            <Button isLoading={importing} onClick={() => void runImport()}>
              Import Dishes into Menu 🚀
            </Button>
          </div>
        </div>
      )}
    </Modal>
  );
}
