// The billing screen's menu side: the category chooser, the suggestion strip and the item cards.
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode, type RefObject } from 'react';
import type { MenuCategory, MenuItem } from '../../menu/menuRecords';
import {
  ALL_CATEGORIES,
  cartCounts,
  categoryIcon,
  highlightParts,
  itemPicture,
  priceLabel,
  suggestionPriceLabel,
  type CategoryShape,
  type DisplayMode,
} from './billingMenu';
import { useOrderStore } from './cartStore';

const FALLBACK_SCROLL_PX = 800;

// A card is few nodes, since a menu draws hundreds of them: the emoji of a dish without a picture
// is drawn by the stylesheet (`pos-card--emoji`), the name is the title's own text beside its veg
// mark, and the title and price sit in the card itself.
function vegMark(isVeg: boolean) {
  return <span className={`pos-veg-mark ${isVeg ? 'pos-veg-mark--veg' : 'pos-veg-mark--nonveg'}`} aria-label={isVeg ? 'Veg' : 'Non-veg'} />;
}

/** The name, its matches marked; without a match it is plain text, one node less a card. */
function highlighted(text: string, term: string): ReactNode {
  const parts = highlightParts(text, term);
  if (parts.length === 1 && !parts[0].match) return parts[0].text;
  return (
    <span className="pos-card__name">
      {parts.map((part, index) => (part.match ? <mark key={index}>{part.text}</mark> : <span key={index}>{part.text}</span>))}
    </span>
  );
}

function Picture({ item }: { item: MenuItem }) {
  const picture = itemPicture(item);
  if (picture) return <img src={picture} alt="" loading="lazy" decoding="async" />;
  return <span className="pos-card__emoji">{item.isVeg ? '🥬' : '🍗'}</span>;
}

interface CategoryChooserProps {
  categories: MenuCategory[];
  selected: string;
  search: string;
  shape: CategoryShape;
  onSelect: (id: string) => void;
}

/** The top bar: "All Items" first, scroll buttons, the wheel scrolls sideways, a mouse drag scrolls. */
export function CategoryTopBar({ categories, selected, search, shape, onSelect }: CategoryChooserProps) {
  const barRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; left: number; moved: boolean } | null>(null);

  const scrollBy = (direction: number) => {
    const bar = barRef.current;
    if (!bar) return;
    const width = bar.clientWidth > 0 ? bar.clientWidth * 0.95 : FALLBACK_SCROLL_PX;
    bar.scrollBy({ left: direction * width, behavior: 'smooth' });
  };
  const onMouseDown = (event: ReactMouseEvent) => {
    if (barRef.current) drag.current = { x: event.clientX, left: barRef.current.scrollLeft, moved: false };
  };
  const onMouseMove = (event: ReactMouseEvent) => {
    const bar = barRef.current;
    if (!drag.current || !bar) return;
    const delta = event.clientX - drag.current.x;
    if (Math.abs(delta) > 3) drag.current.moved = true;
    bar.scrollLeft = drag.current.left - delta * 4;
  };
  const entries = [{ id: ALL_CATEGORIES, name: 'All Items' }, ...categories];
  return (
    <div className="pos-categories pos-categories--top">
      <button type="button" className="pos-categories__scroll" aria-label="Scroll Left" title="Scroll Left" onClick={() => scrollBy(-1)}>
        ‹
      </button>
      <div
        ref={barRef}
        className="pos-categories__bar"
        onWheel={(event) => {
          if (barRef.current) barRef.current.scrollLeft += event.deltaY * 6;
        }}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={() => (drag.current = null)}
        onMouseLeave={() => (drag.current = null)}
      >
        {entries.map((category) => (
          <button
            key={category.id}
            type="button"
            className={`pos-category pos-category--${shape}${selected === category.id && search === '' ? ' is-active' : ''}`}
            onClick={() => onSelect(category.id)}
          >
            {shape === 'circle' && (
              <span className="pos-category__icon">{category.id === ALL_CATEGORIES ? '🍽️' : categoryIcon(category.name)}</span>
            )}
            <span className="pos-category__name">{category.name}</span>
          </button>
        ))}
      </div>
      <button type="button" className="pos-categories__scroll" aria-label="Scroll Right" title="Scroll Right" onClick={() => scrollBy(1)}>
        ›
      </button>
    </div>
  );
}

/** The side list: categories by name, no "All Items". */
export function CategorySideList({ categories, selected, search, shape, onSelect }: CategoryChooserProps) {
  return (
    <nav className="pos-categories pos-categories--side" aria-label="Categories">
      <h3>Categories</h3>
      {categories.map((category) => (
        <button
          key={category.id}
          type="button"
          className={`pos-category-row${selected === category.id && search === '' ? ' is-active' : ''}`}
          onClick={() => onSelect(category.id)}
        >
          {shape === 'circle' && <span className="pos-category__icon">{categoryIcon(category.name)}</span>}
          <span>{category.name}</span>
        </button>
      ))}
    </nav>
  );
}

interface ItemCardProps {
  item: MenuItem;
  mode: DisplayMode;
  /** Drawn in full from the start (see `drawnAtOpening`), not left to content-visibility. */
  eager: boolean;
  search: string;
  categoryName: string | undefined;
  count: number;
  onChoose: (item: MenuItem) => void;
}

