// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function BulkInventoryScreen() {
  return <ScreenPlaceholder title="Bulk Inventory" />;
}

export default BulkInventoryScreen;
