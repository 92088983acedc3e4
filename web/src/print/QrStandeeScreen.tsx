// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function QrStandeeScreen() {
  return <ScreenPlaceholder title="QR Hub" />;
}

export default QrStandeeScreen;
