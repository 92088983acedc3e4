/*
 * "/billing": the counter's order-taking screen. The menu of the local database as a grid on one
 * side (categories, search, "Veg Only", three display modes, suggestions by hour) and the cart
 * panel of the current order on the other. The order itself lives in the cart store; the actions
 * (KOT, bill, hold, recall, cancel) are in `billingActions`, the menu helpers in `billingMenu`.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useNavigate } from 'react-router';
import { useAuthStore } from '../../session/authStore';
import { menuService } from '../../menu/menuService';
import type { MenuCategory, MenuItem, PriceVariant } from '../../menu/menuRecords';
import { useAlertStore, showCustomAlert } from '../../shell/kit/alertStore';
import { useSettingsStore } from '../../shell/kit/settingsStore';
import { toast } from '../../shell/kit/toastStore';
import { useShortcuts } from '../../shell/kit/useShortcuts';
import type { ShortcutDefinition } from '../../shell/kit/shortcutStore';
import { syncScheduler } from '../../sync/syncScheduler';
import {
  cancelCurrentOrder,
  dropClosedCart,
  generateBill,
  holdCurrentOrder,
  LIVE_MERGE_EVENTS,
  loadHeldOrders,
  mergeLiveItems,
  printKot,
  recallHeldOrder,
} from './billingActions';
import {
  ALL_CATEGORIES,
  CATEGORY_CONFIG_EVENT,
  CATEGORY_POSITION_KEY,
  CATEGORY_SHAPE_KEY,
  DISPLAY_MODE_KEY,
  filterMenuItems,
  itemVariants,
  playAddSound,
  readCategoryPosition,
  readCategoryShape,
  readDisplayMode,
  writeCategoryConfig,
  type DisplayMode,
} from './billingMenu';
import { BillingCartPanel } from './BillingCartPanel';
import { TableOrdersNotice } from './TableOrdersNotice';
import { RecallDialog, VariantPicker } from './BillingDialogs';
import { CategorySideList, CategoryTopBar, ItemGrid, SuggestionStrip } from './BillingMenuGrid';
import { useOrderStore } from './cartStore';
import type { HeldOrder } from '../../model/orderTypes';
import { getSuggestedItems, trainModel } from './predictiveEngine';
import { useTableStore } from '../tables/tableStore';
import { floorState } from '../tables/floorMap';
import { messageOf } from '../../shell/kit/errorText';
import './posBilling.css';

const CLOUD_REFRESH_EVENT = 'cloud-data-refreshed';

// Categories and dishes are asked for together, so the grid waits for one round trip.
export const readMenu = () =>
  Promise.all([menuService.outcome(menuService.getCategories()), menuService.outcome(menuService.getAvailableItems())]);
export type MenuRead = Awaited<ReturnType<typeof readMenu>>;

/*
 * The menu read of an opening starts as the page is asked to go to this screen, in the same task:
 * the core answers it while the router renders, leaves the screen before and mounts this one. The
 * browser's navigation events name every change of address (a link, the router's own, typed, back
 * and forward); without them (WebKit) the window's popstate names the typed ones and back and
 * forward. The screen's first render takes the read if it is for the signed-in restaurant; a read
 * no opening took is dropped at the next change of address.
 */
let readOnArrival: { restaurantId: string; read: Promise<MenuRead> } | null = null;

function onAddressChange(url: string): void {
  readOnArrival = null;
  const restaurantId = useAuthStore.getState().restaurantId;
  if (restaurantId === '' || new URL(url).hash !== '#/billing') return;
  const read = readMenu();
  // Taken or not, a failed read is reported by the screen's own read, never as an unhandled rejection.
  read.catch(() => undefined);
  readOnArrival = { restaurantId, read };
}

type NavigateEvent = Event & { destination: { url: string } };

