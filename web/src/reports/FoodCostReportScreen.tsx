// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function FoodCostReportScreen() {
  return <ScreenPlaceholder title="Food Cost Report" />;
}

export default FoodCostReportScreen;
