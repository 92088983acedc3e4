// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function ProfitLossScreen() {
  return <ScreenPlaceholder title="Profit & Loss" />;
}

export default ProfitLossScreen;
