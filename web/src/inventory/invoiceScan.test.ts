// The invoice scanner: the target size and number reading as tables, the import on the real core
// (ledger rows, new items, a failure midway), and the screen against the cloud stand-in's
// "/api/ai/invoice-scan" with each of its failures. jsdom cannot decode pictures, so the screen
// tests take the prepared image as given; Chromium covers the preparation (tests/e2e).
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';
import { currentPath, renderRoutesAt } from '../test/renderRoutes';
import type { StockItem } from './inventoryRecords';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
import { importInvoiceLines, invoiceTargetSize, previewUnitCost, readLineNumber } from './invoiceScan';

// The sync node's address is read when its module loads, before the stand-in is up: point the AI
// requests at the stand-in once it is.
const worker = vi.hoisted(() => ({ base: '' }));
vi.mock('../shell/net/config', async (original) => ({
  ...(await original<typeof import('../shell/net/config')>()),
  getWorkerBaseUrl: () => worker.base,
}));
vi.mock('./invoiceScan', async (original) => ({
  ...(await original<typeof import('./invoiceScan')>()),
  prepareInvoiceImage: vi.fn(async () => 'SU5WT0lDRQ=='),
}));
vi.setConfig({ testTimeout: 30000 });

describe('preparing and reading', () => {
  it.each([
    ['within both limits', 1000, 800, 200 * 1024, null],
    ['at the limits exactly', 1400, 1400, 358_400, null],
    ['wide', 3000, 2000, 2_000_000, { width: 1400, height: 933 }],
    ['tall', 2000, 3000, 2_000_000, { width: 933, height: 1400 }],
    ['square', 1500, 1500, 900_000, { width: 1400, height: 1400 }],
    ['small but heavy', 1000, 800, 500 * 1024, { width: 1000, height: 800 }],
  ])('a %s picture (%i × %i, %i bytes) is drawn at %j', (_, width, height, bytes, target) => {
    expect(invoiceTargetSize(width, height, bytes)).toEqual(target);
  });

  it.each([
    [5, 1, 5],
    [Number.NaN, 1, 1],
    ['2 pcs', 1, 2],
    ['₹1,250.00', 0, 1250],
    ['dozen', 1, 1],
    ['', 0, 0],
    [null, 1, 1],
    ['-3kg', 1, -3],
  ])('%j with the default %j reads as %j', (value, fallback, read) => {
    expect(readLineNumber(value, fallback)).toBe(read);
  });

  const onion = { id: 'onion', name: ' onion ', unit: 'gm' } as StockItem;
  it.each([
    ['a kg line of an item kept in grams', { name: 'Onion', quantity: 5, unit: 'kg', cost: 150 }, onion, 0.03, 'gm'],
    ['a zero quantity floored at 0.0001', { name: 'Salt', quantity: 0, unit: 'kg', cost: 1 }, undefined, 10000, 'kg'],
    ['an empty unit as pcs', { name: 'Eggs', quantity: '30', unit: ' ', cost: '₹180' }, undefined, 6, 'pcs'],
    ['a unit of another family unconverted', { name: 'Onion', quantity: 2, unit: 'ltr', cost: 10 }, onion, 5, 'gm'],
  ])('previews %s', (_, line, item, unitCost, unit) => {
    const preview = previewUnitCost(line, item);
    expect(preview.unitCost).toBeCloseTo(unitCost, 6);
    expect(preview.unit).toBe(unit);
  });
});

