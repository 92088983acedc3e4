// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function MenuShowcaseScreen() {
  return <ScreenPlaceholder title="Menu Showcase" />;
}

export default MenuShowcaseScreen;
