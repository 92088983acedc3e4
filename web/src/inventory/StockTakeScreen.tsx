// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function StockTakeScreen() {
  return <ScreenPlaceholder title="Stock Take" />;
}

export default StockTakeScreen;
