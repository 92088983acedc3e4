// Placeholder until this screen is built: shows its title.
import { ScreenPlaceholder } from '../shell/ScreenPlaceholder';

export function FeedbackScreen() {
  return <ScreenPlaceholder title="Feedback" />;
}

export default FeedbackScreen;
