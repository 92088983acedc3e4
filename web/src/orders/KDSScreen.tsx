// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function KDSScreen() {
  return <ScreenPlaceholder title="Kitchen KDS" />;
}

export default KDSScreen;
