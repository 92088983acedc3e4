// "Sales Dashboard" tab: revenue cards, trend and hourly charts, mixes and the item COGS table.
import {
  Area, AreaChart, Bar, BarChart, CartesianGrid, Cell, Legend, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis,
} from 'recharts';
import { StatCard } from '../shell/kit/StatCard';
import { ChartCard } from '../shell/kit/ChartCard';
import { DataTable, type DataTableColumn } from '../shell/kit/DataTable';
import { CHART_COLORS, CHART_STYLE, ChartTooltip } from '../shell/kit/ChartTheme';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import type { ItemCostLine } from './reportService';
import { hourLabel, marginBand, numberIN, palette, rupeesIN, wholeRupees } from './reportFigures';
import { useReportsContext } from './reportsContext';

const axis = { stroke: CHART_STYLE.axisColor, fontSize: CHART_STYLE.fontSize, fontFamily: CHART_STYLE.fontFamily };
const rupeeTick = (value: number) => rupeesIN(value);

const MODE_LABELS: Record<string, string> = { CASH: '💵 Cash', UPI: '📱 UPI', CARD: '💳 Card' };
const TYPE_COLOURS = [CHART_COLORS.green, CHART_COLORS.primary, CHART_COLORS.blue];

const COGS_COLUMNS: DataTableColumn<ItemCostLine>[] = [
  { header: 'Item Name', accessor: 'name', sortKey: 'name' },
  { header: 'Qty Sold', accessor: (r) => numberIN(r.quantitySold), sortKey: '' },
  { header: 'Revenue', accessor: (r) => rupeesIN(r.totalRevenue), sortKey: 'totalRevenue' },
  { header: 'Raw Cost / Unit', accessor: (r) => `₹${r.rawCostPerUnit.toFixed(2)}`, sortKey: 'rawCostPerUnit' },
  { header: 'Total COGS', accessor: (r) => rupeesIN(r.totalRawCost), sortKey: 'totalRawCost' },
  { header: 'Gross Profit', accessor: (r) => rupeesIN(r.grossProfit), sortKey: 'grossProfit' },
  {
    header: 'Margin %',
    accessor: (r) => <span className={`tx-margin--${marginBand(r.marginPercent, 60, 40)}`}>{r.marginPercent.toFixed(1)}%</span>,
    sortKey: 'marginPercent',
  },
];

