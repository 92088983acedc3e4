// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function StaffSettingsScreen() {
  return <ScreenPlaceholder title="Staff Profiles" />;
}

export default StaffSettingsScreen;
