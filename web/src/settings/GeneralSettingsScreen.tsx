// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function GeneralSettingsScreen() {
  return <ScreenPlaceholder title="General Settings" />;
}

export default GeneralSettingsScreen;
