// "Food Cost" tab: the food-cost gauge, cost by category, top ingredients, waste and low stock.
import { Bar, BarChart, CartesianGrid, Cell, Legend, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { ChartCard } from '../shell/kit/ChartCard';
import { CHART_COLORS, CHART_STYLE, ChartTooltip } from '../shell/kit/ChartTheme';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import type { FoodCostReport } from './reportService';
import { gaugeColour, palette, rupeesIN, wholeRupees } from './reportFigures';
import { useReportsContext } from './reportsContext';

const axis = { stroke: CHART_STYLE.axisColor, fontSize: CHART_STYLE.fontSize, fontFamily: CHART_STYLE.fontFamily };

type Ingredient = FoodCostReport['topConsumedRaw'][number];

function IngredientTooltip({ active, payload }: { active?: boolean; payload?: ReadonlyArray<{ payload?: Ingredient }> }) {
  const item = payload?.[0]?.payload;
  if (!active || !item) return null;
  return (
    <div className="tx-chart-tooltip" role="tooltip">
      <div className="tx-chart-tooltip__label">{item.name}</div>
      <div>Consumed Qty: {item.quantity.toFixed(1)} {item.unit}</div>
      <div>Total Cost Value: ₹{item.cost.toFixed(2)}</div>
    </div>
  );
}

export function FoodCostReportScreen() {
  const chartsAnimate = useChartsAnimate();
  const { foodCostReport: report, loading } = useReportsContext();
  if (loading) {
    return (
      <div className="tx-report-row tx-report-row--wide">
        <ChartCard title="Loading..." loading chartType="pie" />
        <ChartCard title="Loading..." loading chartType="bar" />
      </div>
    );
  }
  if (!report) return <p className="tx-report-missing">Failed to fetch Food Cost report.</p>;

  const percent = Math.min(100, Math.max(0, report.overallFoodCostPercent));
  const gauge = [{ value: percent }, { value: 100 - percent }];
  const categories = [...report.byCategoryFoodCost]
    .sort((a, b) => b.rawCost - a.rawCost)
    .map((c) => ({ category: c.category, Revenue: c.revenue, RawCost: c.rawCost }));
  const ingredients = [...report.topConsumedRaw].sort((a, b) => b.cost - a.cost);

  return (
    <>
      <div className="tx-report-row">
        <ChartCard title="Overall Food Cost KPI" subtitle="Current shift COGS percentage relative to net sales">
          <div style={{ position: 'relative', height: '100%' }}>
            <ResponsiveContainer width="100%" height="70%">
              <PieChart>
                <Pie isAnimationActive={chartsAnimate} data={gauge} dataKey="value" startAngle={180} endAngle={0} innerRadius={55} outerRadius={75} cy="90%">
                  <Cell fill={gaugeColour(report.overallFoodCostPercent)} data-testid="gauge-fill" />
                  <Cell fill="rgba(128,128,128,0.15)" />
                </Pie>
              </PieChart>
            </ResponsiveContainer>
            <div style={{ textAlign: 'center' }}>
              <strong style={{ fontSize: 22, color: gaugeColour(report.overallFoodCostPercent) }}>{report.overallFoodCostPercent.toFixed(1)}%</strong>
              <div>Food Cost</div>
              <small>Target: &lt; 30%</small>
              <div>
                <small><span className="tx-report-dot" style={{ background: '#22c55e' }} /> &lt;30%</small>{' '}
                <small><span className="tx-report-dot" style={{ background: '#f59e0b' }} /> 30-40%</small>{' '}
                <small><span className="tx-report-dot" style={{ background: '#f43f5e' }} /> &gt;40%</small>
              </div>
            </div>
          </div>
        </ChartCard>
        <ChartCard title="Food Cost by Category" subtitle="Sales Revenue vs Ingredient Costs per product category" hasData={categories.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={categories}>
              <CartesianGrid stroke={CHART_STYLE.gridColor} strokeDasharray="3 3" />
              <XAxis dataKey="category" {...axis} />
              <YAxis tickFormatter={(v: number) => rupeesIN(v)} {...axis} />
              <Tooltip content={<ChartTooltip />} />
              <Legend />
              <Bar isAnimationActive={chartsAnimate} dataKey="Revenue" fill={CHART_COLORS.green} />
              <Bar isAnimationActive={chartsAnimate} dataKey="RawCost" name="COGS Cost" fill={CHART_COLORS.primary} />
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
      </div>
      <div className="tx-report-row">
        <ChartCard title="Top Consumed Ingredients (By Cost)" subtitle="Raw material inventory items representing major expenditure" hasData={ingredients.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={ingredients} layout="vertical">
              <XAxis type="number" {...axis} />
              <YAxis type="category" dataKey="name" width={90} {...axis} />
              <Tooltip content={<IngredientTooltip />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="cost">
                {ingredients.map((_, i) => <Cell key={i} fill={palette(i + 4)} />)}
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
        <div>
          <section className="tx-report-card">
            <h3>Shift Raw Waste Loss</h3>
            <strong style={{ fontSize: 22 }}>{wholeRupees(report.wasteValue)}</strong>
            <p>Loss from discarded ingredients</p>
          </section>
          <section className="tx-report-card">
            <h3>Low Stock Warnings ({report.lowStockItems.length})</h3>
            {report.lowStockItems.length === 0 ? (
              <p>All raw material stocks healthy.</p>
            ) : (
              <ul className="tx-report-list">
                {report.lowStockItems.map((item) => (
                  <li key={item.name}>
                    <span>
                      {item.name}: {Math.round(item.currentStock)} / {item.minLevel} {item.unit}
                      <br /><small>Below minimum threshold</small>
                    </span>
                    <span>Reorder: +{item.suggestedOrder} {item.unit}</span>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </div>
      </div>
    </>
  );
}

export default FoodCostReportScreen;
