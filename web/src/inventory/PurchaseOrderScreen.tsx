// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function PurchaseOrderScreen() {
  return <ScreenPlaceholder title="Purchase Orders" />;
}

export default PurchaseOrderScreen;
