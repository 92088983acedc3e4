// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function CampaignListScreen() {
  return <ScreenPlaceholder title="Campaigns" />;
}

export default CampaignListScreen;
