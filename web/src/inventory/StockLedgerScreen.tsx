// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function StockLedgerScreen() {
  return <ScreenPlaceholder title="Stock Ledger" />;
}

export default StockLedgerScreen;
