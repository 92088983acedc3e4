// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function CustomerListScreen() {
  return <ScreenPlaceholder title="Customers" />;
}

export default CustomerListScreen;
