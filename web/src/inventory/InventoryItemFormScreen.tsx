// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function InventoryItemFormScreen() {
  return <ScreenPlaceholder title="Inventory Item" />;
}

export default InventoryItemFormScreen;
