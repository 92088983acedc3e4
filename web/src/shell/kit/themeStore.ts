// Light/dark theme switch. Every dark style follows the `dark` class on the root element.
import { create } from 'zustand';
import { darkTheme, lightTheme, type ThemePalette } from './themePalettes';
import { themeStorage } from './webStorage';
import './theme.css';

export const DARK_MODE_KEY = 'theme.darkMode';

export interface ThemeState {
  isDarkMode: boolean;
  theme: ThemePalette;
  toggleTheme: () => void;
  loadTheme: () => void;
}

function applyDarkClass(isDarkMode: boolean): void {
  document.documentElement.classList.toggle('dark', isDarkMode);
}

export const useThemeStore = create<ThemeState>((set, get) => ({
  isDarkMode: true,
  theme: darkTheme,
  loadTheme: () => {
    const isDarkMode = themeStorage.getBoolean(DARK_MODE_KEY) ?? true;
    applyDarkClass(isDarkMode);
    set({ isDarkMode, theme: isDarkMode ? darkTheme : lightTheme });
  },
  toggleTheme: () => {
    const isDarkMode = !get().isDarkMode;
    themeStorage.set(DARK_MODE_KEY, isDarkMode);
    applyDarkClass(isDarkMode);
    set({ isDarkMode, theme: isDarkMode ? darkTheme : lightTheme });
  },
}));
