// "Profit & Loss" tab: the waterfall from gross sales to net profit, the expense mix, the COGS log
// and the ledger of manual expenses with its "Record Manual Expense" dialog.
import { useState, type FormEvent } from 'react';
import { Bar, BarChart, CartesianGrid, Cell, LabelList, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { Trash2 } from 'lucide-react';
import { StatCard } from '../shell/kit/StatCard';
import { ChartCard } from '../shell/kit/ChartCard';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { DataTable, type DataTableColumn } from '../shell/kit/DataTable';
import { CHART_COLORS, CHART_STYLE, ChartTooltip } from '../shell/kit/ChartTheme';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import type { ItemCostLine } from './reportService';
import { marginBand, numberIN, palette, parseExpenseEntry, rupeesIN, waterfallSteps, wholeRupees, type WaterfallStep } from './reportFigures';
import { useReportsContext } from './reportsContext';

const axis = { stroke: CHART_STYLE.axisColor, fontSize: CHART_STYLE.fontSize, fontFamily: CHART_STYLE.fontFamily };
/** Whole numbers with Indian grouping; anything else rounded to whole rupees. */
const waterfallAmount = (value: number) => (Number.isInteger(value) ? rupeesIN(value) : wholeRupees(value));

const COGS_COLUMNS: DataTableColumn<ItemCostLine>[] = [
  { header: 'Item Name', accessor: 'name', sortKey: 'name' },
  { header: 'Qty Sold', accessor: (r) => numberIN(r.quantitySold), sortKey: '' },
  { header: 'Revenue Generated', accessor: (r) => rupeesIN(r.totalRevenue), sortKey: 'totalRevenue' },
  { header: 'Total COGS (Raw Cost)', accessor: (r) => rupeesIN(r.totalRawCost), sortKey: 'totalRawCost' },
  { header: 'Gross Profit', accessor: (r) => rupeesIN(r.grossProfit), sortKey: 'grossProfit' },
  {
    header: 'Margin %',
    accessor: (r) => <span className={`tx-margin--${marginBand(r.marginPercent, 60, 40)}`}>{r.marginPercent.toFixed(1)}%</span>,
    sortKey: 'marginPercent',
  },
];

function WaterfallTooltip({ active, payload }: { active?: boolean; payload?: ReadonlyArray<{ payload?: WaterfallStep }> }) {
  const step = payload?.[0]?.payload;
  if (!active || !step) return null;
  return (
    <div className="tx-chart-tooltip" role="tooltip">
      <div className="tx-chart-tooltip__label">{step.label}</div>
      <div>Adjustment: {step.value >= 0 ? '+' : ''}{waterfallAmount(step.value)}</div>
      <div>Running Total: {waterfallAmount(step.running)}</div>
    </div>
  );
}

function ExpenseDialog({ isOpen, onClose, onSave }: { isOpen: boolean; onClose: () => void; onSave: (label: string, amount: number) => void }) {
  const [label, setLabel] = useState('');
  const [amount, setAmount] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const entry = parseExpenseEntry(label, amount);
    if (!entry) {
      showCustomAlert('Error', 'Please provide a valid label and amount.');
      return;
    }
    onSave(entry.label, entry.amount);
    setLabel('');
    setAmount('');
    onClose();
  };
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Record Manual Expense" size="sm">
      <form className="tx-expense-form" onSubmit={submit} noValidate>
        <label>
          Expense Label / Description
          <input
            type="text"
            required
            autoFocus
            placeholder="e.g. Electricity bill, Rent, Staff salary"
            value={label}
            onChange={(e) => setLabel(e.target.value)}
          />
        </label>
        <label>
          Amount (₹)
          <input type="number" step="any" required placeholder="0.00" value={amount} onChange={(e) => setAmount(e.target.value)} />
        </label>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <Button type="button" variant="secondary" onClick={onClose}>Cancel</Button>
          <Button type="submit">Save Expense Log</Button>
        </div>
      </form>
    </Modal>
  );
}

