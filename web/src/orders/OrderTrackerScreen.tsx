// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function OrderTrackerScreen() {
  return <ScreenPlaceholder title="Order Tracker" />;
}

export default OrderTrackerScreen;
