// The guest-facing preview: the dishes currently offered, one category at a time. Read-only.
import { useEffect, useState } from 'react';
import { menuService, type MenuCategory, type MenuItem } from './menuService';
import './menu.css';

export function MenuShowcaseScreen() {
  const [categories, setCategories] = useState<MenuCategory[]>([]);
  const [selectedId, setSelectedId] = useState('');
  const [items, setItems] = useState<MenuItem[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    const timer = window.setTimeout(async () => {
      setLoading(true);
      try {
        const list = await menuService.getCategories();
        if (!live) return;
        setCategories(list);
        if (list.length > 0) {
          setSelectedId(list[0].id);
          const shown = await menuService.getAvailableItems(list[0].id);
          if (live) setItems(shown);
        }
      } catch (error) {
        console.error('Failed to load menu data in showcase', error);
      } finally {
        if (live) setLoading(false);
      }
    }, 0);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, []);

  const choose = async (categoryId: string) => {
    setSelectedId(categoryId);
    setLoading(true);
    try {
      setItems(await menuService.getAvailableItems(categoryId));
    } catch (error) {
      console.error('Failed to load menu data in showcase', error);
    } finally {
      setLoading(false);
    }
  };

  return (
    <section className="tx-showcase">
      <div className="tx-showcase__categories">
        {categories.map((category) => (
          <button
            key={category.id}
            type="button"
            className={`tx-showcase__category${category.id === selectedId ? ' tx-showcase__category--active' : ''}`}
            aria-pressed={category.id === selectedId}
            onClick={() => void choose(category.id)}
          >
            {category.name}
          </button>
        ))}
      </div>
      {loading ? (
        <p className="tx-menu__empty">Loading showcase grid...</p>
      ) : items.length === 0 ? (
        <p className="tx-menu__empty">No active menu items available in this category.</p>
      ) : (
        <div className="tx-showcase__grid">
          {items.map((item) => (
            <article key={item.id} className="tx-showcase__card" data-testid="showcase-item">
              <div className="tx-showcase__picture">
                {item.imageUrl ? <img src={item.imageUrl} alt="" /> : <span aria-hidden="true">{item.isVeg ? '🌿' : '🍗'}</span>}
              </div>
              <div className="tx-showcase__info">
                <span className={`tx-menu__veg-mark${item.isVeg ? '' : ' tx-menu__veg-mark--non'}`} aria-hidden="true" />
                <h3 className="tx-showcase__name">{item.name}</h3>
                <span className="tx-showcase__type">{item.isVeg ? 'Vegetarian' : 'Non-Vegetarian'}</span>
                <span className="tx-showcase__price">₹{item.price.toFixed(2)}</span>
                <span className="tx-showcase__badge"> Available</span>
              </div>
            </article>
          ))}
        </div>
      )}
    </section>
  );
}

export default MenuShowcaseScreen;
