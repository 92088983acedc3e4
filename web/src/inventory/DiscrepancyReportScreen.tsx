// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function DiscrepancyReportScreen() {
  return <ScreenPlaceholder title="Discrepancy Report" />;
}

export default DiscrepancyReportScreen;
