// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function StaffReportScreen() {
  return <ScreenPlaceholder title="Staff Report" />;
}

export default StaffReportScreen;
