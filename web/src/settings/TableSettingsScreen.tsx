// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function TableSettingsScreen() {
  return <ScreenPlaceholder title="Dining Rooms" />;
}

export default TableSettingsScreen;
