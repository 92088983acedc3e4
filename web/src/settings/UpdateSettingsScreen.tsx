// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function UpdateSettingsScreen() {
  return <ScreenPlaceholder title="App Updates" />;
}

export default UpdateSettingsScreen;
