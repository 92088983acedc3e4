// The inventory dashboard: low-stock banner, shortcut cards with the asset worth, the filtered
// item table with its stock bars, deletion, and the detail panel of the clicked item.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useNavigate } from 'react-router';
import { AlertTriangle, PackagePlus, ScanLine, Trash2, Wallet } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useRowWindow } from '../shell/kit/useRowWindow';
import { formatRupees, formatRupees2 } from './inventoryFormat';
import type { StockItem } from './inventoryRecords';
import { useInventoryStore } from './inventoryStore';
import {
  ALL_CATEGORIES,
  assetWorth,
  categoryChoices,
  filterStockItems,
  formatQuantity,
  STOCK_FILTERS,
  stockBarPercent,
  type StockFilter,
} from './stockFigures';
import { StockItemDetailPanel } from './StockItemDetailPanel';
import './inventory.css';
import './stockScreens.css';

function StockBar({ item }: { item: StockItem }) {
  const percent = stockBarPercent(item);
  return (
    <div className="tx-stock-bar" role="meter" aria-label={`${item.name} stock level`} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
      <div className={`tx-stock-bar__fill${item.isLowStock ? ' tx-stock-bar__fill--low' : ''}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

/** The height of the rows not drawn above or below those in view. */
function SpacerRow({ height }: { height: number }) {
  return (
    <tr className="tx-stock-spacer" aria-hidden="true" style={{ height }}>
      <td colSpan={5} />
    </tr>
  );
}

interface RowActions {
  open: (item: StockItem) => void;
  edit: (item: StockItem) => void;
  remove: (event: MouseEvent, item: StockItem) => void;
}

/** Every item row is this high (its texts keep to one line each), so only the rows in view are drawn. */
const STOCK_ROW_HEIGHT = 58;

/** One table row; memoised, so a filter change or a scroll redraws only the rows that come and go. */
const StockRow = memo(function StockRow({
  item,
  rowIndex,
  selected,
  actions,
}: {
  item: StockItem;
  rowIndex: number;
  selected: boolean;
  actions: RowActions;
}) {
  return (
    <tr
      className={`tx-inv-row--clickable${selected ? ' tx-stock-row--selected' : ''}`}
      aria-rowindex={rowIndex}
      style={{ height: STOCK_ROW_HEIGHT }}
      onClick={() => actions.open(item)}
    >
      <td>
        <div className="tx-stock-line" title={item.name}>
          <strong>{item.name}</strong>
          {item.barcode && <span className="tx-inv-muted">{` #${item.barcode}`}</span>}
        </div>
        <div className="tx-inv-muted tx-stock-line">
          {item.category}
          {item.supplierName && ` · ${item.supplierName}`}
        </div>
      </td>
      <td>
        <span className={`tx-stock-level${item.isLowStock ? ' tx-stock-level--low' : ''}`}>
          {`${formatQuantity(item.currentStock)} ${item.unit}`}
        </span>
        <StockBar item={item} />
      </td>
      <td className="tx-stock-line">{`${formatQuantity(item.minStockLevel)} ${item.unit}`}</td>
      <td className="tx-stock-line">{`${formatRupees2(item.costPerUnit)} / ${item.unit}`}</td>
      <td>
        <div className="tx-inv-actions" style={{ justifyContent: 'flex-start' }}>
          <Button
            size="sm"
            variant="outline"
            onClick={(event) => {
              event.stopPropagation();
              actions.edit(item);
            }}
          >
            Edit
          </Button>
          <button
            type="button"
            className="tx-stock-icon-button"
            aria-label={`Delete ${item.name}`}
            onClick={(event) => actions.remove(event, item)}
          >
            <Trash2 size={16} aria-hidden="true" />
          </button>
        </div>
      </td>
    </tr>
  );
});

