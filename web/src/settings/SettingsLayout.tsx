// Placeholder until this section layout is built: shows its title and the section's child routes.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function SettingsLayout() {
  return <ScreenPlaceholder title="Settings" section />;
}

export default SettingsLayout;
