// The AI invoice scanner: a photographed supplier invoice is shrunk, read by the cloud, reviewed
// line by line and imported as stock purchases (new items for unmatched lines).
import { useEffect, useState, type ChangeEvent } from 'react';
import { useNavigate } from 'react-router';
import { ScanLine, Trash2, Upload } from 'lucide-react';
import { aiService } from '../menu/aiService';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useInventoryStore } from './inventoryStore';
import {
  importInvoiceLines, importSummary, matchStockItem, prepareInvoiceImage, previewUnitCost,
  type InvoiceLine,
} from './invoiceScan';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';
import './recipeScreens.css';

const fieldText = (value: unknown) => (value === undefined || value === null ? '' : String(value));

export function AIInvoiceScanScreen() {
  const navigate = useNavigate();
  const items = useInventoryStore((state) => state.items);
  const [file, setFile] = useState<File | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [lines, setLines] = useState<InvoiceLine[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void useInventoryStore.getState().loadItems();
  }, []);

  const choose = async (event: ChangeEvent<HTMLInputElement>) => {
    const chosen = event.target.files?.[0];
    event.target.value = '';
    if (!chosen) return;
    setFile(chosen);
    setImage(null);
    setError(null);
    setLines([]);
    try {
      setImage(await prepareInvoiceImage(chosen));
    } catch (failure) {
      setError(messageOr(failure, 'Failed to prepare invoice image.'));
    }
  };

  const scan = async () => {
    if (!image) return showCustomAlert('Error', 'Please select or upload an invoice image first.');
    setBusy(true);
    setError(null);
    setLines([]);
    try {
      const found = await aiService.scanInvoice(image);
      setLines(found);
      if (found.length === 0) setError('No products or line-items could be extracted from this invoice.');
    } catch (failure) {
      setError(messageOr(failure, 'Failed to scan invoice. Make sure the image is clear.'));
    } finally {
      setBusy(false);
    }
  };

  const edit = (index: number, fields: Partial<InvoiceLine>) =>
    setLines((current) => current.map((line, at) => (at === index ? { ...line, ...fields } : line)));

  const importLines = async () => {
    if (lines.length === 0) return;
    setBusy(true);
    const store = useInventoryStore.getState();
    try {
      const counts = await importInvoiceLines(lines, store.items, store);
      showCustomAlert('Import Complete', importSummary(counts));
      setLines([]);
      setFile(null);
      setImage(null);
      await store.loadItems();
      await store.checkLowStock();
      navigate('/inventory');
    } catch (failure) {
      showCustomAlert('Import Error', messageOr(failure, 'Failed to import AI extracted stock lines.'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="tx-scan">
      <section className="tx-inv-panel tx-inv-form">
        <h2 className="tx-inv-panel__title">AI Invoice Digitizer</h2>
        <label className="tx-stock-card">
          <span className="tx-stock-card__icon">
            <Upload size={18} />
          </span>
          <span>
            <span className="tx-stock-card__title">Select Invoice Image</span>
            <span className="tx-stock-card__line">PNG, JPG or WEBP format</span>
          </span>
          <input type="file" accept="image/*" aria-label="Select Invoice Image" hidden onChange={(e) => void choose(e)} />
        </label>
        {file && (
          <div data-testid="chosen-file">
            <span className="tx-recipes__label">File Selected</span>
            <strong className="tx-recipes__dish">{file.name}</strong>
            <span className="tx-recipes__sub">{`Size: ${(file.size / 1024).toFixed(1)} KB`}</span>
          </div>
        )}
        <Button leftIcon={<ScanLine size={16} />} disabled={busy || !image} onClick={() => void scan()}>
          {busy ? 'Extracting Text...' : 'Scan Invoice with AI'}
        </Button>
        <p className="tx-inv-muted">Smart AI Scanner: Active (Ready to scan invoices automatically)</p>
      </section>

      <section className="tx-inv-panel tx-recipes">
        {error && (
          <p className="tx-scan__error" role="alert">
            {error}
          </p>
        )}
        {lines.length === 0 && !error && (
          <p className="tx-inv-empty">Submit a purchase receipt on the left to extract stock lists automatically.</p>
        )}
        {lines.length > 0 && (
          <>
            <table className="tx-inv-table tx-scan__table">
              <thead>
                <tr>
                  <th>EXTRACTED SKU NAME</th>
                  <th>QUANTITY</th>
                  <th>TOTAL INVOICE COST</th>
                  <th>CALCULATED UNIT COST</th>
                  <th>MATCH STATUS</th>
                </tr>
              </thead>
              <tbody>
                {lines.map((line, index) => {
                  const item = matchStockItem(line, items);
                  const preview = previewUnitCost(line, item);
                  return (
                    <tr key={index} data-testid={`scan-line-${index}`}>
                      <td>
                        <input aria-label={`Line ${index + 1} name`} value={fieldText(line.name)} onChange={(e) => edit(index, { name: e.target.value })} />
                        <span className="tx-recipes__sub">{`Category: ${fieldText(line.category) || 'Grocery'}`}</span>
                      </td>
                      <td>
                        <span className="tx-scan__qty">
                          <input
                            inputMode="decimal"
                            aria-label={`Line ${index + 1} quantity`}
                            value={fieldText(line.quantity)}
                            onChange={(e) => edit(index, { quantity: e.target.value })}
                          />
                          <input
                            aria-label={`Line ${index + 1} unit`}
                            placeholder="pcs"
                            value={fieldText(line.unit)}
                            onChange={(e) => edit(index, { unit: e.target.value })}
                          />
                        </span>
                      </td>
                      <td>
                        <input
                          inputMode="decimal"
                          aria-label={`Line ${index + 1} cost`}
                          value={fieldText(line.cost)}
                          onChange={(e) => edit(index, { cost: e.target.value })}
                        />
                      </td>
                      <td>{`₹${preview.unitCost.toFixed(2)} / ${preview.unit}`}</td>
                      <td>
                        <span className="tx-scan__status">
                          <Badge variant={item ? 'success' : 'info'}>{item ? 'Update Stock' : 'New SKU'}</Badge>
                          <Button
                            variant="ghost"
                            size="icon"
                            aria-label="Remove row"
                            title="Remove row"
                            onClick={() => setLines((current) => current.filter((_, at) => at !== index))}
                          >
                            <Trash2 size={15} />
                          </Button>
                        </span>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            <div className="tx-scan__footer">
              <span className="tx-inv-muted">Review list. Unmatched items will create new SKU entries on import.</span>
              <Button disabled={busy} onClick={() => void importLines()}>
                Import Extracted Items
              </Button>
            </div>
          </>
        )}
      </section>
    </div>
  );
}

export default AIInvoiceScanScreen;