if (typeof window !== 'undefined') {
  const navigation = (window as { navigation?: EventTarget }).navigation;
  if (navigation) navigation.addEventListener('navigate', (event) => onAddressChange((event as NavigateEvent).destination.url));
  else window.addEventListener('popstate', () => onAddressChange(window.location.href));
}

/** The read started on arrival for this restaurant, once; else a fresh one. */
function openingMenuRead(restaurantId: string): Promise<MenuRead> {
  const early = readOnArrival;
  readOnArrival = null;
  return early !== null && early.restaurantId === restaurantId ? early.read : readMenu();
}

/** A menu read as an opening draws it: the first category selected, no dishes without categories. */
function openingMenu([categoryRead, itemRead]: MenuRead) {
  const categories = categoryRead.list;
  return { categories, items: categories.length > 0 ? itemRead.list : [], selected: categories[0]?.id ?? '' };
}

/**
 * The menu state and its loading: the keep-selection flag is on only for a "cloud-data-refreshed"
 * reload. `drawnMenu` (the rehearsal's) is drawn from the first render instead of a read of its own.
 */
function useBillingMenu(restaurantId: string, drawnMenu: MenuRead | undefined) {
  const [initial] = useState(() => (drawnMenu ? openingMenu(drawnMenu) : undefined));
  const [categories, setCategories] = useState<MenuCategory[]>(initial?.categories ?? []);
  const [items, setItems] = useState<MenuItem[]>(initial?.items ?? []);
  const [selected, setSelected] = useState(initial?.selected ?? '');
  const [menuError, setMenuError] = useState<string | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [loaded, setLoaded] = useState(initial !== undefined);
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const loadMenu = useCallback(async (keepSelection: boolean, started?: Promise<MenuRead>) => {
    let [categoryRead, itemRead] = await (started ?? readMenu());
    let error = categoryRead.error;
    if (categoryRead.list.length === 0 && !error && !keepSelection) {
      console.log('[POS] Local menu is empty. Fetching from remote...');
      try {
        await menuService.syncMenuFromRemote();
        [categoryRead, itemRead] = await readMenu();
        error = categoryRead.error;
      } catch (failure) {
        console.error('[POS] Auto menu fetch failed:', failure);
        error = (failure instanceof Error && failure.message) || 'Failed to auto-sync menu from cloud';
      }
    }
    const found = categoryRead.list;
    if (found.length > 0 && itemRead.error) error = itemRead.error;
    // Drawn in this task: left to the scheduler, the grid's render waited for its message, often
    // until after the browser had painted the empty screen once more.
    flushSync(() => {
      setCategories(found);
      if (found.length > 0) {
        const current = selectedRef.current;
        // A category the cashier chose while the menu was still loading stands, as one kept over a reload.
        const chosen = keepSelection || current !== '';
        const keep = chosen && (current === ALL_CATEGORIES || found.some((c) => c.id === current));
        if (!keep) setSelected(found[0].id);
        setItems(itemRead.list);
      } else {
        setSelected('');
        setItems([]);
      }
      setMenuError(error);
      setLoaded(true);
    });
  }, []);

  const fetchFromCloud = useCallback(async () => {
    setSyncing(true);
    try {
      await menuService.syncMenuFromRemote();
      const [found, available] = await Promise.all([menuService.getCategories(), menuService.getAvailableItems()]);
      setCategories(found);
      setItems(available);
      if (found.length > 0 && selectedRef.current === '') setSelected(found[0].id);
      toast.success('Latest menu fetched from cloud successfully!');
    } catch (error) {
      console.error('Menu sync failed:', error);
      toast.error(`Failed to sync menu: ${messageOf(error)}`);
    } finally {
      setSyncing(false);
    }
  }, []);

  // The menu read is what the opening waits for, so it starts with the screen's first render: the
  // core answers it while the rest of the screen is still being drawn and committed. A later
  // restaurant reads afresh. The tables (the cart's table picker) are read once the menu is in, so
  // their read, and on an empty floor the cloud pull, do not hold up the grid.
  const [openingRead] = useState(() => (drawnMenu ? Promise.resolve(drawnMenu) : openingMenuRead(restaurantId)));
  const openingReadTaken = useRef(false);
  useLayoutEffect(() => {
    const started = openingReadTaken.current ? undefined : openingRead;
    openingReadTaken.current = true;
    void loadMenu(false, started).then(() => useTableStore.getState().fetchTables());
  }, [restaurantId, loadMenu, openingRead]);

  useEffect(() => {
    const onRefreshed = () => void loadMenu(true);
    window.addEventListener(CLOUD_REFRESH_EVENT, onRefreshed);
    return () => window.removeEventListener(CLOUD_REFRESH_EVENT, onRefreshed);
  }, [loadMenu]);

  return { categories, items, selected, setSelected, menuError, syncing, loaded, fetchFromCloud };
}

