// The two colour palettes; theme.css carries the same values as CSS variables for the style sheets.

export interface ThemePalette {
  bgPrimary: string;
  bgCard: string;
  bgElevated: string;
  bgHighlight: string;
  accentAmber: string;
  accentAmberDark: string;
  accentAmberLight: string;
  accentGreen: string;
  accentGreenDark: string;
  accentGreenLight: string;
  accentRed: string;
  accentRedDark: string;
  accentRedLight: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  textInverse: string;
  border: string;
  borderLight: string;
  divider: string;
  statusEmpty: string;
  statusOccupied: string;
  statusBillRequested: string;
  statusError: string;
  overlay: string;
  overlayLight: string;
  white: string;
  black: string;
  transparent: string;
}

export const lightTheme: ThemePalette = {
  bgPrimary: '#FAFAF8',
  bgCard: '#FFFFFF',
  bgElevated: '#F5F0EA',
  bgHighlight: '#EDE6DC',
  accentAmber: '#C96B42',
  accentAmberDark: '#A05230',
  accentAmberLight: '#E1936D',
  accentGreen: '#22c55e',
  accentGreenDark: '#15803d',
  accentGreenLight: '#4ade80',
  accentRed: '#f43f5e',
  accentRedDark: '#be123c',
  accentRedLight: '#fb7185',
  textPrimary: '#1A1714',
  textSecondary: '#5C554E',
  textMuted: '#9C9288',
  textInverse: '#FFFFFF',
  border: '#E3D9C9',
  borderLight: '#F0EADF',
  divider: '#E3D9C9',
  statusEmpty: '#22c55e',
  statusOccupied: '#f43f5e',
  statusBillRequested: '#f59e0b',
  statusError: '#f43f5e',
  overlay: 'rgba(26, 23, 20, 0.4)',
  overlayLight: 'rgba(26, 23, 20, 0.1)',
  white: '#FFFFFF',
  black: '#1A1714',
  transparent: 'transparent',
};

export const darkTheme: ThemePalette = {
  bgPrimary: '#0e0e10',
  bgCard: '#131315',
  bgElevated: '#1a1a1e',
  bgHighlight: '#24242b',
  accentAmber: '#FF6B35',
  accentAmberDark: '#C96B42',
  accentAmberLight: '#ff8f5a',
  accentGreen: '#22c55e',
  accentGreenDark: '#15803d',
  accentGreenLight: '#4ade80',
  accentRed: '#f43f5e',
  accentRedDark: '#be123c',
  accentRedLight: '#fb7185',
  textPrimary: '#e8e8ec',
  textSecondary: '#7a7a88',
  textMuted: '#55555f',
  textInverse: '#0e0e10',
  border: 'rgba(255, 255, 255, 0.06)',
  borderLight: 'rgba(255, 255, 255, 0.04)',
  divider: 'rgba(255, 255, 255, 0.06)',
  statusEmpty: '#22c55e',
  statusOccupied: '#f43f5e',
  statusBillRequested: '#fbbf24',
  statusError: '#f43f5e',
  overlay: 'rgba(0, 0, 0, 0.7)',
  overlayLight: 'rgba(0, 0, 0, 0.4)',
  white: '#FFFFFF',
  black: '#000000',
  transparent: 'transparent',
};
