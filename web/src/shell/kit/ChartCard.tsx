// Frame around every report chart, with its loading and empty states.
import type { ReactNode } from 'react';
import { Database } from 'lucide-react';
import './chartCard.css';

export type ChartType = 'generic' | 'bar' | 'line' | 'pie';

export interface ChartCardProps {
  title: ReactNode;
  subtitle?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  loading?: boolean;
  chartType?: ChartType;
  hasData?: boolean;
  emptyMessage?: ReactNode;
  height?: number;
  className?: string;
}

const BAR_HEIGHTS = [30, 60, 45, 80, 55, 70, 40];

function ChartPlaceholder({ chartType }: { chartType: ChartType }) {
  switch (chartType) {
    case 'bar':
      return (
        <div className="tx-chart-ph tx-chart-ph--bar" data-placeholder="bar">
          {BAR_HEIGHTS.map((h, i) => (
            <div key={i} className="tx-chart-ph__bar" style={{ height: `${h}%` }} />
          ))}
        </div>
      );
    case 'line':
      return (
        <div className="tx-chart-ph tx-chart-ph--line" data-placeholder="line">
          {[0, 1, 2].map((i) => (
            <div key={i} className="tx-chart-ph__rule" />
          ))}
          <svg className="tx-chart-ph__curve" viewBox="0 0 100 40" preserveAspectRatio="none" aria-hidden="true">
            <path d="M0 30 C 15 10, 30 35, 45 20 S 75 5, 100 15" fill="none" />
          </svg>
        </div>
      );
    case 'pie':
      return (
        <div className="tx-chart-ph tx-chart-ph--pie" data-placeholder="pie">
          <div className="tx-chart-ph__ring" />
          <div className="tx-chart-ph__legend">
            {[0, 1, 2].map((i) => (
              <div key={i} className="tx-chart-ph__legend-bar" />
            ))}
          </div>
        </div>
      );
    default:
      return (
        <div className="tx-chart-ph tx-chart-ph--generic" data-placeholder="generic">
          <div className="tx-chart-ph__spinner" />
          <span>Loading visualization...</span>
        </div>
      );
  }
}

export function ChartCard({
  title,
  subtitle,
  actions,
  children,
  loading = false,
  chartType = 'generic',
  hasData = true,
  emptyMessage = 'No data available for this period',
  height = 280,
  className,
}: ChartCardProps) {
  let body: ReactNode;
  if (loading) body = <ChartPlaceholder chartType={chartType} />;
  else if (!hasData)
    body = (
      <div className="tx-chart-card__empty">
        <Database size={28} aria-hidden="true" />
        <span>{emptyMessage}</span>
      </div>
    );
  else body = children;

  return (
    <section className={['tx-chart-card', className].filter(Boolean).join(' ')}>
      <header className="tx-chart-card__header">
        <div>
          <h3 className="tx-chart-card__title">{title}</h3>
          {subtitle !== undefined && subtitle !== null && subtitle !== '' && (
            <p className="tx-chart-card__subtitle">{subtitle}</p>
          )}
        </div>
        {actions && <div className="tx-chart-card__actions">{actions}</div>}
      </header>
      <div className="tx-chart-card__area" style={{ height }} data-testid="chart-area">
        {body}
      </div>
    </section>
  );
}

export default ChartCard;
