// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function TokenDisplayScreen() {
  return <ScreenPlaceholder title="Token Screen" />;
}

export default TokenDisplayScreen;
