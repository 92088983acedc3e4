// Clock-driven texts of the dashboard header and chart: greeting, update age and hour labels.

export function greetingAt(at: Date): string {
  const hour = at.getHours();
  if (hour < 12) return 'Good Morning';
  if (hour < 17) return 'Good Afternoon';
  return 'Good Evening';
}

/** How long ago the figures were loaded: "Just now", "42s ago", "3m ago". */
export function updateAgeText(lastLoadAt: number, now: number): string {
  const seconds = Math.floor((now - lastLoadAt) / 1000);
  if (seconds < 10) return 'Just now';
  if (seconds < 60) return `${seconds}s ago`;
  return `${Math.floor(seconds / 60)}m ago`;
}

/** "12 AM", "1 AM" … "12 PM" … "11 PM". */
export function hourLabel(hour: number): string {
  const onClock = hour % 12 === 0 ? 12 : hour % 12;
  return `${onClock} ${hour < 12 ? 'AM' : 'PM'}`;
}

export function pendingChangesText(queueLength: number): string {
  return `${queueLength} ${queueLength === 1 ? 'item' : 'items'}`;
}

/**
 * The dashboard's sync state. The label follows the sidebar's rule: "Cloud Synced" only while
 * online with nothing waiting; online with changes waiting, their count. The sync bar's sentence
 * says only whether the terminal is connected: the waiting count stands beside it.
 */
export function syncStatusTexts(isOnline: boolean, queueLength: number): { synced: boolean; label: string; sentence: string } {
  if (!isOnline) return { synced: false, label: 'Offline Mode', sentence: 'POS is running offline. Changes are saved locally.' };
  const sentence = 'POS is connected to the Cloud database.';
  if (queueLength > 0) return { synced: false, label: `${queueLength} Unsaved Local`, sentence };
  return { synced: true, label: 'Cloud Synced', sentence };
}
