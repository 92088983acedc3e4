// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function EnterpriseCommandScreen() {
  return <ScreenPlaceholder title="AI Autopilot" />;
}

export default EnterpriseCommandScreen;
