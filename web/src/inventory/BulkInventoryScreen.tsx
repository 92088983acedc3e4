// Bulk entry: row cards for many new stock items, the menu imported as ready-to-sell rows, and
// the publication of every named row at once.
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { Plus, Trash2, UploadCloud, Utensils } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { menuService } from '../menu/menuService';
import { useInventoryStore } from './inventoryStore';
import { BULK_CATEGORIES, BULK_UNITS, emptyBulkRow, hasName, publishBulkCatalog, rowsFromMenu, type BulkRow } from './bulkCatalog';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';

export function BulkInventoryScreen() {
  const navigate = useNavigate();
  const [rows, setRows] = useState<BulkRow[]>(() => [emptyBulkRow()]);
  const [publishing, setPublishing] = useState(false);

  const setField = (key: string, field: keyof Omit<BulkRow, 'key'>, value: string) =>
    setRows((current) => current.map((row) => (row.key === key ? { ...row, [field]: value } : row)));
  const removeRow = (key: string) => setRows((current) => (current.length > 1 ? current.filter((row) => row.key !== key) : current));

  const importMenu = async () => {
    const categories = await menuService.getCategories();
    const dishes = (await Promise.all(categories.map((category) => menuService.getMenuItems(category.id)))).flat();
    if (dishes.length === 0) {
      showCustomAlert('Empty Menu', 'Your menu catalog is empty. Setup dishes in the Menu Editor first.');
      return;
    }
    showCustomAlert(
      'Import Menu Catalog?',
      `Do you want to scaffolding all ${dishes.length} menu dishes as raw inventory items? This is highly useful for pre-packaged items, ready-to-sell desserts, or canned beverages.`,
      [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Import All', onPress: () => setRows((current) => [...current.filter(hasName), ...rowsFromMenu(dishes)]) },
      ],
    );
  };

  const publish = async (event: FormEvent) => {
    event.preventDefault();
    if (!rows.some(hasName)) {
      showCustomAlert('Required', 'Please enter at least one item name.');
      return;
    }
    setPublishing(true);
    try {
      const count = await publishBulkCatalog(rows);
      showCustomAlert('Success', `${count} raw SKU items published successfully.`);
      setRows([emptyBulkRow()]);
      const store = useInventoryStore.getState();
      await store.loadItems();
      await store.checkLowStock();
      navigate('/inventory');
    } catch (error) {
      showCustomAlert('Publish Failed', messageOr(error, 'Could not insert bulk records.'));
    } finally {
      setPublishing(false);
    }
  };

  return (
    <form className="tx-stock" onSubmit={(event) => void publish(event)}>
      <div className="tx-bulk-head">
        <h2>Bulk Raw Catalog Import</h2>
        <div className="tx-bulk-actions">
          <Button type="button" variant="outline" leftIcon={<Utensils size={16} aria-hidden="true" />} onClick={() => void importMenu()}>
            Auto-Import Menu
          </Button>
          <Button type="button" variant="secondary" leftIcon={<Plus size={16} aria-hidden="true" />} onClick={() => setRows((current) => [...current, emptyBulkRow()])}>
            Add Row Card
          </Button>
        </div>
      </div>

      <div className="tx-bulk-rows">
        {rows.map((row, index) => (
          <div key={row.key} className="tx-bulk-row" data-testid="bulk-row">
            <label className="tx-inv-field">
              Name
              <input
                autoFocus={index === 0}
                placeholder="Raw item name (e.g. Organic Sugar)..."
                value={row.name}
                onChange={(e) => setField(row.key, 'name', e.target.value)}
              />
            </label>
            <label className="tx-inv-field">
              Category
              <select value={row.category} onChange={(e) => setField(row.key, 'category', e.target.value)}>
                {BULK_CATEGORIES.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <label className="tx-inv-field">
              Unit
              <select value={row.unit} onChange={(e) => setField(row.key, 'unit', e.target.value)}>
                {BULK_UNITS.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <label className="tx-inv-field">
              Stock
              <input type="number" step="any" value={row.stock} onChange={(e) => setField(row.key, 'stock', e.target.value)} />
            </label>
            <label className="tx-inv-field">
              Safety
              <input type="number" step="any" value={row.minimum} onChange={(e) => setField(row.key, 'minimum', e.target.value)} />
            </label>
            <label className="tx-inv-field">
              Unit Cost
              <input type="number" step="any" value={row.unitCost} onChange={(e) => setField(row.key, 'unitCost', e.target.value)} />
            </label>
            <button
              type="button"
              className="tx-stock-icon-button"
              aria-label="Remove row"
              disabled={rows.length === 1}
              onClick={() => removeRow(row.key)}
            >
              <Trash2 size={16} aria-hidden="true" />
            </button>
          </div>
        ))}
      </div>

      <div className="tx-bulk-foot">
        <span className="tx-inv-muted">Only items with non-empty names will be processed.</span>
        <Button type="submit" leftIcon={<UploadCloud size={16} aria-hidden="true" />} isLoading={publishing}>
          Publish SKU Catalog
        </Button>
      </div>
    </form>
  );
}

export default BulkInventoryScreen;
