// The menu layout's tabs and the showcase's one-category grid of available dishes.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MenuLayout } from './MenuLayout';
import { MenuShowcaseScreen } from './MenuShowcaseScreen';
import { menuService, type MenuItem } from './menuService';

afterEach(() => vi.restoreAllMocks());

const dish = (id: string, name: string, extra: Partial<MenuItem> = {}): MenuItem => ({
  id, categoryId: 'c1', name, price: 120, isVeg: true, isAvailable: true, priceVariants: [], ...extra,
});

function renderAt(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/menu" element={<MenuLayout />}>
          <Route path="editor" element={<p>editor body</p>} />
          <Route path="showcase" element={<MenuShowcaseScreen />} />
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

describe('menu showcase', () => {
  it('marks the tab of the path, shows the first category’s available dishes and switches category', async () => {
    vi.spyOn(menuService, 'getCategories').mockResolvedValue([{ id: 'c1', name: 'Breads', sortOrder: 1 }, { id: 'c2', name: 'Curries', sortOrder: 2 }]);
    const available = vi.spyOn(menuService, 'getAvailableItems').mockImplementation(async (id) =>
      id === 'c1' ? [dish('m1', 'Naan'), dish('m2', 'Chicken Roll', { isVeg: false, price: 99.5 })] : [],
    );
    renderAt('/menu/showcase');
    expect(screen.getByText('Menu Catalog Manager')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Kiosk Showcase' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: 'Menu Editor' }).getAttribute('aria-current')).toBeNull();
    expect(screen.getByText('Loading showcase grid...')).toBeTruthy();
    await waitFor(() => expect(screen.getAllByTestId('showcase-item')).toHaveLength(2));
    expect(available).toHaveBeenCalledWith('c1');
    expect(screen.getByText('Non-Vegetarian')).toBeTruthy();
    expect(screen.getByText('₹99.50')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Curries' })));
    await waitFor(() => expect(screen.getByText('No active menu items available in this category.')).toBeTruthy());
  });

  it('without categories shows no buttons and the empty text', async () => {
    vi.spyOn(menuService, 'getCategories').mockResolvedValue([]);
    renderAt('/menu/showcase');
    await waitFor(() => expect(screen.getByText('No active menu items available in this category.')).toBeTruthy());
    expect(screen.queryAllByRole('button')).toEqual([]);
  });
});
