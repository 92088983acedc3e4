// The chart palette, for figures built outside a chart (legends, report tables) as well as inside.
export const CHART_COLORS = {
  primary: '#C96B42',
  primaryLight: '#E1936D',
  primaryDark: '#A05230',
  green: '#22c55e',
  red: '#f43f5e',
  amber: '#f59e0b',
  blue: '#3b82f6',
  purple: '#8b5cf6',
  teal: '#14b8a6',
  pink: '#ec4899',
  palette: ['#C96B42', '#22c55e', '#3b82f6', '#f59e0b', '#8b5cf6', '#ec4899', '#14b8a6', '#f43f5e'],
} as const;