export function InventoryDashboardScreen() {
  const navigate = useNavigate();
  const items = useInventoryStore((state) => state.items);
  const lowCount = useInventoryStore((state) => state.lowStockItems.length);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<string>(ALL_CATEGORIES);
  const [stock, setStock] = useState<StockFilter>('all');
  const [selectedId, setSelectedId] = useState<string | null>(null);

  const categories = useMemo(() => categoryChoices(items), [items]);
  const shown = useMemo(() => filterStockItems(items, { search, category, stock }), [items, search, category, stock]);
  const worth = useMemo(() => assetWorth(items), [items]);
  // Of thousands of items only the rows in view are drawn; the rest stand as spacers of their height.
  const rows = useRowWindow(shown.length, STOCK_ROW_HEIGHT);
  const selected = items.find((item) => item.id === selectedId) ?? null;

  // The spinner shows until this screen's own read of the list is back (the layout's may have
  // ended long ago, or not begun yet); later reloads keep what is shown.
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  useEffect(() => {
    let live = true;
    void useInventoryStore
      .getState()
      .loadItems()
      .finally(() => live && setFirstLoadDone(true));
    return () => {
      live = false;
    };
  }, []);

  const remove = async (item: StockItem) => {
    const store = useInventoryStore.getState();
    try {
      await store.deleteItemPermanent(item.id);
      await store.loadItems();
      await store.checkLowStock();
      setSelectedId((current) => (current === item.id ? null : current));
    } catch {
      showCustomAlert('Error', 'Failed to delete ingredient.');
    }
  };

  const confirmDelete = (event: MouseEvent, item: StockItem) => {
    event.stopPropagation();
    showCustomAlert(
      'Delete Raw Material',
      `Are you sure you want to permanently delete "${item.name}"? This will erase all history and mappings.`,
      [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Delete', style: 'destructive', onPress: () => void remove(item) },
      ],
    );
  };

  // Stable for the memoised rows; each call reaches the newest handlers.
  const latest = useRef({ confirmDelete, navigate });
  useLayoutEffect(() => {
    latest.current = { confirmDelete, navigate };
  });
  const rowActions = useMemo<RowActions>(
    () => ({
      open: (item) => setSelectedId(item.id),
      edit: (item) => latest.current.navigate(`/inventory/item-form/${item.id}`),
      remove: (event, item) => latest.current.confirmDelete(event, item),
    }),
    [],
  );

  return (
    <div className="tx-stock">
      {lowCount > 0 && (
        <div className="tx-stock-banner" role="status">
          <AlertTriangle size={22} aria-hidden="true" />
          <div className="tx-stock-banner__text">
            <p className="tx-stock-banner__title">Safety Limit Alerts</p>
            <p className="tx-stock-banner__line">
              {`${lowCount} ingredients are below safety limits. Reorder now to avoid preparation bottlenecks.`}
            </p>
          </div>
          <Button size="sm" variant="danger" onClick={() => setStock('low')}>
            Review Items
          </Button>
        </div>
      )}

      <div className="tx-stock-cards">
        <button type="button" className="tx-stock-card" onClick={() => navigate('/inventory/add-stock')}>
          <span className="tx-stock-card__icon"><PackagePlus size={20} aria-hidden="true" /></span>
          <span>
            <span className="tx-stock-card__title">Add Stock</span>
            <span className="tx-stock-card__line">Procured materials</span>
          </span>
        </button>
        <button type="button" className="tx-stock-card" onClick={() => navigate('/inventory/waste')}>
          <span className="tx-stock-card__icon"><Trash2 size={20} aria-hidden="true" /></span>
          <span>
            <span className="tx-stock-card__title">Waste Log</span>
            <span className="tx-stock-card__line">Wasted/expired items</span>
          </span>
        </button>
        <button type="button" className="tx-stock-card" onClick={() => navigate('/inventory/ai-scan')}>
          <span className="tx-stock-card__icon"><ScanLine size={20} aria-hidden="true" /></span>
          <span>
            <span className="tx-stock-card__title">AI Scan</span>
            <span className="tx-stock-card__line">Scan purchase invoice</span>
          </span>
        </button>
        <div className="tx-stock-card tx-stock-card--static" data-testid="asset-worth">
          <span className="tx-stock-card__icon"><Wallet size={20} aria-hidden="true" /></span>
          <span>
            <span className="tx-stock-card__title">Asset Worth</span>
            <span className="tx-stock-card__worth">{formatRupees(worth)}</span>
          </span>
        </div>
      </div>

      <div className="tx-stock-filters">
        <input
          className="tx-inv-search"
          type="search"
          placeholder="Search raw items..."
          aria-label="Search raw items"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select aria-label="Category" value={category} onChange={(event) => setCategory(event.target.value)}>
          <option value={ALL_CATEGORIES}>{ALL_CATEGORIES}</option>
          {categories.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <select aria-label="Stock filter" value={stock} onChange={(event) => setStock(event.target.value as StockFilter)}>
          {STOCK_FILTERS.map((filter) => (
            <option key={filter.value} value={filter.value}>
              {filter.label}
            </option>
          ))}
        </select>
        <span className="tx-stock-filters__spacer" />
        <Button leftIcon={<PackagePlus size={16} aria-hidden="true" />} onClick={() => navigate('/inventory/item-form')}>
          Add Raw SKU
        </Button>
      </div>

      <section className="tx-inv-panel">
        {items.length === 0 && !firstLoadDone ? (
          <div className="tx-inv-spinner" role="status" aria-label="Loading" />
        ) : items.length === 0 ? (
          <div className="tx-stock-empty">
            <h3>No Inventory Items Found</h3>
            <p>
              Start tracking your kitchen raw materials, costs, and recipe deductions. You can manually add ingredients or
              use AI scan to auto-parse purchase invoices.
            </p>
            <div className="tx-inv-actions">
              <Button onClick={() => navigate('/inventory/item-form')}>Add Your First SKU</Button>
              <Button variant="outline" onClick={() => navigate('/inventory/ai-scan')}>
                AI Invoice Scan
              </Button>
            </div>
          </div>
        ) : shown.length === 0 ? (
          <p className="tx-inv-empty">No raw material items match the filters.</p>
        ) : (
          <table className="tx-inv-table tx-stock-table" aria-rowcount={shown.length + 1}>
            <thead>
              <tr aria-rowindex={1}>
                <th>ITEM &amp; CATEGORY</th>
                <th>STOCK STATUS</th>
                <th>MIN LEVEL</th>
                <th>UNIT COST</th>
                <th>ACTIONS</th>
              </tr>
            </thead>
            <tbody ref={rows.ref}>
              {rows.before > 0 && <SpacerRow height={rows.before} />}
              {shown.slice(rows.first, rows.end).map((item, i) => (
                <StockRow
                  key={item.id}
                  item={item}
                  rowIndex={rows.first + i + 2}
                  selected={item.id === selectedId}
                  actions={rowActions}
                />
              ))}
              {rows.after > 0 && <SpacerRow height={rows.after} />}
            </tbody>
          </table>
        )}
      </section>

      {selected && <StockItemDetailPanel item={selected} onClose={() => setSelectedId(null)} />}
    </div>
  );
}

export default InventoryDashboardScreen;
