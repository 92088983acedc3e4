// Interface-only settings kept in web storage (not per restaurant, not mirrored to the core).
import { create } from 'zustand';
import { settingsStorage } from './webStorage';

export const CART_POSITION_KEY = 'settings.cartPosition';
export const CART_POSITION_EVENT = 'cart-position-changed';

export interface SettingsState {
  cartPosition: string;
  setCartPosition: (position: string) => void;
}

export const useSettingsStore = create<SettingsState>((set) => ({
  cartPosition: settingsStorage.getString(CART_POSITION_KEY) ?? 'right',
  setCartPosition: (position) => {
    // Store first: a full or denied storage must fail before the screen changes.
    settingsStorage.set(CART_POSITION_KEY, position);
    set({ cartPosition: position });
    window.dispatchEvent(new CustomEvent(CART_POSITION_EVENT, { detail: position }));
  },
}));
