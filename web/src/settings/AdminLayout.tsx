// Placeholder until this section layout is built: shows its title and the section's child routes.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function AdminLayout() {
  return <ScreenPlaceholder title="Captain & QR Hub" section />;
}

export default AdminLayout;
