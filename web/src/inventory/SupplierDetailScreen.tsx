// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function SupplierDetailScreen() {
  return <ScreenPlaceholder title="Supplier Details" />;
}

export default SupplierDetailScreen;
