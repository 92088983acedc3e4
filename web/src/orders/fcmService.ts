// Push notifications are not used by the desktop terminal (the cloud event stream serves it);
// this stub keeps the start-up and shut-down calls in one place.

let active = false;

export const fcmService = {
  init(): void {
    active = true;
    console.log('[FCM] Push notifications are disabled on the desktop terminal.');
  },
  destroy(): void {
    active = false;
    console.log('[FCM] Push notification stub stopped.');
  },
  isActive(): boolean {
    return active;
  },
};

export default fcmService;
