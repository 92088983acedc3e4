// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function AddStockScreen() {
  return <ScreenPlaceholder title="Add Stock" />;
}

export default AddStockScreen;
