// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function IncomingOrdersScreen() {
  return <ScreenPlaceholder title="Incoming Orders" />;
}

export default IncomingOrdersScreen;
