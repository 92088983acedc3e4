// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function WasteAdjustmentScreen() {
  return <ScreenPlaceholder title="Waste Adjustment" />;
}

export default WasteAdjustmentScreen;