export function ProfitLossScreen() {
  const chartsAnimate = useChartsAnimate();
  const { plReport: report, loading, expenses, addExpense, removeExpense } = useReportsContext();
  const [dialogOpen, setDialogOpen] = useState(false);
  if (loading) {
    return (
      <>
        <div className="tx-report-grid">
          {Array.from({ length: 3 }, (_, i) => <StatCard key={i} title="" value={0} loading />)}
        </div>
        <div className="tx-report-row">
          <ChartCard title="Loading..." loading chartType="bar" />
          <ChartCard title="Loading..." loading chartType="pie" />
        </div>
      </>
    );
  }
  if (!report) return <p className="tx-report-missing">Failed to fetch Profit &amp; Loss report.</p>;

  const steps = waterfallSteps(report);
  const bars = steps.map((s) => ({ ...s, range: [s.base, s.top] as [number, number] }));
  const slices = [
    { name: 'Raw Ingredients (COGS)', value: report.rawMaterialCost },
    ...report.manualExpenses.map((e) => ({ name: String(e.label ?? ''), value: e.amount })),
  ].sort((a, b) => b.value - a.value);

  return (
    <>
      <div className="tx-report-grid">
        <StatCard title="Net Revenue" value={report.netRevenue} prefix="₹" color={CHART_COLORS.green} />
        <StatCard title="Total Operating Expenses" value={report.totalExpenses} prefix="₹" color={CHART_COLORS.red} />
        <StatCard
          title="Net Profit Surplus"
          value={report.profit}
          prefix="₹"
          color={report.profit >= 0 ? CHART_COLORS.blue : CHART_COLORS.red}
          trend={Math.round(report.profitMargin)}
          trendLabel="% Net Margin"
        />
      </div>
      <div className="tx-report-row tx-report-row--wide">
        <ChartCard title="Profit & Loss Breakdown (Waterfall)" subtitle="Bridge showing adjustments from gross revenue to net profits">
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={bars} margin={{ top: 22, right: 8, bottom: 4, left: 4 }}>
              <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" />
              <XAxis dataKey="label" {...axis} />
              <YAxis tickFormatter={waterfallAmount} {...axis} />
              <Tooltip content={<WaterfallTooltip />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="range">
                {bars.map((s) => <Cell key={s.label} fill={s.isTotal ? CHART_COLORS.primary : s.colour} />)}
                <LabelList dataKey="value" position="top" formatter={(v: unknown) => (Number(v) === 0 ? '' : waterfallAmount(Number(v)))} />
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
        <ChartCard title="Expense Breakdown" subtitle="Relative distribution of COGS vs operational expenses" hasData={slices.some((s) => s.value > 0)}>
          <div style={{ display: 'flex', height: '100%' }}>
            <ResponsiveContainer width="50%" height="100%">
              <PieChart>
                <Pie isAnimationActive={chartsAnimate} data={slices} dataKey="value" nameKey="name" innerRadius={45} outerRadius={65} paddingAngle={3}>
                  {slices.map((_, i) => <Cell key={i} fill={palette(i)} />)}
                </Pie>
                <Tooltip content={<ChartTooltip />} />
              </PieChart>
            </ResponsiveContainer>
            <ul className="tx-report-list" style={{ flex: 1 }}>
              {slices.map((s, i) => (
                <li key={`${s.name}-${i}`}>
                  <span><span className="tx-report-dot" style={{ background: palette(i) }} />{s.name}</span>
                  <span>{rupeesIN(s.value)}</span>
                </li>
              ))}
            </ul>
          </div>
        </ChartCard>
      </div>
      <div className="tx-report-row tx-report-row--wide">
        <section className="tx-report-card">
          <h3>Cost of Goods Sold (COGS) Audit Log</h3>
          <p>Recipe cost attribution mapping per item sold</p>
          <DataTable columns={COGS_COLUMNS} data={report.cogsBreakdown} searchPlaceholder="Search COGS items..." searchKeys={['name']} />
        </section>
        <section className="tx-report-card">
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start' }}>
            <div>
              <h3>Operational Ledger</h3>
              <p>Manual overhead expenses</p>
            </div>
            <Button size="sm" onClick={() => setDialogOpen(true)}>Log Expense</Button>
          </div>
          {expenses.length === 0 ? (
            <p>No operational logs recorded.</p>
          ) : (
            <ul className="tx-report-list">
              {expenses.map((expense) => (
                <li key={expense.id}>
                  <span>{expense.label}</span>
                  <span>
                    {wholeRupees(expense.amount)}{' '}
                    <button type="button" className="tx-icon-button" title="Remove Ledger Entry" aria-label="Remove Ledger Entry" onClick={() => removeExpense(expense)}>
                      <Trash2 size={14} />
                    </button>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
      <ExpenseDialog isOpen={dialogOpen} onClose={() => setDialogOpen(false)} onSave={(label, amount) => addExpense({ label, amount })} />
    </>
  );
}

export default ProfitLossScreen;