export function SalesReportScreen() {
  const chartsAnimate = useChartsAnimate();
  const { salesReport: report, loading } = useReportsContext();
  if (loading) {
    return (
      <>
        <div className="tx-report-grid">
          {Array.from({ length: 6 }, (_, i) => <StatCard key={i} title="" value={0} loading />)}
        </div>
        <div className="tx-report-row">
          <ChartCard title="Loading..." loading chartType="line" />
          <ChartCard title="Loading..." loading chartType="bar" />
        </div>
      </>
    );
  }
  if (!report) return <p className="tx-report-missing">Failed to fetch sales report metrics.</p>;

  const trendAmounts = report.dailyTrend.map((d) => d.amount);
  const maxHour = Math.max(0, ...report.revenueByHour.map((h) => h.amount));
  const hours = report.revenueByHour.map((h) => ({ label: hourLabel(h.hour), Revenue: h.amount }));
  const types = report.ordersByType.map((t) => ({ label: t.type.replace('_', ' '), Revenue: t.revenue }));
  const topItems = report.itemCostBreakdown.slice(0, 10).map((i) => ({ name: i.name, Revenue: i.totalRevenue, Cost: i.totalRawCost }));

  return (
    <>
      <div className="tx-report-grid">
        <StatCard title="Gross Revenue" value={report.grossRevenue} prefix="₹" color={CHART_COLORS.green} sparklineData={trendAmounts} />
        <StatCard title="Net Revenue" value={report.netRevenue} prefix="₹" color={CHART_COLORS.primary} sparklineData={trendAmounts.map((a) => a * 0.95)} />
        <StatCard title="Total Orders" value={report.totalOrders} color={CHART_COLORS.blue} sparklineData={report.dailyTrend.map((d) => d.orders)} />
        <StatCard title="Avg Order Value" value={report.avgOrderValue} prefix="₹" color={CHART_COLORS.purple} />
        <StatCard title="GST Collected" value={report.gstCollected} prefix="₹" color={CHART_COLORS.amber} />
        <StatCard title="COGS Cost" value={report.rawMaterialCost} prefix="₹" color={CHART_COLORS.red} />
      </div>
      <div className="tx-report-row">
        <ChartCard title="Daily Sales Trend" subtitle="Revenue and sales performance over the selected range" hasData={report.dailyTrend.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <AreaChart data={report.dailyTrend}>
              <defs>
                <linearGradient id="tx-sales-fill" x1="0" y1="0" x2="0" y2="1">
                  <stop offset="5%" stopColor={CHART_COLORS.primary} stopOpacity={0.3} />
                  <stop offset="95%" stopColor={CHART_COLORS.primary} stopOpacity={0} />
                </linearGradient>
              </defs>
              <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" />
              <XAxis dataKey="date" {...axis} />
              <YAxis tickFormatter={rupeeTick} {...axis} />
              <Tooltip content={<ChartTooltip />} />
              <Area isAnimationActive={chartsAnimate} type="monotone" dataKey="amount" name="Revenue" stroke={CHART_COLORS.primary} fill="url(#tx-sales-fill)" />
            </AreaChart>
          </ResponsiveContainer>
        </ChartCard>
        <ChartCard title="Hourly Sales Heatmap" subtitle="Revenue distribution by shift hour slots" hasData={hours.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={hours}>
              <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" />
              <XAxis dataKey="label" {...axis} />
              <YAxis tickFormatter={rupeeTick} {...axis} />
              <Tooltip content={<ChartTooltip />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="Revenue">
                {hours.map((h, i) => (
                  <Cell key={i} fill={maxHour > 0 && h.Revenue === maxHour ? CHART_COLORS.amber : CHART_COLORS.primary} />
                ))}
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
      </div>
      <div className="tx-report-row">
        <ChartCard title="Category Sales Mix" subtitle="Proportionate sales contribution by product group" hasData={report.revenueByCategory.length > 0}>
          <div style={{ display: 'flex', height: '100%' }}>
            <ResponsiveContainer width="55%" height="100%">
              <PieChart>
                <Pie isAnimationActive={chartsAnimate} data={report.revenueByCategory} dataKey="amount" nameKey="category" innerRadius={50} outerRadius={70} paddingAngle={3}>
                  {report.revenueByCategory.map((_, i) => <Cell key={i} fill={palette(i)} />)}
                </Pie>
                <Tooltip content={<ChartTooltip />} />
              </PieChart>
            </ResponsiveContainer>
            <ul className="tx-report-list" style={{ flex: 1 }}>
              {report.revenueByCategory.slice(0, 5).map((c, i) => (
                <li key={c.category}>
                  <span><span className="tx-report-dot" style={{ background: palette(i) }} />{c.category}</span>
                  <span>{wholeRupees(c.amount)}</span>
                </li>
              ))}
            </ul>
          </div>
        </ChartCard>
        <ChartCard title="Payment Mode Split" subtitle="Breakdown of order settlement channels" hasData={report.paymentModeSplit.length > 0}>
          <div style={{ display: 'flex', height: '100%' }}>
            <ResponsiveContainer width="55%" height="100%">
              <PieChart>
                <Pie isAnimationActive={chartsAnimate} data={report.paymentModeSplit} dataKey="amount" nameKey="mode" outerRadius={68}>
                  {report.paymentModeSplit.map((_, i) => <Cell key={i} fill={palette(i + 2)} />)}
                </Pie>
                <Tooltip content={<ChartTooltip />} />
              </PieChart>
            </ResponsiveContainer>
            <ul className="tx-report-list" style={{ flex: 1 }}>
              {report.paymentModeSplit.map((p, i) => (
                <li key={p.mode}>
                  <span><span className="tx-report-dot" style={{ background: palette(i + 2) }} />{MODE_LABELS[p.mode] ?? p.mode} ({p.count})</span>
                  <span>{wholeRupees(p.amount)}</span>
                </li>
              ))}
            </ul>
          </div>
        </ChartCard>
        <ChartCard title="Order Type Split" subtitle="Dine-in, takeaway and delivery split" hasData={types.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={types} layout="vertical">
              <XAxis type="number" tickFormatter={rupeeTick} {...axis} />
              <YAxis type="category" dataKey="label" width={90} {...axis} />
              <Tooltip content={<ChartTooltip />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="Revenue">
                {types.map((_, i) => <Cell key={i} fill={TYPE_COLOURS[i % TYPE_COLOURS.length]} />)}
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
      </div>
      <ChartCard
        title="Top 10 Menu Items Cost & Revenue Comparison"
        subtitle="Visualizing margin gap between total sales revenue vs raw ingredient costs"
        height={260}
        hasData={topItems.length > 0}
      >
        <ResponsiveContainer width="100%" height="100%">
          <BarChart data={topItems}>
            <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" />
            <XAxis dataKey="name" {...axis} />
            <YAxis tickFormatter={rupeeTick} {...axis} />
            <Tooltip content={<ChartTooltip />} />
            <Legend />
            <Bar isAnimationActive={chartsAnimate} dataKey="Revenue" fill={CHART_COLORS.green} />
            <Bar isAnimationActive={chartsAnimate} dataKey="Cost" fill={CHART_COLORS.red} />
          </BarChart>
        </ResponsiveContainer>
      </ChartCard>
      <section className="tx-report-card">
        <h3>Item-wise Cost of Goods Sold (COGS) Breakdown</h3>
        <p>Detailed list of product sales performance and calculated recipe profit margins</p>
        <DataTable columns={COGS_COLUMNS} data={report.itemCostBreakdown} searchPlaceholder="Search items..." searchKeys={['name']} />
      </section>
    </>
  );
}

export default SalesReportScreen;
