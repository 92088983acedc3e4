// "Staff Performance" tab: a capability radar of the top three, the revenue split and one card per
// staff member.
import { Legend, Pie, PieChart, PolarAngleAxis, PolarGrid, PolarRadiusAxis, Radar, RadarChart, ResponsiveContainer, Tooltip, Cell } from 'recharts';
import { User } from 'lucide-react';
import { ChartCard } from '../shell/kit/ChartCard';
import { ChartTooltip } from '../shell/kit/ChartTheme';
import { useChartsAnimate } from '../shell/kit/reducedMotion';
import { numberIN, palette, radarRows, radarStaff, staffInitials, wholeRupees } from './reportFigures';
import { useReportsContext } from './reportsContext';

export function StaffReportScreen() {
  const chartsAnimate = useChartsAnimate();
  const { staffReport: report, loading } = useReportsContext();
  if (loading) {
    return (
      <div className="tx-report-row">
        <ChartCard title="Loading..." loading chartType="pie" />
        <ChartCard title="Loading..." loading chartType="pie" />
      </div>
    );
  }
  if (!report || report.staffPerformance.length === 0) {
    return <p className="tx-report-missing">No staff orders logged for this period.</p>;
  }

  const staff = report.staffPerformance;
  const radar = radarRows(staff);
  const byRevenue = [...staff].sort((a, b) => b.revenue - a.revenue);

  return (
    <>
      <div className="tx-report-row">
        <ChartCard title="Top Staff Capability Comparison" subtitle="Relative performance indexing (0-100% normalized scale)">
          <ResponsiveContainer width="100%" height="100%">
            <RadarChart data={radar}>
              <PolarGrid />
              <PolarAngleAxis dataKey="axis" />
              <PolarRadiusAxis domain={[0, 100]} angle={30} />
              {radarStaff(staff).map((member, i) => (
                <Radar key={member.staffId} isAnimationActive={chartsAnimate} name={member.staffName} dataKey={member.staffId} stroke={palette(i)} fill={palette(i)} fillOpacity={0.2} />
              ))}
              <Tooltip content={<ChartTooltip valuePrefix="" valueSuffix="%" />} />
              <Legend />
            </RadarChart>
          </ResponsiveContainer>
        </ChartCard>
        <ChartCard title="Revenue Attribution Split" subtitle="Net revenue share processed by each staff member">
          <div style={{ display: 'flex', height: '100%' }}>
            <ResponsiveContainer width="55%" height="100%">
              <PieChart>
                <Pie isAnimationActive={chartsAnimate} data={byRevenue} dataKey="revenue" nameKey="staffName" innerRadius={50} outerRadius={70} paddingAngle={3}>
                  {byRevenue.map((_, i) => <Cell key={i} fill={palette(i)} />)}
                </Pie>
                <Tooltip content={<ChartTooltip />} />
              </PieChart>
            </ResponsiveContainer>
            <ul className="tx-report-list" style={{ flex: 1 }}>
              {byRevenue.map((member, i) => (
                <li key={member.staffId}>
                  <span><span className="tx-report-dot" style={{ background: palette(i) }} />{member.staffName}</span>
                  <span>{wholeRupees(member.revenue)}</span>
                </li>
              ))}
            </ul>
          </div>
        </ChartCard>
      </div>
      <div className="tx-staff-cards">
        {staff.map((member, index) => {
          const initials = staffInitials(member.staffName);
          return (
            <section key={member.staffId} className="tx-report-card">
              <div style={{ display: 'flex', gap: 10, alignItems: 'center' }}>
                <span className="tx-staff-initials" data-testid="staff-initials">{initials || <User size={18} aria-label="Staff" />}</span>
                <div>
                  {index === 0 && member.revenue > 0 && <span className="tx-report-chip">Top Staff</span>}
                  <h3>{member.staffName}</h3>
                  <small>Operator ID: {member.staffId.slice(0, 8)}</small>
                </div>
              </div>
              <div className="tx-staff-figures">
                <span>Bills<br /><strong>{member.orderCount}</strong></span>
                <span>AOV<br /><strong>{wholeRupees(member.avgOrderValue)}</strong></span>
                <span>Discounts<br /><strong>{wholeRupees(member.discountGiven)}</strong></span>
              </div>
              <div>Processed Sales: <strong>₹{numberIN(member.revenue)}</strong></div>
            </section>
          );
        })}
      </div>
    </>
  );
}

export default StaffReportScreen;
