// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function BillSettlementScreen() {
  return <ScreenPlaceholder title="Bill Settlement" />;
}

export default BillSettlementScreen;
