// General settings: business configuration, loyalty rules, cloud status, database tools, LAN pairing
// and the export of the business day's orders.
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import { useAuthStore } from '../session/authStore';
import { orderService } from '../billing/orders/orderService';
import { Button } from '../shell/kit/Button';
import { csvFileName, downloadCsv } from '../shell/kit/csvExport';
import { useSettingsStore } from '../shell/kit/settingsStore';
import { settingsStorage } from '../shell/kit/webStorage';
import { toast } from '../shell/kit/toastStore';
import { copyToClipboard } from '../shell/kit/clipboard';
import { exportBackup, forgetRollbackKeptCopy, openBackupsFolder, readRollbackKeptCopy, restoreBackup, verifyIntegrity } from './databaseActions';
import {
  FREE_TABLE_KEY,
  MAX_DISCOUNT_KEY,
  loyaltyFormFromConfig,
  loyaltyPreview,
  saveBusinessConfig,
  saveLoyaltyForm,
  validGstRate,
  type LoyaltyForm,
} from './generalSettingsSaves';
import { LogoError, optimiseLogo } from './logoImage';
import { MeshSection } from './MeshSection';
import { buildOrdersCsv } from './ordersCsvExport';

type SectionKey = 'business' | 'loyalty' | 'api' | 'db' | 'mesh';

const DEFENDER_COMMAND = 'Add-MpPreference -ExclusionPath "$env:APPDATA\\tamrix-desktop-app"';

function Section(props: { title: string; subtitle: string; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <section className="tx-settings-section">
      <button type="button" className="tx-settings-section__head" aria-expanded={props.open} onClick={props.onToggle}>
        <span>
          <strong>{props.title}</strong>
          <small>{props.subtitle}</small>
        </span>
        <span aria-hidden="true">{props.open ? '▲' : '▼'}</span>
      </button>
      <div className="tx-settings-section__body" hidden={!props.open}>
        {props.children}
      </div>
    </section>
  );
}

function Field(props: { label: string; children: ReactNode }) {
  return (
    <label className="tx-settings-field">
      {props.label}
      {props.children}
    </label>
  );
}

/** Exports the business day's orders as CSV; every outcome is a toast. */
export async function exportTodaysOrders(now: () => Date = () => new Date()): Promise<void> {
  try {
    const orders = await orderService.getTodayAllOrders();
    if (orders.length === 0) {
      toast.error('No orders found for today to export.', 'Export Empty');
      return;
    }
    downloadCsv(buildOrdersCsv(orders), csvFileName('tamrix_orders', now()));
    toast.success(`Successfully exported ${orders.length} orders to CSV.`, 'Export Complete');
  } catch (error) {
    console.error('[Settings] Order export failed:', error);
    toast.error('An error occurred while exporting orders.', 'Export Failed');
  }
}

async function sendFreeTableSetting(value: boolean) {
  try {
    const { syncService } = await import('../sync/syncService');
    await syncService.saveRestaurantConfig({ freeTableOnPaymentOnly: value });
  } catch (error) {
    console.error('[Settings] Could not send the free-table setting:', error);
  }
}

