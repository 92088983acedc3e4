// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function SalesReportScreen() {
  return <ScreenPlaceholder title="Sales Report" />;
}

export default SalesReportScreen;
