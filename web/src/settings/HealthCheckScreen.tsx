// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function HealthCheckScreen() {
  return <ScreenPlaceholder title="System Health" />;
}

export default HealthCheckScreen;
