// Placeholder until this section layout is built: shows its title and the section's child routes.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function CrmLayout() {
  return <ScreenPlaceholder title="CRM & Loyalty" section />;
}

export default CrmLayout;
