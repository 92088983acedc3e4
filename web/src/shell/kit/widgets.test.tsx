import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Badge } from './Badge';
import { ChartCard } from './ChartCard';
import { CHART_COLORS, CHART_STYLE, ChartTooltip } from './ChartTheme';
import { StatCard } from './StatCard';

afterEach(() => vi.useRealTimers());

const shownValue = () => screen.getByTestId('stat-value').textContent;

describe('StatCard', () => {
  it('counts 250000 up from 0 in about 38 steps and ends on 2,50,000', () => {
    vi.useFakeTimers();
    render(<StatCard title="Revenue" value={250000} prefix="₹" />);
    act(() => vi.advanceTimersByTime(16));
    expect(shownValue()).toBe('6666.67');
    act(() => vi.advanceTimersByTime(16 * 36));
    expect(shownValue()).not.toBe('2,50,000');
    act(() => vi.advanceTimersByTime(16));
    expect(shownValue()).toBe('2,50,000');
    expect(screen.getByText('₹')).toBeTruthy();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts down to a negative value', () => {
    vi.useFakeTimers();
    render(<StatCard title="Net" value={-1200} />);
    act(() => vi.advanceTimersByTime(16 * 38));
    expect(shownValue()).toBe('-1,200');
  });

  it.each([
    [99.5, '99.50'],
    [0, '0'],
    ['N/A', 'N/A'],
  ])('%j ends as %s', (value, text) => {
    vi.useFakeTimers();
    render(<StatCard title="x" value={value} />);
    act(() => vi.advanceTimersByTime(16 * 40));
    expect(shownValue()).toBe(text);
  });

  it('shows a text and zero at once', () => {
    const { rerender } = render(<StatCard title="x" value="Closed" />);
    expect(shownValue()).toBe('Closed');
    rerender(<StatCard title="x" value={0} />);
    expect(shownValue()).toBe('0');
  });

  it('restarts from 0 on a new value, and counts when loading ends', () => {
    vi.useFakeTimers();
    const { rerender } = render(<StatCard title="Orders" value={100} loading />);
    expect(screen.queryByTestId('stat-value')).toBeNull();
    expect(document.querySelector('.tx-stat--loading')).not.toBeNull();
    rerender(<StatCard title="Orders" value={100} />);
    expect(shownValue()).toBe('...');
    act(() => vi.advanceTimersByTime(16 * 38));
    expect(shownValue()).toBe('100');
    rerender(<StatCard title="Orders" value={75} />);
    act(() => vi.advanceTimersByTime(16));
    expect(shownValue()).toBe('2');
    act(() => vi.advanceTimersByTime(16 * 40));
    expect(shownValue()).toBe('75');
  });

  it('shows the value at once while the user asks for less motion, and counts again once they stop', () => {
    vi.useFakeTimers();
    const listeners = new Set<() => void>();
    const query = {
      matches: true,
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    };
    vi.stubGlobal('matchMedia', (text: string) => (text === '(prefers-reduced-motion: reduce)' ? query : { matches: false }));
    try {
      const { rerender } = render(<StatCard title="Orders" value={100} loading />);
      rerender(<StatCard title="Orders" value={100} />);
      expect(shownValue()).toBe('100');
      rerender(<StatCard title="Orders" value={-75} />);
      expect(shownValue()).toBe('-75');
      expect(vi.getTimerCount()).toBe(0);

      query.matches = false;
      act(() => listeners.forEach((listener) => listener()));
      rerender(<StatCard title="Orders" value={75} />);
      act(() => vi.advanceTimersByTime(16));
      expect(shownValue()).toBe('2');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [undefined, 'Active period', null],
    [12.5, '12.5%', 'tx-stat__trend--up'],
    [-4.2, '4.2%', 'tx-stat__trend--down'],
    [0, '0%', 'tx-stat__trend--flat'],
  ])('trend %j', (trend, text, className) => {
    const { container } = render(<StatCard title="x" value="v" trend={trend} trendLabel="vs yesterday" />);
    expect(screen.getByText(text)).toBeTruthy();
    if (className) {
      expect(container.querySelector(`.${className}`)?.textContent).toBe(text);
      expect(screen.getByText('vs yesterday')).toBeTruthy();
      expect(container.querySelector(`.${className} svg`)).not.toBeNull();
    } else {
      expect(screen.queryByText('vs yesterday')).toBeNull();
    }
  });

  it('draws a sparkline with the colour gradient only when there are points', () => {
    const { container, rerender } = render(
      <StatCard title="x" value="v" color="#3b82f6" sparklineData={[1, { value: 4 }, {}, 2]} />,
    );
    expect(container.querySelector('linearGradient#sparklineGrad-3b82f6')).not.toBeNull();
    rerender(<StatCard title="x" value="v" sparklineData={[]} />);
    expect(container.querySelector('linearGradient')).toBeNull();
  });
});

describe('ChartTooltip', () => {
  it('shows nothing unless active with entries', () => {
    const { container, rerender } = render(<ChartTooltip active={false} payload={[{ name: 'a', value: 1 }]} />);
    expect(container.innerHTML).toBe('');
    rerender(<ChartTooltip active payload={[]} />);
    expect(container.innerHTML).toBe('');
  });

  it('formats values with the rupee prefix the Indian way', () => {
    render(
      <ChartTooltip
        active
        label="Mon"
        payload={[
          { name: 'Sales', value: 1500, color: '#C96B42' },
          { name: 'Tax', value: 12.345, fill: '#22c55e' },
          { name: 'Big', value: 250000 },
          { name: 'Note', value: 'n/a' },
        ]}
      />,
    );
    expect(screen.getByText('Mon')).toBeTruthy();
    const values = [...document.querySelectorAll('.tx-chart-tooltip__value')].map((el) => el.textContent);
    expect(values).toEqual(['₹1,500', '₹12.35', '₹2,50,000', '₹n/a']);
    expect(screen.getByText('Sales:')).toBeTruthy();
    const dots = [...document.querySelectorAll<HTMLElement>('.tx-chart-tooltip__dot')].map((d) => d.style.background);
    expect(dots.slice(0, 2)).toEqual(['rgb(201, 107, 66)', 'rgb(34, 197, 94)']);
  });

  it('takes a custom prefix and suffix, and omits an absent label', () => {
    const { container } = render(<ChartTooltip active valuePrefix="" valueSuffix="%" payload={[{ name: 'Share', value: 40 }]} />);
    expect(container.querySelector('.tx-chart-tooltip__value')?.textContent).toBe('40%');
    expect(container.querySelector('.tx-chart-tooltip__label')).toBeNull();
  });

  it('constants', () => {
    expect(CHART_COLORS.palette).toEqual(['#C96B42', '#22c55e', '#3b82f6', '#f59e0b', '#8b5cf6', '#ec4899', '#14b8a6', '#f43f5e']);
    expect(CHART_STYLE).toMatchObject({ fontSize: 11, tooltipRadius: 12, axisColor: 'var(--chart-axis-color)' });
  });
});

describe('Badge', () => {
  it.each([
    ['default', false, false, 'tx-badge__dot--default', false],
    ['success', false, true, 'tx-badge__dot--success', true],
    ['glow-danger', false, false, 'tx-badge__dot--glow-danger', true],
    ['gradient', false, false, 'tx-badge__dot--gradient', true],
    ['mystery', false, false, 'tx-badge__dot--default', false],
  ])('%s (pill %s, pulse %s)', (variant, pill, pulse, dotClass, ring) => {
    const { container } = render(
      <Badge variant={variant} pill={pill} pulse={pulse}>
        Live
      </Badge>,
    );
    const dot = screen.getByTestId('badge-dot');
    expect(dot.classList.contains(dotClass)).toBe(true);
    expect(dot.classList.contains('tx-badge__dot--ring')).toBe(ring);
    const badge = container.firstElementChild as HTMLElement;
    expect(badge.classList.contains(`tx-badge--${variant}`)).toBe(variant !== 'mystery');
  });

  it('a pill shows no dot, even for a glow variant', () => {
    render(
      <Badge variant="glow-success" pill size="sm">
        Paid
      </Badge>,
    );
    expect(screen.queryByTestId('badge-dot')).toBeNull();
    expect(screen.getByText('Paid').className).toContain('tx-badge--sm');
  });
});

describe('ChartCard', () => {
  it('shows the chart at the given height', () => {
    render(
      <ChartCard title="Sales" subtitle="Today" actions={<button>Range</button>} height={320}>
        <div>chart</div>
      </ChartCard>,
    );
    expect(screen.getByText('chart')).toBeTruthy();
    expect(screen.getByText('Today')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Range' })).toBeTruthy();
    expect(screen.getByTestId('chart-area').style.height).toBe('320px');
  });

  it.each([
    ['bar', 7],
    ['line', 3],
    ['pie', 1],
  ] as const)('loading placeholder for %s', (chartType, parts) => {
    const { container } = render(
      <ChartCard title="x" loading chartType={chartType}>
        <div>chart</div>
      </ChartCard>,
    );
    expect(screen.queryByText('chart')).toBeNull();
    const placeholder = container.querySelector(`[data-placeholder="${chartType}"]`)!;
    const selector = { bar: '.tx-chart-ph__bar', line: '.tx-chart-ph__rule', pie: '.tx-chart-ph__ring' }[chartType];
    expect(placeholder.querySelectorAll(selector)).toHaveLength(parts);
  });

  it('generic loading text, then the empty state with its message', () => {
    const { rerender } = render(<ChartCard title="x" loading />);
    expect(screen.getByText('Loading visualization...')).toBeTruthy();
    rerender(<ChartCard title="x" hasData={false} />);
    expect(screen.getByText('No data available for this period')).toBeTruthy();
    rerender(<ChartCard title="x" hasData={false} emptyMessage="Nothing sold yet" />);
    expect(screen.getByText('Nothing sold yet')).toBeTruthy();
  });
});
