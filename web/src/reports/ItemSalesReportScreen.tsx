// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function ItemSalesReportScreen() {
  return <ScreenPlaceholder title="Item Sales Report" />;
}

export default ItemSalesReportScreen;