/** The held orders, read once the menu is in (`ready`) and after each "cloud-data-refreshed". */
function useHeldOrders(ready: boolean) {
  const [held, setHeld] = useState<HeldOrder[]>([]);
  const reload = useCallback(async () => {
    const list = await loadHeldOrders();
    // None held before or now (the usual opening): the screen is not drawn again for an empty list.
    if (list) setHeld((current) => (current.length === 0 && list.length === 0 ? current : list));
  }, []);
  useEffect(() => {
    if (!ready) return undefined;
    void reload();
    const onRefreshed = () => void reload();
    window.addEventListener(CLOUD_REFRESH_EVENT, onRefreshed);
    return () => window.removeEventListener(CLOUD_REFRESH_EVENT, onRefreshed);
  }, [reload, ready]);
  return { held, reload };
}

/**
 * Whether a billing screen has been opened on this page: from then on its code has run, and the
 * rehearsal ahead of the first opening has nothing left to prepare.
 */
let openedOnThisPage = false;
export const billingScreenOpened = () => openedOnThisPage;

export interface POSBillingScreenProps {
  /** Only for the rehearsal (`billingRehearsal`): the menu it draws, hidden, with no read of its own. */
  rehearsalMenu?: MenuRead;
}

export function POSBillingScreen({ rehearsalMenu }: POSBillingScreenProps = {}) {
  const navigate = useNavigate();
  const restaurantId = useAuthStore((s) => s.restaurantId);
  const cartPosition = useSettingsStore((s) => s.cartPosition);
  // Only what the screen itself shows: the grid and the cart panel follow the cart on their own,
  // so a cart commit does not redraw the menu grid.
  const hasLines = useOrderStore((s) => s.cart.length > 0);
  const openOrderId = useOrderStore((s) => s.activeOrder?.id ?? '');
  const openTableName = useOrderStore((s) => s.activeOrder?.tableName);
  const returnTo = useOrderStore((s) => s.returnTo);
  const alertVisible = useAlertStore((s) => s.visible);
  const menu = useBillingMenu(restaurantId, rehearsalMenu);
  const { held, reload: reloadHeld } = useHeldOrders(menu.loaded);

  const [search, setSearch] = useState('');
  const [vegOnly, setVegOnly] = useState(false);
  const [displayMode, setDisplayMode] = useState<DisplayMode>(readDisplayMode);
  const [categoryPosition, setCategoryPosition] = useState(readCategoryPosition);
  const [categoryShape, setCategoryShape] = useState(readCategoryShape);
  const [variantItem, setVariantItem] = useState<MenuItem | null>(null);
  const [recallOpen, setRecallOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);

  // Opening and closing: the scheduler's pace, the category settings.
  useEffect(() => {
    openedOnThisPage = true;
    syncScheduler.setBillingActive(true);
    const onConfig = () => {
      setCategoryPosition(readCategoryPosition());
      setCategoryShape(readCategoryShape());
    };
    window.addEventListener(CATEGORY_CONFIG_EVENT, onConfig);
    return () => {
      syncScheduler.setBillingActive(false);
      window.removeEventListener(CATEGORY_CONFIG_EVENT, onConfig);
    };
  }, []);

  // One training pass, once the menu is in: its reads of past orders would otherwise wait in line
  // with the menu's.
  useEffect(() => {
    if (menu.loaded) void trainModel();
  }, [menu.loaded]);

  // Items reaching the open order from elsewhere (QR orders, other terminals).
  useEffect(() => {
    if (!openOrderId) return undefined;
    // The order may have been closed while the screen was away (Active Orders, another terminal).
    void dropClosedCart();
    const onLive = (event: Event) => void mergeLiveItems((event as CustomEvent).detail);
    LIVE_MERGE_EVENTS.forEach((name) => window.addEventListener(name, onLive));
    return () => LIVE_MERGE_EVENTS.forEach((name) => window.removeEventListener(name, onLive));
  }, [openOrderId]);

  // The open order was closed elsewhere: back to where the cashier opened it.
  useEffect(() => {
    if (!returnTo) return;
    useOrderStore.getState().returned();
    navigate(returnTo.path, { state: floorState(returnTo.tab) });
  }, [returnTo, navigate]);

  const focusSearch = useCallback(() => {
    searchRef.current?.focus();
    searchRef.current?.select();
  }, []);

  const filtered = useMemo(
    () => filterMenuItems(menu.items, { vegOnly, search, categoryId: menu.selected }),
    [menu.items, vegOnly, search, menu.selected],
  );
  const categoryNames = useMemo(() => new Map(menu.categories.map((c) => [c.id, c.name])), [menu.categories]);
  const suggestions = useMemo(() => {
    const byId = new Map(filtered.map((item) => [item.id, item]));
    return getSuggestedItems()
      .map((id) => byId.get(id))
      .filter((item): item is MenuItem => item !== undefined);
  }, [filtered]);
  const sortedCategories = useMemo(
    () => [...menu.categories].sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' })),
    [menu.categories],
  );

  const chooseItem = useCallback((item: MenuItem) => {
    if (itemVariants(item).length > 0) {
      setVariantItem(item);
      return;
    }
    useOrderStore.getState().addItem(item);
    playAddSound();
  }, []);

  const pickVariant = (variant: PriceVariant) => {
    if (!variantItem) return;
    useOrderStore.getState().addItem(variantItem, variant.name, Number(variant.price) || 0);
    setVariantItem(null);
    playAddSound();
    focusSearch();
  };

  const chooseCategory = (id: string) => {
    menu.setSelected(id);
    setSearch('');
  };

  const setMode = (mode: DisplayMode) => {
    localStorage.setItem(DISPLAY_MODE_KEY, mode);
    setDisplayMode(mode);
  };

  const actions = useMemo(
    () => ({
      onPrintKot: () => void printKot(),
      onGenerateBill: async () => {
        const route = await generateBill();
        if (route) navigate(route);
      },
      onHold: async () => {
        if (await holdCurrentOrder()) await reloadHeld();
      },
      onRecall: () => setRecallOpen(true),
      onCancel: () => {
        const { activeOrder: order, cart: lines, clearCart } = useOrderStore.getState();
        if (!order && lines.length === 0) {
          clearCart();
          navigate('/tables');
          return;
        }
        showCustomAlert(
          'Cancel Order?',
          'Are you sure you want to cancel this order? The order will be cancelled and the table will be freed immediately.',
          [
            { text: 'No', style: 'cancel' },
            {
              text: 'Yes, Cancel Order',
              style: 'destructive',
              onPress: async () => {
                if (await cancelCurrentOrder()) navigate('/tables');
              },
            },
          ],
        );
      },
      onClearCart: () => {
        showCustomAlert('Clear Cart', 'Are you sure you want to clear all items from the active cart?', [
          { text: 'Cancel', style: 'cancel' },
          { text: 'Clear Cart', style: 'destructive', onPress: () => useOrderStore.getState().clearCart() },
        ]);
      },
    }),
    [navigate, reloadHeld],
  );

  // The screen's keys work from the search box too; while a dialog is open it keeps the keys.
  const dialogOpen = variantItem !== null || recallOpen || alertVisible;
  const heldCount = held.length;
  const shortcuts = useMemo<ShortcutDefinition[]>(() => {
    if (dialogOpen) return [];
    const entry = (key: string, description: string, action: () => void, ctrlKey = false): ShortcutDefinition => ({
      key,
      ctrlKey,
      scope: 'billing',
      description,
      allowInInputs: true,
      action,
    });
    const list = [entry('F1', 'Focus search input', focusSearch), entry('f', 'Focus search input', focusSearch, true)];
    if (hasLines) {
      list.push(
        entry('F2', 'Generate Bill', actions.onGenerateBill),
        entry('p', 'Generate Bill', actions.onGenerateBill, true),
        entry('F3', 'Print KOT', actions.onPrintKot),
        entry('k', 'Print KOT', actions.onPrintKot, true),
        entry('F5', 'Hold Order', actions.onHold),
        entry('Backspace', 'Clear cart', actions.onClearCart, true),
      );
    }
    if (heldCount > 0) list.push(entry('F6', 'Recall Held Order', actions.onRecall));
    list.push(entry('Escape', 'Cancel order and go back', actions.onCancel));
    return list;
  }, [dialogOpen, hasLines, heldCount, actions, focusSearch]);
  useShortcuts(shortcuts, [shortcuts]);

  const noCategories = menu.loaded && menu.categories.length === 0;
  const tableBadge = openTableName ? `Table: ${openTableName}` : 'TAKEAWAY';

  const toolbar = (
    <div className="pos-toolbar">
      <div className="pos-search">
        <input
          ref={searchRef}
          type="search"
          placeholder="Search dishes... (F1 / Ctrl + F)"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        {search !== '' && (
          <button type="button" className="pos-search__clear" aria-label="Clear search" onClick={() => setSearch('')}>
            ✕
          </button>
        )}
      </div>
      <div className="pos-toolbar__group" role="group" aria-label="Category position">
        <button type="button" className={categoryPosition === 'horizontal' ? 'is-active' : ''} onClick={() => writeCategoryConfig(CATEGORY_POSITION_KEY, 'horizontal')}>
          ⬆️ Top
        </button>
        <button type="button" className={categoryPosition === 'vertical' ? 'is-active' : ''} onClick={() => writeCategoryConfig(CATEGORY_POSITION_KEY, 'vertical')}>
          ⬅️ Side
        </button>
      </div>
      <div className="pos-toolbar__group" role="group" aria-label="Category shape">
        <button type="button" className={categoryShape === 'pill' ? 'is-active' : ''} onClick={() => writeCategoryConfig(CATEGORY_SHAPE_KEY, 'pill')}>
          💊 Pill
        </button>
        <button type="button" className={categoryShape === 'circle' ? 'is-active' : ''} onClick={() => writeCategoryConfig(CATEGORY_SHAPE_KEY, 'circle')}>
          🟠 Circle
        </button>
      </div>
      <button type="button" className="pos-toolbar__sync" title="Fetch latest menu items from Cloud" disabled={menu.syncing} onClick={() => void menu.fetchFromCloud()}>
        {menu.syncing ? 'Syncing...' : 'Sync Menu'}
      </button>
      <button type="button" className={`pos-toolbar__veg${vegOnly ? ' is-active' : ''}`} aria-pressed={vegOnly} onClick={() => setVegOnly(!vegOnly)}>
        Veg Only
      </button>
      <div className="pos-toolbar__group" role="group" aria-label="Display mode">
        <button type="button" className={displayMode === 'GRID_IMAGE' ? 'is-active' : ''} onClick={() => setMode('GRID_IMAGE')}>
          🖼️ Images
        </button>
        <button type="button" className={displayMode === 'GRID_CARD' ? 'is-active' : ''} onClick={() => setMode('GRID_CARD')}>
          🏷️ Cards (No Image)
        </button>
        <button type="button" className={displayMode === 'LIST' ? 'is-active' : ''} onClick={() => setMode('LIST')}>
          ☰ List
        </button>
      </div>
      <span className="pos-toolbar__badge">{tableBadge}</span>
    </div>
  );

  const chooserProps = { categories: menu.categories, selected: menu.selected, search, shape: categoryShape, onSelect: chooseCategory };

  const menuSide = noCategories ? (
    <section className="pos-empty-menu">
      <h2>Menu Database Empty</h2>
      <p>
        No categories or dishes found in your local database. Synchronize your POS with Cloud Sync in Settings, or seed a
        mock database to test billing immediately.
      </p>
      {menu.menuError && (
        <div className="pos-empty-menu__error" role="alert">
          <strong>Database Error Detected</strong>
          <span>{menu.menuError}</span>
        </div>
      )}
      <div className="pos-empty-menu__actions">
        <button type="button" disabled={menu.syncing} onClick={() => void menu.fetchFromCloud()}>
          {menu.syncing ? 'Syncing...' : 'Sync Menu from Cloud'}
        </button>
        <button type="button" onClick={() => navigate('/settings')}>
          Configure in Settings
        </button>
      </div>
    </section>
  ) : (
    <section className="pos-menu">
      {categoryPosition === 'horizontal' && <CategoryTopBar {...chooserProps} />}
      <div className="pos-menu__body">
        {categoryPosition === 'vertical' && <CategorySideList {...chooserProps} categories={sortedCategories} />}
        <div className="pos-menu__items">
          <SuggestionStrip items={suggestions} onChoose={chooseItem} />
          {filtered.length === 0 ? (
            <p className="pos-menu__none">No dishes found matching search</p>
          ) : (
            <ItemGrid items={filtered} mode={displayMode} search={search} categoryNames={categoryNames} onChoose={chooseItem} />
          )}
        </div>
      </div>
    </section>
  );

  return (
    <div className={`pos-billing pos-billing--cart-${cartPosition === 'left' ? 'left' : 'right'}`}>
      <h1 className="pos-billing__title">Billing POS</h1>
      {toolbar}
      <TableOrdersNotice />
      <div className="pos-billing__main">
        {menuSide}
        {!noCategories && menu.loaded && <BillingCartPanel actions={actions} heldCount={heldCount} />}
      </div>
      <footer className="pos-keybar" aria-label="Keyboard shortcuts">
        <span><kbd>F1</kbd> Focus Search</span>
        <span><kbd>F2</kbd> Generate Bill</span>
        <span><kbd>F3</kbd> Print KOT</span>
        <span><kbd>F5</kbd> Hold</span>
        {heldCount > 0 && <span><kbd>F6</kbd> Recall ({heldCount})</span>}
        <span><kbd>Ctrl+Bksp</kbd> Clear Cart</span>
        <span><kbd>Esc</kbd> Go Back</span>
      </footer>
      <VariantPicker
        item={variantItem}
        variants={variantItem ? itemVariants(variantItem) : []}
        onPick={pickVariant}
        onClose={() => {
          setVariantItem(null);
          focusSearch();
        }}
      />
      <RecallDialog
        isOpen={recallOpen}
        orders={held}
        onClose={() => {
          setRecallOpen(false);
          focusSearch();
        }}
        onRecall={async (order) => {
          if (await recallHeldOrder(order.id)) {
            setRecallOpen(false);
            await reloadHeld();
            focusSearch();
          }
        }}
      />
    </div>
  );
}

export default POSBillingScreen;
