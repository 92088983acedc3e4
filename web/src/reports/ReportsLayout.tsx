// Placeholder until this section layout is built: shows its title and the section's child routes.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function ReportsLayout() {
  return <ScreenPlaceholder title="Reports & Analytics" section />;
}

export default ReportsLayout;
