// Figure tile of the dashboard and reports: counts up to its value, with trend and sparkline.
import { memo, useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { Area, AreaChart } from 'recharts';
import { ArrowDownRight, ArrowUpRight, Minus } from 'lucide-react';
import { formatFigure } from './figureFormat';
import { useReducedMotion } from './reducedMotion';
import './statCard.css';

export interface StatCardProps {
  title: ReactNode;
  value: number | string;
  prefix?: ReactNode;
  suffix?: ReactNode;
  trend?: number;
  trendLabel?: ReactNode;
  icon?: ReactNode;
  color?: string;
  sparklineData?: ReadonlyArray<number | { value?: number }>;
  loading?: boolean;
}

const COUNT_STEP_MS = 16;
/** 0.6 s at one step per 16 ms. */
const COUNT_STEPS = 37.5;

/**
 * The value shown: a text at once, 0 at once, any other number counted from 0 to it (at once too
 * while the user asks for less motion).
 */
function useCountUp(value: number | string, loading: boolean): number | string {
  const [shown, setShown] = useState<number | string>(loading ? '...' : value);
  const reducedMotion = useReducedMotion();

  useEffect(() => {
    if (loading) return;
    if (typeof value !== 'number' || value === 0 || reducedMotion) {
      setShown(value);
      return;
    }
    const increment = value / COUNT_STEPS;
    let current = 0;
    const timer = window.setInterval(() => {
      current += increment;
      const reached = increment > 0 ? current >= value : current <= value;
      if (reached || !Number.isFinite(current)) {
        window.clearInterval(timer);
        setShown(value);
      } else {
        setShown(current);
      }
    }, COUNT_STEP_MS);
    return () => window.clearInterval(timer);
  }, [value, loading, reducedMotion]);

  return shown;
}

function Trend({ trend, trendLabel }: { trend?: number; trendLabel: ReactNode }) {
  if (trend === undefined || trend === null) return <span className="tx-stat__trend-none">Active period</span>;
  let mark: ReactNode;
  if (trend > 0) {
    mark = (
      <span className="tx-stat__trend tx-stat__trend--up">
        <ArrowUpRight size={12} aria-hidden="true" />
        {trend}%
      </span>
    );
  } else if (trend < 0) {
    mark = (
      <span className="tx-stat__trend tx-stat__trend--down">
        <ArrowDownRight size={12} aria-hidden="true" />
        {Math.abs(trend)}%
      </span>
    );
  } else {
    mark = (
      <span className="tx-stat__trend tx-stat__trend--flat">
        <Minus size={12} aria-hidden="true" />
        0%
      </span>
    );
  }
  return (
    <span className="tx-stat__trend-row">
      {mark}
      <span className="tx-stat__trend-label">{trendLabel}</span>
    </span>
  );
}

/** Memoised: the count-up re-renders its card every 16 ms, and a chart redrawn with it starves the page. */
const Sparkline = memo(function Sparkline({ data, color }: { data: ReadonlyArray<number | { value?: number }>; color: string }) {
  const points = data.map((point) => ({ value: typeof point === 'number' ? point : (point?.value ?? 0) }));
  const gradientId = `sparklineGrad-${color.replace('#', '')}`;
  return (
    <AreaChart width={64} height={20} data={points} margin={{ top: 0, right: 0, bottom: 0, left: 0 }}>
      <defs>
        <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
          <stop offset="5%" stopColor={color} stopOpacity={0.3} />
          <stop offset="95%" stopColor={color} stopOpacity={0} />
        </linearGradient>
      </defs>
      <Area
        type="monotone"
        dataKey="value"
        stroke={color}
        strokeWidth={1.5}
        fill={`url(#${gradientId})`}
        dot={false}
        activeDot={false}
        isAnimationActive={false}
      />
    </AreaChart>
  );
});

function StatCardBase({
  title,
  value,
  prefix = '',
  suffix = '',
  trend,
  trendLabel = 'vs last period',
  icon,
  color = '#C96B42',
  sparklineData,
  loading = false,
}: StatCardProps) {
  const shown = useCountUp(value, loading);

  if (loading) {
    return (
      <div className="tx-stat tx-stat--loading" aria-busy="true">
        <div className="tx-stat__bar tx-stat__bar--short" />
        <div className="tx-stat__bar tx-stat__bar--wide" />
        <div className="tx-stat__bar tx-stat__bar--mid" />
      </div>
    );
  }

  return (
    <div className="tx-stat" style={{ '--stat-colour': color } as CSSProperties}>
      <div className="tx-stat__head">
        <span className="tx-stat__title">{title}</span>
        {icon && <span className="tx-stat__icon">{icon}</span>}
      </div>
      <div className="tx-stat__figure">
        {prefix !== '' && <span className="tx-stat__affix">{prefix}</span>}
        <span className="tx-stat__value" data-testid="stat-value">
          {formatFigure(shown)}
        </span>
        {suffix !== '' && <span className="tx-stat__affix">{suffix}</span>}
      </div>
      <div className="tx-stat__footer">
        <Trend trend={trend} trendLabel={trendLabel} />
        {sparklineData && sparklineData.length > 0 && <Sparkline data={sparklineData} color={color} />}
      </div>
    </div>
  );
}

export const StatCard = memo(StatCardBase);
export default StatCard;
