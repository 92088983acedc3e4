// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function DashboardHomeScreen() {
  return <ScreenPlaceholder title="Dashboard" />;
}

export default DashboardHomeScreen;