export function GeneralSettingsScreen() {
  const auth = useAuthStore();
  const cartPosition = useSettingsStore((s) => s.cartPosition);
  const [open, setOpen] = useState<Record<SectionKey, boolean>>({ business: true, loyalty: false, api: false, db: false, mesh: false });
  const [meshOpenCount, setMeshOpenCount] = useState(0);
  const [name, setName] = useState(auth.restaurantName || '');
  const [address, setAddress] = useState(auth.restaurantAddress || '');
  const [gstNumber, setGstNumber] = useState(auth.restaurantGST || '');
  const [gstRate, setGstRate] = useState(String(auth.gstRate ?? 5));
  const [tableCount, setTableCount] = useState(String(auth.tableCount ?? 10));
  const [tableSystem, setTableSystem] = useState(auth.isTableSystemEnabled !== false);
  const [consumption, setConsumption] = useState(auth.isConsumptionMappingEnabled !== false);
  const [freeTable, setFreeTable] = useState(() => settingsStorage.getString(FREE_TABLE_KEY) === 'true');
  const [discountCap, setDiscountCap] = useState(() => settingsStorage.getString(MAX_DISCOUNT_KEY) ?? '20');
  const [loyalty, setLoyalty] = useState<LoyaltyForm>(loyaltyFormFromConfig);
  const [online, setOnline] = useState(() => navigator.onLine);
  const [rollbackCopy, setRollbackCopy] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  // Later changes of the stored configuration (a cloud pull, for one) replace the fields.
  const { restaurantName, restaurantAddress, restaurantGST, isTableSystemEnabled, isConsumptionMappingEnabled } = auth;
  const storedGstRate = auth.gstRate;
  const storedTableCount = auth.tableCount;
  useEffect(() => {
    if (restaurantName) setName(restaurantName);
    if (restaurantAddress) setAddress(restaurantAddress);
    if (restaurantGST) setGstNumber(restaurantGST);
    if (storedGstRate !== undefined && storedGstRate !== null) setGstRate(String(storedGstRate));
    if (storedTableCount !== undefined && storedTableCount !== null) setTableCount(String(storedTableCount));
    setTableSystem(isTableSystemEnabled !== false);
    setConsumption(isConsumptionMappingEnabled !== false);
  }, [restaurantName, restaurantAddress, restaurantGST, storedGstRate, storedTableCount, isTableSystemEnabled, isConsumptionMappingEnabled]);

  useEffect(() => {
    const goOnline = () => setOnline(true);
    const goOffline = () => setOnline(false);
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    return () => {
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
  }, []);

  // After a crash-loop rollback the database section opens and names the copy that holds the
  // replaced orders, so the owner sees it without knowing where to look.
  useEffect(() => {
    let current = true;
    void readRollbackKeptCopy().then((path) => {
      if (!current || !path) return;
      setRollbackCopy(path);
      setOpen((sections) => ({ ...sections, db: true }));
    });
    return () => {
      current = false;
    };
  }, []);

  const toggle = (key: SectionKey) => {
    setOpen((current) => ({ ...current, [key]: !current[key] }));
    if (key === 'mesh' && !open.mesh) setMeshOpenCount((n) => n + 1);
  };

  const uploadLogo = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) return;
    try {
      const logo = await optimiseLogo(file);
      useAuthStore.getState().setRestaurantConfig({ logoBase64: logo });
      toast.success('Logo uploaded, optimized, and saved successfully!');
    } catch (error) {
      if (error instanceof LogoError) toast.error(error.message, error.title);
      else toast.error('Could not process image.', 'Process Error');
    } finally {
      if (fileInput.current) fileInput.current.value = '';
    }
  };
  const removeLogo = () => {
    useAuthStore.getState().setRestaurantConfig({ logoBase64: null });
    toast.info('Logo removed and cleared automatically!');
  };

  const flipFreeTable = () => {
    const next = !freeTable;
    setFreeTable(next);
    settingsStorage.set(FREE_TABLE_KEY, next ? 'true' : 'false');
    void sendFreeTableSetting(next);
  };
  const chooseCartSide = (side: 'left' | 'right') => {
    useSettingsStore.getState().setCartPosition(side);
    toast.info(`POS Cart set to ${side === 'left' ? 'Left' : 'Right'} side.`);
  };

  const saveBusiness = () =>
    saveBusinessConfig({
      restaurantName: name,
      restaurantAddress: address,
      restaurantGST: gstNumber,
      gstRate,
      tableCount,
      isTableSystemEnabled: tableSystem,
      isConsumptionMappingEnabled: consumption,
      freeTableOnPaymentOnly: freeTable,
      cartPosition,
      maxDiscountPercent: discountCap,
      logoBase64: useAuthStore.getState().logoBase64 ?? null,
    });

  const copyDefenderCommand = async () => {
    await copyToClipboard(DEFENDER_COMMAND, 'PowerShell command copied to clipboard!');
  };

  const previewRate = validGstRate(gstRate);
  const preview = loyaltyPreview(loyalty);
  const setLoyaltyField = (key: keyof LoyaltyForm) => (e: ChangeEvent<HTMLInputElement>) =>
    setLoyalty((current) => ({ ...current, [key]: e.target.value }));

  return (
    <div className="tx-general-settings">
      <Section
        title="Business Configuration & System Info"
        subtitle="Outlet addresses, GST tax rates, table count settings, and local database storage sizes"
        open={open.business}
        onToggle={() => toggle('business')}
      >
        <form
          className="tx-settings-section__body"
          style={{ gridColumn: '1 / -1', padding: 0 }}
          onSubmit={(e) => {
            e.preventDefault();
            saveBusiness();
          }}
        >
          <Field label="Restaurant Name">
            <input value={name} onChange={(e) => setName(e.target.value)} />
          </Field>
          <Field label="Restaurant Address">
            <input value={address} onChange={(e) => setAddress(e.target.value)} />
          </Field>
          <Field label="GST IN / GST Number">
            <input value={gstNumber} placeholder="e.g. 07AAAAA1111A1Z1" onChange={(e) => setGstNumber(e.target.value)} />
          </Field>
          <Field label="GST Rate (%)">
            <input type="number" value={gstRate} onChange={(e) => setGstRate(e.target.value)} />
          </Field>
          {previewRate !== null && (
            <div className="tx-settings-preview" data-testid="gst-preview">
              <div>Base Amount: ₹100.00</div>
              <div>GST ({previewRate}%): ₹{previewRate.toFixed(2)}</div>
              <div>Total Bill: ₹{(100 + previewRate).toFixed(2)}</div>
            </div>
          )}
          <Field label="Table Count">
            <input type="number" value={tableCount} onChange={(e) => setTableCount(e.target.value)} />
          </Field>
          <Field label="Max Staff Discount Cap (%)">
            <input type="number" min={0} max={100} step={1} value={discountCap} onChange={(e) => setDiscountCap(e.target.value)} />
          </Field>
          <div className="tx-settings-row">
            <span>Restaurant Logo</span>
            {auth.logoBase64 && <img className="tx-settings-logo" src={auth.logoBase64} alt="Restaurant logo" />}
            <input ref={fileInput} type="file" accept=".png,.jpg,.jpeg,image/png,image/jpeg" aria-label="Restaurant Logo" onChange={(e) => void uploadLogo(e)} />
            {auth.logoBase64 && (
              <Button type="button" variant="secondary" onClick={removeLogo}>
                Remove Logo
              </Button>
            )}
          </div>
          <label className="tx-settings-row">
            <input type="checkbox" role="switch" checked={tableSystem} onChange={() => setTableSystem((v) => !v)} />
            Table System: Enable floor dining maps
          </label>
          {tableSystem && (
            <label className="tx-settings-row">
              <input type="checkbox" role="switch" checked={freeTable} onChange={flipFreeTable} />
              Settle Bill to Free Table
            </label>
          )}
          <label className="tx-settings-row">
            <input type="checkbox" role="switch" checked={consumption} onChange={() => setConsumption((v) => !v)} />
            Consumption Log: Auto-deduct raw materials
          </label>
          <div className="tx-settings-row">
            <span>POS Cart Position</span>
            <Button type="button" variant={cartPosition === 'left' ? 'primary' : 'outline'} onClick={() => chooseCartSide('left')}>
              Left
            </Button>
            <Button type="button" variant={cartPosition === 'right' ? 'primary' : 'outline'} onClick={() => chooseCartSide('right')}>
              Right
            </Button>
          </div>
          <div className="tx-settings-row">
            <Button type="submit" variant="primary">
              Save Business Configuration
            </Button>
          </div>
        </form>
      </Section>

      <Section
        title="Loyalty & Rewards Program"
        subtitle="Configure point accrual, checkout redemption values, and expiry rules"
        open={open.loyalty}
        onToggle={() => toggle('loyalty')}
      >
        <form
          className="tx-settings-section__body"
          style={{ gridColumn: '1 / -1', padding: 0 }}
          onSubmit={(e) => {
            e.preventDefault();
            saveLoyaltyForm(loyalty);
          }}
        >
          <Field label="Points Earned per ₹100 Spent">
            <input type="number" min={0} step={0.5} placeholder="10" value={loyalty.earn} onChange={setLoyaltyField('earn')} />
          </Field>
          <Field label="Redemption Value per 100 Points">
            <input type="number" min={0} step={0.5} placeholder="10" value={loyalty.redeem} onChange={setLoyaltyField('redeem')} />
          </Field>
          <Field label="Minimum Points to Redeem">
            <input type="number" min={0} step={10} placeholder="200" value={loyalty.minRedeem} onChange={setLoyaltyField('minRedeem')} />
          </Field>
          <Field label="Points Expiry (Months)">
            <input type="number" min={1} step={1} placeholder="6" value={loyalty.expiryMonths} onChange={setLoyaltyField('expiryMonths')} />
          </Field>
          <div className="tx-settings-preview" data-testid="loyalty-preview">
            <div>Spend ₹1,000 Order: Earns {preview.points} Points</div>
            <div>Redeem 500 Points: -₹{preview.discount} Bill Discount</div>
          </div>
          <div className="tx-settings-row">
            <Button type="submit" variant="primary">
              Save Loyalty Configuration
            </Button>
          </div>
        </form>
      </Section>

      <Section title="Cloud & AI Engine" subtitle="Live Cloud Sync & Automated Business Intelligence" open={open.api} onToggle={() => toggle('api')}>
        <div className="tx-settings-row">Cloud Sync Connection: {online ? 'Connected (Live)' : 'Offline / Disconnected'}</div>
        <div className="tx-settings-row">AI Business Engine: Active</div>
        <div className="tx-settings-row">
          <span>Business CA Advisor</span>
          <span>Smart Invoice OCR</span>
          <span>Auto Marketing</span>
        </div>
      </Section>

      <Section title="Database & Local Storage" subtitle="SQLite database storage path and connection credentials" open={open.db} onToggle={() => toggle('db')}>
        <div className="tx-settings-row">Local SQLite Storage: ● Active</div>
        <div className="tx-settings-row">
          <strong>Database Health & Automated Backups</strong>
        </div>
        {rollbackCopy && (
          <div className="tx-settings-preview tx-settings-notice" role="status" data-testid="rollback-notice">
            <strong>⚠️ The database was rolled back after repeated crashes at start</strong>
            <p>
              The database it replaced, with every order since the backup, is kept at <code>{rollbackCopy}</code>. It can be
              restored: choose that file with "Restore Database from File..." below.
            </p>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              onClick={() => {
                setRollbackCopy(null);
                void forgetRollbackKeptCopy();
              }}
            >
              Dismiss
            </Button>
          </div>
        )}
        <div className="tx-settings-row">
          <Button type="button" variant="secondary" onClick={() => void verifyIntegrity()}>
            Verify DB Integrity
          </Button>
          <Button type="button" variant="secondary" onClick={() => void exportBackup()}>
            Export Database Backup (.sqlite)
          </Button>
          <Button type="button" variant="secondary" onClick={() => void openBackupsFolder()}>
            📁 Open Auto-Backups Directory
          </Button>
          <Button type="button" variant="danger" onClick={() => void restoreBackup()}>
            Restore Database from File...
          </Button>
        </div>
        <div className="tx-settings-preview">
          <strong>🛡️ Windows Defender High-Speed SQLite Protection</strong>
          <p>
            Peak rush hour billing me antivirus database (<code>tamrix.db</code>) par scan lock na lagaye, isliye installation ke waqt
            Windows Defender me exclusion add karein (click command to copy):
          </p>
          <button type="button" className="tx-settings-code" title="Click to copy command" onClick={() => void copyDefenderCommand()}>
            {DEFENDER_COMMAND}
          </button>
        </div>
      </Section>

      <Section
        title="LAN Offline Sync (Mesh)"
        subtitle="Zero-Internet local network synchronization between Cashier POS and Waiter tablets"
        open={open.mesh}
        onToggle={() => toggle('mesh')}
      >
        <MeshSection role={auth.currentStaffRole} openCount={meshOpenCount} />
      </Section>

      <section className="tx-settings-section">
        <div className="tx-settings-section__head">
          <span>
            <strong>Export Business Data</strong>
            <small>Export today&apos;s orders and transactions to a CSV spreadsheet</small>
          </span>
          <Button type="button" variant="primary" onClick={() => void exportTodaysOrders()}>
            Export Today&apos;s Data
          </Button>
        </div>
      </section>
    </div>
  );
}

export default GeneralSettingsScreen;
