// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function InventoryDashboardScreen() {
  return <ScreenPlaceholder title="Inventory Dashboard" />;
}

export default InventoryDashboardScreen;
