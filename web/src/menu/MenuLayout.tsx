// Placeholder until this section layout is built: shows its title and the section's child routes.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function MenuLayout() {
  return <ScreenPlaceholder title="Menu Editor" section />;
}

export default MenuLayout;
