// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function ExpiryTrackerScreen() {
  return <ScreenPlaceholder title="Expiry Tracker" />;
}

export default ExpiryTrackerScreen;