describe('on the real core', () => {
  let cloud: CloudFake;
  let core: RealCore;
  let restaurant = 0;
  const manager = { role: 'MANAGER' as const, name: 'Asha', permissions: { inventory: true } };

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
    core = await startRealCore({ env, config: { apiUrl: cloud.url, syncUrl: cloud.url } });
    worker.base = cloud.url;
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    restaurant += 1;
    localStorage.setItem('auth.restaurant_id', `rest_scan_${restaurant}`);
    localStorage.setItem('restaurant.id', `rest_scan_${restaurant}`);
    useInventoryStore.getState().reset();
    useAlertStore.getState().hideAlert();
    await controlCloud(cloud, 'reset');
  });

  afterEach(() => {
    window.location.hash = '';
    vi.restoreAllMocks();
  });

  const itemsNamed = (name: string) =>
    core.query<{ id: string; unit: string; category: string; current_stock: number; cost_per_unit: number }>(
      'SELECT id, unit, category, current_stock, cost_per_unit FROM inventory_items WHERE name = ? AND restaurant_id = ?',
      [name, `rest_scan_${restaurant}`],
    );
  const purchasesOf = (id: string) =>
    core.query<{ quantity_delta: number; unit_cost: number; note: string }>(
      "SELECT quantity_delta, unit_cost, note FROM stock_transactions WHERE inventory_item_id = ? AND transaction_type = 'PURCHASE'",
      [id],
    );

  it('buys a matched line in its item unit and creates items for unmatched lines, two for one name', async () => {
    const onion = await inventoryService.createOrUpdateItem({ name: 'onion', unit: 'gm', currentStock: 100, costPerUnit: 0.02 });
    const store = useInventoryStore.getState();
    await store.loadItems();
    const counts = await importInvoiceLines(
      [
        { name: 'Onion', quantity: 5, unit: 'kg', cost: 150 },
        { name: 'Basmati Rice', quantity: '10 kg', unit: 'KG', cost: '₹1,200.00', category: 'Grains' },
        { name: 'Tissue', quantity: 0, unit: '', cost: 50 },
        { name: 'Tissue', quantity: 2, unit: 'pcs', cost: 20 },
        { name: '   ', quantity: 1, cost: 1 },
      ],
      useInventoryStore.getState().items,
      store,
    );
    expect(counts).toEqual({ created: 3, updated: 1 });

    expect((await itemsNamed('onion'))[0]).toMatchObject({ current_stock: 5100, cost_per_unit: 0.03 });
    expect(await purchasesOf(onion.id)).toEqual([{ quantity_delta: 5000, unit_cost: 0.03, note: 'Imported from AI Invoice Scanner' }]);

    const [rice] = await itemsNamed('Basmati Rice');
    expect(rice).toMatchObject({ unit: 'kg', category: 'Grains', current_stock: 10, cost_per_unit: 120 });
    expect(await purchasesOf(rice.id)).toEqual([{ quantity_delta: 10, unit_cost: 120, note: 'Initial import from AI Invoice Scanner' }]);

    const tissues = await itemsNamed('Tissue');
    expect(tissues.map((row) => [row.unit, row.category, row.current_stock]).sort()).toEqual([
      ['pcs', 'Grocery', 1],
      ['pcs', 'Grocery', 2],
    ]);
  });

  it('shows each scan failure, then imports the reviewed lines and names the counts', async () => {
    await inventoryService.createOrUpdateItem({ name: 'Milk', unit: 'ltr', currentStock: 1, costPerUnit: 50 });
    renderRoutesAt('/inventory/ai-scan', manager);
    await screen.findByText('Submit a purchase receipt on the left to extract stock lists automatically.');
    const scanButton = screen.getByRole('button', { name: 'Scan Invoice with AI' }) as HTMLButtonElement;
    expect(scanButton.disabled).toBe(true);

    const photo = new File([new Uint8Array(2048)], 'invoice.jpg', { type: 'image/jpeg' });
    fireEvent.change(screen.getByLabelText('Select Invoice Image'), { target: { files: [photo] } });
    await screen.findByText('invoice.jpg');
    expect(screen.getByText('Size: 2.0 KB')).toBeTruthy();
    await waitFor(() => expect(scanButton.disabled).toBe(false));

    const scanShows = async (text: string) => {
      fireEvent.click(scanButton);
      expect((await screen.findByRole('alert')).textContent).toBe(text);
    };
    await controlCloud(cloud, 'fault', { path: '/api/ai/invoice-scan', status: 500, body: 'model offline', times: 1 });
    await scanShows('Invoice Scan Request Failed (500): model offline');
    await controlCloud(cloud, 'ai', { invoiceScan: { success: false, error: 'Image too blurry' } });
    await scanShows('Image too blurry');
    await controlCloud(cloud, 'ai', { invoiceScan: { success: false } });
    await scanShows('Invoice scanning failed');
    await controlCloud(cloud, 'ai', { invoiceScan: { success: true, items: [{ name: 'X', quantity: 1 }] } });
    await scanShows('No products or line-items could be extracted from this invoice.');
    const request = cloud.requests().filter((entry) => entry.path === '/api/ai/invoice-scan').at(-1)!;
    expect(request.body).toEqual({ base64Image: 'SU5WT0lDRQ==' });

    await controlCloud(cloud, 'ai', {
      invoiceScan: {
        success: true,
        items: [
          { name: 'milk', quantity: '12', unit: 'ltr', cost: 600, category: 'Dairy' },
          { name: '<b>Paneer</b>', quantity: 2, unit: 'kg', cost: 700 },
          { name: 'Cardboard', quantity: 1, unit: 'box', cost: 5 },
        ],
      },
    });
    fireEvent.click(scanButton);
    const first = await screen.findByTestId('scan-line-0');
    expect(within(first).getByText('Update Stock')).toBeTruthy();
    expect(within(first).getByText('₹50.00 / ltr')).toBeTruthy();
    const second = screen.getByTestId('scan-line-1');
    // Scanned names stay text.
    expect((within(second).getByLabelText('Line 2 name') as HTMLInputElement).value).toBe('<b>Paneer</b>');
    expect(within(second).getByText('Category: Grocery')).toBeTruthy();
    fireEvent.change(within(second).getByLabelText('Line 2 name'), { target: { value: 'Paneer' } });
    fireEvent.change(within(second).getByLabelText('Line 2 cost'), { target: { value: '720' } });
    expect(within(second).getByText('₹360.00 / kg')).toBeTruthy();
    expect(within(second).getByText('New SKU')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('scan-line-2')).getByRole('button', { name: 'Remove row' }));

    fireEvent.click(screen.getByRole('button', { name: 'Import Extracted Items' }));
    await waitFor(() =>
      expect(useAlertStore.getState()).toMatchObject({
        title: 'Import Complete',
        message: 'Successfully imported invoice. Created 1 new raw materials and added stock to 1 existing items.',
      }),
    );
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    expect((await itemsNamed('Paneer'))[0]).toMatchObject({ unit: 'kg', current_stock: 2, cost_per_unit: 360 });
    expect(await itemsNamed('Cardboard')).toEqual([]);
  });

  it('a failure midway keeps the earlier lines, shows "Import Error" and leaves the list', async () => {
    await controlCloud(cloud, 'ai', {
      invoiceScan: { success: true, items: [{ name: 'Sugar', quantity: 5, unit: 'kg', cost: 200 }, { name: 'Jaggery', quantity: 2, unit: 'kg', cost: 90 }] },
    });
    renderRoutesAt('/inventory/ai-scan', manager);
    fireEvent.change(await screen.findByLabelText('Select Invoice Image'), { target: { files: [new File(['x'], 'bill.png', { type: 'image/png' })] } });
    const scanButton = screen.getByRole('button', { name: 'Scan Invoice with AI' }) as HTMLButtonElement;
    await waitFor(() => expect(scanButton.disabled).toBe(false));
    fireEvent.click(scanButton);
    await screen.findByTestId('scan-line-1');

    const release = core.failWhere('db_batch', (args) => JSON.stringify(args).includes('Jaggery'), 'disk is full');
    fireEvent.click(screen.getByRole('button', { name: 'Import Extracted Items' }));
    await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title: 'Import Error' }));
    release();
    act(() => useAlertStore.getState().hideAlert());
    expect((await itemsNamed('Sugar'))[0]).toMatchObject({ current_stock: 5, cost_per_unit: 40 });
    expect(await itemsNamed('Jaggery')).toEqual([]);
    expect(screen.getByTestId('scan-line-1')).toBeTruthy();
    expect(currentPath()).toBe('/inventory/ai-scan');
  });
});
