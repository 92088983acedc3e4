// Placeholder until this screen is built: shows its title.
import { SignInPlaceholder } from '../shell/ScreenPlaceholder';

export function StaffLoginScreen() {
  return <SignInPlaceholder title="Staff Sign In" />;
}

export default StaffLoginScreen;
