// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function POSBillingScreen() {
  return <ScreenPlaceholder title="Billing POS" />;
}

export default POSBillingScreen;
