// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function RecipeMappingsScreen() {
  return <ScreenPlaceholder title="Recipe Mappings" />;
}

export default RecipeMappingsScreen;
