// Colours, text style and tooltip shared by every Recharts chart of the interface.
import type { ReactNode } from 'react';
import { formatFigure } from './figureFormat';
import './chartTheme.css';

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

/** The colour variables follow the theme (see theme.css). */
export const CHART_STYLE = {
  fontFamily: "'DM Mono', monospace",
  fontSize: 11,
  axisColor: 'var(--chart-axis-color)',
  gridColor: 'var(--chart-grid-color)',
  tooltipBg: 'var(--chart-tooltip-bg)',
  tooltipBorder: 'var(--chart-tooltip-border)',
  tooltipRadius: 12,
} as const;

export interface ChartTooltipEntry {
  name?: ReactNode;
  value?: unknown;
  color?: string;
  fill?: string;
  dataKey?: unknown;
}

export interface ChartTooltipProps {
  active?: boolean;
  payload?: readonly ChartTooltipEntry[];
  label?: ReactNode;
  valuePrefix?: string;
  valueSuffix?: string;
}

/** Pass as `<Tooltip content={<ChartTooltip />} />`; Recharts fills in active, payload and label. */
export function ChartTooltip({ active, payload, label, valuePrefix = '₹', valueSuffix = '' }: ChartTooltipProps) {
  if (!active || !payload || payload.length === 0) return null;
  const hasLabel = label !== undefined && label !== null && label !== '';
  return (
    <div className="tx-chart-tooltip" role="tooltip">
      {hasLabel && <div className="tx-chart-tooltip__label">{label}</div>}
      {payload.map((entry, index) => (
        <div className="tx-chart-tooltip__row" key={`${String(entry.dataKey ?? entry.name ?? '')}-${index}`}>
          <span className="tx-chart-tooltip__dot" style={{ background: entry.color ?? entry.fill }} />
          <span className="tx-chart-tooltip__name">{entry.name}:</span>
          <span className="tx-chart-tooltip__value">
            {valuePrefix}
            {formatFigure(entry.value)}
            {valueSuffix}
          </span>
        </div>
      ))}
    </div>
  );
}
