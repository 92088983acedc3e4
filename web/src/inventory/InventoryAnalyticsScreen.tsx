// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function InventoryAnalyticsScreen() {
  return <ScreenPlaceholder title="Inventory Analytics" />;
}

export default InventoryAnalyticsScreen;
