// "Product Sales Mix" tab: top sellers, the peak-hour heat grid, slow and never-ordered items and a
// searchable item grid.
import { useState } from 'react';
import { Bar, BarChart, Cell, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { ChartCard } from '../shell/kit/ChartCard';
import { CHART_STYLE, ChartTooltip } from '../shell/kit/ChartTheme';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import { HEAT_GRID_HOURS, heatGrid, heatOpacity, hourLabel, itemRowKey, marginBand, palette, wholeRupees } from './reportFigures';
import { useReportsContext } from './reportsContext';

const axis = { stroke: CHART_STYLE.axisColor, fontSize: CHART_STYLE.fontSize, fontFamily: CHART_STYLE.fontFamily };

export function ItemSalesReportScreen() {
  const chartsAnimate = useChartsAnimate();
  const { salesReport, itemSalesReport: report, loading } = useReportsContext();
  const [search, setSearch] = useState('');
  if (loading) {
    return (
      <div className="tx-report-row">
        <ChartCard title="Loading..." loading chartType="bar" />
        <ChartCard title="Loading..." loading chartType="bar" />
      </div>
    );
  }
  if (!report || !salesReport) return <p className="tx-report-missing">Failed to fetch item sales report metrics.</p>;

  const grid = heatGrid(report.peakTimePerItem);
  const needle = search.toLowerCase();
  const lines = salesReport.itemCostBreakdown.filter((line) => line.name.toLowerCase().includes(needle));

  return (
    <>
      <div className="tx-report-row">
        <ChartCard title="Top 10 Sellers (By Quantity)" subtitle="Menu items ordered the most in this shift period" hasData={report.topByQuantity.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={report.topByQuantity} layout="vertical">
              <XAxis type="number" {...axis} />
              <YAxis type="category" dataKey="name" width={80} {...axis} />
              <Tooltip content={<ChartTooltip valuePrefix="" valueSuffix=" units" />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="quantity" name="Quantity">
                {report.topByQuantity.map((_, i) => <Cell key={i} fill={palette(i)} />)}
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
        <ChartCard title="Top 10 Sellers (By Revenue)" subtitle="Menu items driving the highest cash inflows" hasData={report.topByRevenue.length > 0}>
          <ResponsiveContainer width="100%" height="100%">
            <BarChart data={report.topByRevenue} layout="vertical">
              <XAxis type="number" {...axis} />
              <YAxis type="category" dataKey="name" width={80} {...axis} />
              <Tooltip content={<ChartTooltip />} />
              <Bar isAnimationActive={chartsAnimate} dataKey="revenue" name="Revenue">
                {report.topByRevenue.map((_, i) => <Cell key={i} fill={palette(i + 3)} />)}
              </Bar>
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
      </div>
      <div className="tx-report-row tx-report-row--wide">
        <ChartCard title="Peak Demand Hour Per Item" subtitle="Hourly distribution peak slots for top selling items" hasData={grid.rows.length > 0}>
          <table className="tx-report-table" data-testid="heat-grid">
            <thead>
              <tr>
                <th>Item</th>
                {HEAT_GRID_HOURS.map((hour) => <th key={hour}>{hourLabel(hour)}</th>)}
              </tr>
            </thead>
            <tbody>
              {grid.rows.map((row, rowIndex) => (
                <tr key={`${row.name}-${rowIndex}`}>
                  <td>{row.name}</td>
                  {row.cells.map((value, i) => (
                    <td
                      key={i}
                      className="tx-heat-cell"
                      title={`${value} sold at ${hourLabel(HEAT_GRID_HOURS[i])}`}
                      style={{ background: `rgba(201, 107, 66, ${heatOpacity(value, grid.max)})` }}
                    >
                      {value}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </ChartCard>
        <section className="tx-report-card">
          <h3>Worst Performing Items</h3>
          <p>Bottom 5 items by sales quantity</p>
          <ul className="tx-report-list">
            {report.worstPerformers.slice(0, 5).map((item, index) => (
              <li key={itemRowKey(item, index)}>
                <span>{item.name}<br /><small>Only {item.quantity} sold</small></span>
                <span>{wholeRupees(item.revenue)} <small className="tx-margin--poor">Declining</small></span>
              </li>
            ))}
          </ul>
        </section>
      </div>
      <section className="tx-report-card">
        <h3>Never Ordered Items ({report.neverOrdered.length})</h3>
        <p>Available menu items that recorded zero order sales in this range</p>
        {report.neverOrdered.length === 0
          ? <span>Amazing! All available menu items were ordered in this period.</span>
          : report.neverOrdered.map((name, index) => <span key={`${index}:${name}`} className="tx-report-chip">❌ {name}</span>)}
      </section>
      <section className="tx-report-card">
        <h3>Menu Item Sales Grid</h3>
        <p>Search and filter comprehensive product contribution metrics</p>
        <input
          className="tx-report-search"
          type="search"
          placeholder="Search items..."
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <table className="tx-report-table">
          <thead>
            <tr>
              <th>Item Name</th><th>Quantity Sold</th><th>Selling Price</th><th>Total Revenue</th>
              <th>Raw COGS / Unit</th><th>Gross Profit</th><th>Margin %</th>
            </tr>
          </thead>
          <tbody>
            {lines.length === 0 ? (
              <tr><td colSpan={7}>No items found matching "{search}"</td></tr>
            ) : (
              lines.map((line, index) => (
                <tr key={itemRowKey(line, index)}>
                  <td>{line.name}</td>
                  <td>{line.quantitySold}</td>
                  <td>₹{line.sellingPrice.toFixed(2)}</td>
                  <td>₹{line.totalRevenue.toFixed(2)}</td>
                  <td>{line.rawCostPerUnit > 0 ? `₹${line.rawCostPerUnit.toFixed(2)}` : 'Unmapped'}</td>
                  <td>₹{line.grossProfit.toFixed(2)}</td>
                  <td className={`tx-margin--${marginBand(line.marginPercent, 40, 20)}`}>{Math.round(line.marginPercent)}%</td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </section>
    </>
  );
}

export default ItemSalesReportScreen;
