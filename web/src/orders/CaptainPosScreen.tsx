// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function CaptainPosScreen() {
  return <ScreenPlaceholder title="Captain Mode" />;
}

export default CaptainPosScreen;
