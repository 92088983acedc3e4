// The restaurant's stock ledger: the newest movements of every item, searchable by item name or
// note and filtered by type.
import { useEffect, useMemo, useState } from 'react';
import { formatRupees2 } from './inventoryFormat';
import { useInventoryStore } from './inventoryStore';
import {
  formatLedgerDateTime,
  signedQuantity,
  STOCK_LEDGER_CHIPS,
  stockLedgerLabel,
  type LedgerEntry,
} from './stockFigures';
import { getRecentTransactions } from './stockLedgerReads';
import './inventory.css';
import './stockScreens.css';

export function StockLedgerScreen() {
  const items = useInventoryStore((state) => state.items);
  const [entries, setEntries] = useState<LedgerEntry[]>([]);
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState<string | null>(null);

  useEffect(() => {
    void useInventoryStore.getState().loadItems();
  }, []);

  // Read again whenever the item list changes (a movement elsewhere reloads it).
  useEffect(() => {
    let live = true;
    getRecentTransactions()
      .then((rows) => live && setEntries(rows))
      .catch((error: unknown) => console.warn('Failed to read the stock ledger', error));
    return () => {
      live = false;
    };
  }, [items]);

  const rows = useMemo(() => {
    const byId = new Map(items.map((item) => [item.id, item]));
    const text = search.trim().toLowerCase();
    return entries
      .map((entry) => {
        const item = byId.get(entry.inventoryItemId);
        return { ...entry, itemName: item?.name ?? 'Unknown Raw Material', unit: item?.unit ?? '' };
      })
      .filter(
        (entry) =>
          (chip === null || entry.type === chip) &&
          (text === '' || entry.itemName.toLowerCase().includes(text) || (entry.note ?? '').toLowerCase().includes(text)),
      );
  }, [entries, items, search, chip]);

  return (
    <div className="tx-stock">
      <div className="tx-ledger-toolbar">
        <input
          className="tx-inv-search"
          type="search"
          placeholder="Search ledger by item name or note..."
          aria-label="Search ledger"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <div className="tx-stock-chips">
          {STOCK_LEDGER_CHIPS.map((entry) => (
            <button key={entry.label} type="button" className="tx-stock-chip" aria-pressed={chip === entry.type} onClick={() => setChip(entry.type)}>
              {entry.label}
            </button>
          ))}
        </div>
      </div>
      <section className="tx-inv-panel">
        {rows.length === 0 ? (
          <p className="tx-inv-empty">No transactions recorded yet in the stock ledger.</p>
        ) : (
          <table className="tx-inv-table">
            <thead>
              <tr>
                <th>DATE &amp; TIME</th>
                <th>RAW MATERIAL SKU</th>
                <th>TRANSACTION EVENT</th>
                <th>ADJUSTED DELTA</th>
                <th>COST APPLIED</th>
                <th>REMARKS / NOTES</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((entry) => (
                <tr key={entry.id}>
                  <td>{formatLedgerDateTime(entry.createdAt)}</td>
                  <td>
                    <strong>{entry.itemName}</strong>
                  </td>
                  <td>{stockLedgerLabel(entry.type)}</td>
                  <td className={entry.delta > 0 ? 'tx-stock-plus' : 'tx-stock-minus'}>
                    <strong>{`${signedQuantity(entry.delta)} ${entry.unit}`.trim()}</strong>
                  </td>
                  <td>{formatRupees2(entry.unitCost)}</td>
                  <td>{entry.note ?? '-'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

export default StockLedgerScreen;
