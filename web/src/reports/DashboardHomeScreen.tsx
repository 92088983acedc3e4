// Home screen: greeting, sync state with a manual push, and the current business day's figures.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { RefreshCw } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import { useSyncStore } from '../sync/syncStore';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { StatCard } from '../shell/kit/StatCard';
import { CHART_COLORS, CHART_STYLE, ChartTooltip } from '../shell/kit/ChartTheme';
import { formatTime } from '../shell/kit/formatting';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import { getBusinessDayRange, reportService, type SalesReport } from './reportService';
import { greetingAt, hourLabel, pendingChangesText, syncStatusTexts, updateAgeText } from './dashboardTexts';
import './dashboard.css';

const RELOAD_MS = 60_000;
const AGE_TICK_MS = 5_000;

interface TopSeller {
  name: string;
  quantity: number;
}

export function DashboardHomeScreen() {
  const chartsAnimate = useChartsAnimate();
  // The business day of the moment the screen opened; it stays put while the screen is open.
  const [dayWindow] = useState(() => getBusinessDayRange(Date.now()));
  const [report, setReport] = useState<SalesReport | null>(null);
  const [topSeller, setTopSeller] = useState<TopSeller | null>(null);
  const [lastLoadAt, setLastLoadAt] = useState(() => Date.now());
  const [loading, setLoading] = useState(true);
  const [greeting, setGreeting] = useState(() => greetingAt(new Date()));
  const [ageText, setAgeText] = useState('Just now');
  const mounted = useRef(true);

  const staffName = useAuthStore((s) => s.currentStaffName);
  const staffRole = useAuthStore((s) => s.currentStaffRole);
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const restaurantId = useAuthStore((s) => s.restaurantId);
  const isOnline = useSyncStore((s) => s.isOnline);
  const queueLength = useSyncStore((s) => s.queueLength);
  const lastSyncedAt = useSyncStore((s) => s.lastSyncedAt);
  const isSyncing = useSyncStore((s) => s.isSyncing);

  const load = useCallback(
    async (silent: boolean) => {
      if (!silent) setLoading(true);
      try {
        const [sales, items] = await Promise.all([
          reportService.getSalesReport(dayWindow.from, dayWindow.to),
          reportService.getItemSalesReport(dayWindow.from, dayWindow.to),
        ]);
        if (!mounted.current) return;
        const first = items.topByQuantity[0];
        setReport(sales);
        setTopSeller(first ? { name: first.name, quantity: first.quantity } : null);
        setLastLoadAt(Date.now());
      } catch (error) {
        console.error('Failed to load dashboard data:', error);
      } finally {
        if (!silent && mounted.current) setLoading(false);
      }
    },
    [dayWindow],
  );

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => void load(false), 0);
    return () => clearTimeout(timer);
  }, [load, restaurantId]);

  useEffect(() => {
    const timer = setInterval(() => {
      void load(true);
      setGreeting(greetingAt(new Date()));
    }, RELOAD_MS);
    return () => clearInterval(timer);
  }, [load]);

  useEffect(() => {
    setAgeText(updateAgeText(lastLoadAt, Date.now()));
    const timer = setInterval(() => setAgeText(updateAgeText(lastLoadAt, Date.now())), AGE_TICK_MS);
    return () => clearInterval(timer);
  }, [lastLoadAt]);

  const syncNow = () => {
    // The sync store keeps its own error; the dashboard only starts the push.
    useSyncStore.getState().processQueue(false).catch(() => undefined);
  };

  const syncStatus = syncStatusTexts(isOnline, queueLength);
  const firstName = staffName?.trim().split(/\s+/)[0] || 'Operator';
  const hourly = report?.revenueByHour ?? [];
  const chartData = hourly.map((entry) => ({ label: hourLabel(entry.hour), amount: entry.amount }));

  return (
    <div className="tx-dashboard">
      <header className="tx-dashboard__header">
        <div>
          <h1 className="tx-dashboard__greeting">
            {greeting}, {firstName} {staffRole && <Badge variant="info">{staffRole}</Badge>}
          </h1>
          <p className="tx-dashboard__subtitle">{restaurantName} Operations Command</p>
        </div>
        <div className="tx-dashboard__header-side">
          <span className={`tx-dashboard__status ${syncStatus.synced ? 'is-online' : 'is-offline'}`}>
            <span className="tx-dashboard__dot" aria-hidden="true" />
            {syncStatus.label}
          </span>
          <span className="tx-dashboard__age">Updated: {ageText}</span>
          <Button
            variant="secondary"
            disabled={loading}
            onClick={() => void load(false)}
            leftIcon={<RefreshCw size={14} className={loading ? 'tx-dashboard__spin' : undefined} aria-hidden="true" />}
          >
            Refresh Dashboard
          </Button>
        </div>
      </header>

      {loading ? (
        <div className="tx-dashboard__placeholders" data-testid="dashboard-placeholders">
          <div className="tx-dashboard__cards">
            {[0, 1, 2, 3].map((n) => (
              <div key={n} className="tx-dashboard__card-placeholder" />
            ))}
          </div>
          <div className="tx-dashboard__chart-placeholder" />
        </div>
      ) : (
        <>
          <section className="tx-dashboard__sync" aria-label="Data Synchronization">
            <span className="tx-dashboard__sync-icon" aria-hidden="true">{isOnline ? '☁' : '⚠️'}</span>
            <div className="tx-dashboard__sync-text">
              <strong>Data Synchronization</strong>
              <span>
                {syncStatus.sentence}
              </span>
            </div>
            <span className="tx-dashboard__sync-figure">
              Pending Changes:{' '}
              <span className={queueLength > 0 ? 'tx-dashboard__pending' : undefined}>{pendingChangesText(queueLength)}</span>
            </span>
            <span className="tx-dashboard__sync-figure">
              Last Synced: {lastSyncedAt ? formatTime(lastSyncedAt) : 'Never'}
            </span>
            <Button variant="primary" size="sm" disabled={isSyncing || !isOnline} onClick={syncNow}>
              {isSyncing ? 'Syncing...' : 'Sync Now'}
            </Button>
          </section>

          <div className="tx-dashboard__cards">
            <StatCard
              title="Today's Gross Revenue"
              value={report?.grossRevenue ?? 0}
              prefix="₹"
              color={CHART_COLORS.primary}
              sparklineData={hourly.map((entry) => entry.amount)}
            />
            <StatCard
              title="Total Orders Today"
              value={report?.totalOrders ?? 0}
              color={CHART_COLORS.blue}
              sparklineData={hourly.map((entry) => entry.orders)}
            />
            <StatCard title="Avg Ticket Value" value={report?.avgOrderValue ?? 0} prefix="₹" color={CHART_COLORS.green} />
            <StatCard
              title="Top Seller Item"
              value={topSeller ? topSeller.name : 'No Sales'}
              suffix={topSeller ? `(${topSeller.quantity} qty)` : undefined}
              color={CHART_COLORS.amber}
            />
          </div>

          <section className="tx-dashboard__chart-card">
            <div className="tx-dashboard__chart-head">
              <div>
                <h2>Hourly Sales Trend</h2>
                <p>Today's billing revenue hourly distribution</p>
              </div>
              <Badge variant="success">Live Data</Badge>
            </div>
            {report ? (
              <div style={{ height: 320 }}>
                <ResponsiveContainer width="100%" height={320}>
                  <AreaChart data={chartData}>
                    <defs>
                      <linearGradient id="dashboardRevenueFill" x1="0" y1="0" x2="0" y2="1">
                        <stop offset="5%" stopColor={CHART_COLORS.primary} stopOpacity={0.35} />
                        <stop offset="95%" stopColor={CHART_COLORS.primary} stopOpacity={0} />
                      </linearGradient>
                    </defs>
                    <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" vertical={false} />
                    <XAxis dataKey="label" stroke={CHART_STYLE.axisColor} fontSize={CHART_STYLE.fontSize} fontFamily={CHART_STYLE.fontFamily} />
                    <YAxis
                      stroke={CHART_STYLE.axisColor}
                      fontSize={CHART_STYLE.fontSize}
                      fontFamily={CHART_STYLE.fontFamily}
                      tickFormatter={(value: number) => `₹${value}`}
                    />
                    <Tooltip content={<ChartTooltip valuePrefix="₹" />} />
                    <Area
                      isAnimationActive={chartsAnimate}
                      type="monotone"
                      dataKey="amount"
                      name="Revenue"
                      stroke={CHART_COLORS.primary}
                      fill="url(#dashboardRevenueFill)"
                      strokeWidth={2}
                    />
                  </AreaChart>
                </ResponsiveContainer>
              </div>
            ) : (
              <p className="tx-dashboard__empty">No sales transactions recorded yet for this shift</p>
            )}
          </section>
        </>
      )}
    </div>
  );
}

export default DashboardHomeScreen;
