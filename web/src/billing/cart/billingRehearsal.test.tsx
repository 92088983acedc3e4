// The billing screen's rehearsal: drawn hidden over the menu as it is, starting none of the
// screen's work, and never what a cashier then sees: the opening after it reads the menu afresh.
import { render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { menuService, type MenuCategory, type MenuItem } from '../../menu/menuService';
import { useShortcutStore } from '../../shell/kit/shortcutStore';
import { syncScheduler } from '../../sync/syncScheduler';
import { orderService } from '../orders/orderService';
import { useTableStore } from '../tables/tableStore';
import * as billingMenu from './billingMenu';
import { useOrderStore } from './cartStore';
import * as predictiveEngine from './predictiveEngine';
import { rehearseBillingScreen as rehearse } from './billingRehearsal';
import { POSBillingScreen } from './POSBillingScreen';

vi.mock('./predictiveEngine', () => ({ trainModel: vi.fn(async () => undefined), getSuggestedItems: vi.fn(() => []) }));
vi.mock('./billingMenu', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./billingMenu')>();
  return { ...actual, priceLabel: vi.fn(actual.priceLabel) };
});

const CATEGORIES: MenuCategory[] = [{ id: 'c-main', name: 'Mains', sortOrder: 1 }];
const dish = (id: string, name: string): MenuItem => ({
  id, categoryId: 'c-main', name, price: 100, isVeg: true, isAvailable: true, priceVariants: [],
});

/** The rehearsal draws in its own root, in the background, not through a test's act(). */
async function rehearseBillingScreen(): Promise<void> {
  const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const before = scope.IS_REACT_ACT_ENVIRONMENT;
  scope.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    await rehearse();
  } finally {
    scope.IS_REACT_ACT_ENVIRONMENT = before;
  }
}

let menu: { items: MenuItem[] };
let fetchTables: ReturnType<typeof vi.fn<() => Promise<void>>>;
beforeEach(() => {
  useOrderStore.getState().reset();
  menu = { items: [dish('dal', 'Dal Makhani'), dish('naan', 'Butter Naan')] };
  vi.spyOn(menuService, 'getCategories').mockImplementation(async () => CATEGORIES);
  vi.spyOn(menuService, 'getAvailableItems').mockImplementation(async () => menu.items);
  fetchTables = vi.fn(async () => undefined);
  useTableStore.setState({ tables: [], fetchTables });
  vi.spyOn(orderService, 'getHeldOrders').mockResolvedValue([]);
});
afterEach(() => {
  vi.restoreAllMocks();
  // Back to the real label (and no calls).
  vi.mocked(billingMenu.priceLabel).mockReset();
  vi.mocked(predictiveEngine.trainModel).mockClear();
  useOrderStore.getState().reset();
});

describe('billing screen rehearsal', () => {
  it("draws every card of the menu read now twice, off the page, and starts none of the screen's work", async () => {
    const active = vi.spyOn(syncScheduler, 'setBillingActive');
    const shortcutsBefore = useShortcutStore.getState().shortcuts.length;

    await rehearseBillingScreen();

    expect(menuService.getCategories).toHaveBeenCalledTimes(1);
    expect(menuService.getAvailableItems).toHaveBeenCalledTimes(1);
    // The cards' own code ran for each dish, in each of the two drawings, over the one read.
    expect(vi.mocked(billingMenu.priceLabel).mock.calls.map(([item]) => (item as MenuItem).id)).toEqual(['dal', 'naan', 'dal', 'naan']);
    expect(document.body.textContent).toBe('');
    expect(active).not.toHaveBeenCalled();
    expect(predictiveEngine.trainModel).not.toHaveBeenCalled();
    expect(fetchTables).not.toHaveBeenCalled();
    expect(orderService.getHeldOrders).not.toHaveBeenCalled();
    expect(useShortcutStore.getState().shortcuts.length).toBe(shortcutsBefore);
  });

  it('draws no second time when the first drawing failed, and leaves the page as it was', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(billingMenu.priceLabel).mockImplementation(() => {
      throw new Error('no price');
    });

    await rehearseBillingScreen();

    expect(warn.mock.calls.filter(([text]) => String(text).includes('rehearsal failed'))).toHaveLength(1);
    expect(document.body.textContent).toBe('');
  });

  it('leaves the opening to read and show the menu as it is then, and is not repeated after one', async () => {
    await rehearseBillingScreen();
    menu.items = [dish('dal', 'Dal Tadka'), dish('naan', 'Butter Naan'), dish('lassi', 'Sweet Lassi')];

    const opened = render(
      <MemoryRouter initialEntries={['/billing']}>
        <POSBillingScreen />
      </MemoryRouter>,
    );
    expect(await screen.findByText('Sweet Lassi')).toBeTruthy();
    expect(screen.getByText('Dal Tadka')).toBeTruthy();
    expect(screen.queryByText('Dal Makhani')).toBeNull();
    expect(menuService.getAvailableItems).toHaveBeenCalledTimes(2);
    opened.unmount();

    // Once a screen has been opened its code has run: a later rehearsal reads and draws nothing.
    vi.mocked(billingMenu.priceLabel).mockClear();
    await rehearseBillingScreen();
    expect(menuService.getAvailableItems).toHaveBeenCalledTimes(2);
    expect(billingMenu.priceLabel).not.toHaveBeenCalled();
  });
});
