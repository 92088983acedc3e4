// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function MenuEditorScreen() {
  return <ScreenPlaceholder title="Menu Editor" />;
}

export default MenuEditorScreen;
