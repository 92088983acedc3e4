// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function StockTransferScreen() {
  return <ScreenPlaceholder title="Stock Transfer" />;
}

export default StockTransferScreen;
