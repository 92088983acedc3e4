// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function AiAdvisorScreen() {
  return <ScreenPlaceholder title="AI Chatbot" />;
}

export default AiAdvisorScreen;
