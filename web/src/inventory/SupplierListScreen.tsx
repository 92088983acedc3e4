// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function SupplierListScreen() {
  return <ScreenPlaceholder title="Suppliers" />;
}

export default SupplierListScreen;
