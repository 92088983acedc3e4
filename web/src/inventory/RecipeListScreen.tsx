// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function RecipeListScreen() {
  return <ScreenPlaceholder title="Recipes" />;
}

export default RecipeListScreen;
