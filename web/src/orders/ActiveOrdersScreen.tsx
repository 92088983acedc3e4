// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function ActiveOrdersScreen() {
  return <ScreenPlaceholder title="Active Orders" />;
}

export default ActiveOrdersScreen;
