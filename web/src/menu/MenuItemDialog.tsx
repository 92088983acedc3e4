// The dish dialog of the menu editor: name, price, category, picture (upload or address),
// description and the two switches. It only edits the form; the screen saves it.
import { useRef, useState, type FormEvent } from 'react';
import { Modal } from '../shell/kit/Modal';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { compressImage, DISH_PICTURE_LIMITS, isImageFile } from './imageCompression';
import type { MenuCategory } from './menuService';
import type { ItemForm } from './menuEditorForms';

export type { ItemForm };

interface Props {
  mode: 'ADD' | 'EDIT';
  form: ItemForm;
  categories: MenuCategory[];
  onChange: (form: ItemForm) => void;
  onSave: () => void;
  onClose: () => void;
}

export function MenuItemDialog({ mode, form, categories, onChange, onSave, onClose }: Props) {
  const [compressing, setCompressing] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const set = (changes: Partial<ItemForm>) => onChange({ ...form, ...changes });

  const upload = async (file: File | undefined) => {
    if (!file) return;
    try {
      if (!isImageFile(file)) {
        showCustomAlert('Invalid File', 'Please select a valid image file (PNG, JPG, WebP).');
        return;
      }
      setCompressing(true);
      set({ picture: await compressImage(file, DISH_PICTURE_LIMITS) });
    } catch (error) {
      showCustomAlert('Upload Error', `Failed to process image: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      setCompressing(false);
      // The same file may be chosen again.
      if (chooser.current) chooser.current.value = '';
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSave();
  };

  return (
    <Modal isOpen onClose={onClose} title={mode === 'ADD' ? 'Add Menu Item' : 'Edit Menu Item'} size="lg">
      <form className="tx-menu-form" onSubmit={submit}>
        <label className="tx-menu-form__field">
          Item Name
          <input value={form.name} onChange={(event) => set({ name: event.target.value })} />
        </label>
        <label className="tx-menu-form__field">
          Selling Price (₹)
          <input type="number" step="0.01" value={form.priceText} onChange={(event) => set({ priceText: event.target.value })} />
        </label>
        <label className="tx-menu-form__field">
          Category
          <select value={form.categoryId} onChange={(event) => set({ categoryId: event.target.value })}>
            {categories.map((category) => (
              <option key={category.id} value={category.id}>
                {category.name}
              </option>
            ))}
          </select>
        </label>
        <div className="tx-menu-form__field">
          Dish Photo / Image
          <div className="tx-menu-form__picture">
            {form.picture ? (
              <div className="tx-menu-form__preview">
                <img src={form.picture} alt="" />
                <button type="button" className="tx-menu-link" onClick={() => set({ picture: '' })}>
                  Remove image
                </button>
              </div>
            ) : null}
            <input ref={chooser} type="file" accept="image/*" hidden data-testid="item-picture-file" onChange={(event) => void upload(event.target.files?.[0])} />
            <Button type="button" variant="secondary" size="sm" disabled={compressing} onClick={() => chooser.current?.click()}>
              {compressing ? 'Compressing...' : 'Upload Photo'}
            </Button>
          </div>
          <div className="tx-menu-form__row">
            <input
              aria-label="Image URL"
              placeholder="Or paste image URL (https://...)"
              value={form.picture.startsWith('data:') ? '' : form.picture}
              onChange={(event) => set({ picture: event.target.value })}
            />
            <button type="button" className="tx-menu-link" onClick={() => set({ picture: '' })}>
              Clear
            </button>
          </div>
        </div>
        <label className="tx-menu-form__field">
          Item Description
          <textarea rows={2} value={form.description} onChange={(event) => set({ description: event.target.value })} />
        </label>
        <label className="tx-menu-form__switch">
          <input type="checkbox" checked={form.isVeg} onChange={(event) => set({ isVeg: event.target.checked })} />
          Vegetarian Option
        </label>
        <label className="tx-menu-form__switch">
          <input type="checkbox" checked={form.isAvailable} onChange={(event) => set({ isAvailable: event.target.checked })} />
          Available for Orders
        </label>
        <div className="tx-menu-form__actions">
          <Button type="button" variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit">{mode === 'ADD' ? 'Add Item' : 'Save Changes'}</Button>
        </div>
      </form>
    </Modal>
  );
}
