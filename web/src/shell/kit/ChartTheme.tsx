// Colours, text style and tooltip shared by every Recharts chart of the interface.
import type { ReactNode } from 'react';
import { CHART_COLORS } from './chartColors';
import { formatFigure } from './figureFormat';
import './chartTheme.css';

export { CHART_COLORS };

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
