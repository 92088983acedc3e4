// Desktop notifications for new orders. Start-up only asks for the permission; showing them
// belongs to the order screens.

export const notificationService = {
  /** Asks once, while the permission is undecided; never rejects. */
  async init(): Promise<void> {
    try {
      if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
      await Notification.requestPermission();
    } catch (error) {
      console.warn('[Notifications] Permission request failed:', error);
    }
  },
};

export default notificationService;
