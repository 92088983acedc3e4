// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function AIInvoiceScanScreen() {
  return <ScreenPlaceholder title="AI Invoice Scan" />;
}

export default AIInvoiceScanScreen;
