// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function TablesScreen() {
  return <ScreenPlaceholder title="Dining Floor Map" />;
}

export default TablesScreen;
