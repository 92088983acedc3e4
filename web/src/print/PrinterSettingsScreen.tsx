// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function PrinterSettingsScreen() {
  return <ScreenPlaceholder title="Thermal Printers" />;
}

export default PrinterSettingsScreen;
