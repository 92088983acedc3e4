// Placeholder until this screen is built: shows its title.
import { SignInPlaceholder } from '../shell/ScreenPlaceholder';

export function OwnerLoginScreen() {
  return <SignInPlaceholder title="Owner Sign In" />;
}

export default OwnerLoginScreen;