/** One dish; its count in the cart comes from the grid, so a cart commit redraws only the cards whose count changed. */
const ItemCard = memo(function ItemCard({ item, mode, eager, search, categoryName, count, onChoose }: ItemCardProps) {
  const searching = search.trim() !== '';
  const picture = mode === 'GRID_CARD' ? undefined : itemPicture(item);
  const emoji = mode !== 'GRID_CARD' && picture === undefined;
  return (
    <button
      type="button"
      className={`pos-card pos-card--${mode}${eager ? ' pos-card--eager' : ''}${emoji ? (item.isVeg ? ' pos-card--emoji pos-card--veg' : ' pos-card--emoji pos-card--nonveg') : ''}`}
      data-item-id={item.id}
      onClick={() => onChoose(item)}
    >
      {picture !== undefined && (
        <span className="pos-card__picture">
          <img src={picture} alt="" loading="lazy" decoding="async" />
        </span>
      )}
      <span className="pos-card__title">
        {vegMark(item.isVeg)}
        {highlighted(item.name, search.trim())}
      </span>
      {searching && categoryName !== undefined && <span className="pos-card__category">{categoryName}</span>}
      <span className="pos-card__price">{priceLabel(item, mode === 'LIST' ? ' - ' : '-')}</span>
      {count > 0 && (
        <span className="pos-card__count" aria-label={`${count} in cart`}>
          {count}
        </span>
      )}
    </button>
  );
});

interface ItemGridProps {
  items: MenuItem[];
  mode: DisplayMode;
  search: string;
  categoryNames: Map<string, string>;
  onChoose: (item: MenuItem) => void;
}

/*
 * Cards far below the view are left to `content-visibility: auto`, so a menu of hundreds opens at
 * once. The browser lays such a grid out with every card skipped, then finds the cards in and near
 * the view and lays the whole grid out again with those drawn. The cards it draws are drawn in full
 * from the start instead, so an opening lays the grid out once: their count is taken when the
 * browser is idle after each opening, and before the first one from the rehearsal's grid
 * (`cardsNearView`); without either no card is drawn ahead.
 */
let drawnAtOpening = 0;

/** How far below the view the browser still draws such cards, in heights of the view. */
const DRAWN_BELOW_VIEW = 1.5;

/**
 * How many cards, from the first, the browser draws: those starting above the view's bottom plus
 * the distance it draws below. Counted from where they lie rather than from what is drawn, since
 * cards drawn ahead are drawn wherever they lie: a count that went too far comes back at the next.
 */
function countCardsNearView(grid: HTMLElement): number {
  const limit = window.innerHeight * (1 + DRAWN_BELOW_VIEW);
  let drawn = 0;
  for (const card of grid.children) {
    if (card.getBoundingClientRect().top >= limit) break;
    drawn += 1;
  }
  return drawn;
}

/**
 * For the rehearsal's grid, laid out off the page before any opening (at the top of the view, at
 * most as wide as the screen opens): takes the cards it would draw as the first opening's, and
 * marks them drawn in full in this grid, so its next layout lays them out as the opening will.
 * Answers the count; none once an opening has counted, or for a grid with no layout.
 */
export function cardsNearView(grid: HTMLElement): number {
  if (drawnAtOpening > 0 || grid.getBoundingClientRect().height === 0) return 0;
  drawnAtOpening = countCardsNearView(grid);
  [...grid.children].slice(0, drawnAtOpening).forEach((card) => card.classList.add('pos-card--eager'));
  return drawnAtOpening;
}

function useDrawnAtOpening(gridRef: RefObject<HTMLDivElement | null>): number {
  const [eager] = useState(() => drawnAtOpening);
  useEffect(() => {
    if (typeof requestIdleCallback !== 'function') return undefined;
    const idle = requestIdleCallback(() => {
      if (gridRef.current) drawnAtOpening = countCardsNearView(gridRef.current);
    });
    return () => cancelIdleCallback(idle);
  }, [gridRef]);
  return eager;
}

/**
 * The dish cards. The grid alone follows the cart and hands each card its count: one store
 * subscription for the whole menu rather than one per card, and the counts are worked out once
 * per cart, not again while the cashier types.
 */
export const ItemGrid = memo(function ItemGrid({ items, mode, search, categoryNames, onChoose }: ItemGridProps) {
  const cart = useOrderStore((state) => state.cart);
  const counts = useMemo(() => cartCounts(cart), [cart]);
  const gridRef = useRef<HTMLDivElement>(null);
  const eager = useDrawnAtOpening(gridRef);
  return (
    <div ref={gridRef} className={`pos-grid pos-grid--${mode}`}>
      {items.map((item, index) => (
        <ItemCard
          key={item.id}
          item={item}
          mode={mode}
          eager={index < eager}
          search={search}
          categoryName={categoryNames.get(item.categoryId)}
          count={counts.get(item.id) ?? 0}
          onChoose={onChoose}
        />
      ))}
    </div>
  );
});

export function SuggestionStrip({ items, onChoose }: { items: MenuItem[]; onChoose: (item: MenuItem) => void }) {
  if (items.length === 0) return null;
  return (
    <section className="pos-suggestions" aria-label="Suggestions">
      <h4>Suggested Right Now (AI Recommendation)</h4>
      <div className="pos-suggestions__row">
        {items.map((item) => (
          <button key={item.id} type="button" className="pos-suggestion" onClick={() => onChoose(item)}>
            <span className="pos-suggestion__picture">
              <Picture item={item} />
            </span>
            <span className="pos-suggestion__name">{item.name}</span>
            <span className="pos-suggestion__price">{suggestionPriceLabel(item)}</span>
          </button>
        ))}
      </div>
    </section>
  );
}
