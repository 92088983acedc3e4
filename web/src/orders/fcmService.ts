/*
 * The push-receiver slot of the page. The desktop terminal receives no push messages: new orders
 * and updates reach it through the cloud event stream and the HTTP sync, so this only keeps the
 * start-up and shut-down calls in one place and logs under "[FCMService]".
 */

const TAG = '[FCMService]';

export const fcmService = {
  unsubscribeToken: null as (() => void) | null,
  unsubscribeNotification: null as (() => void) | null,
  isInitialized: false,

  init(): void {
    fcmService.isInitialized = true;
    console.log(`${TAG} Push notifications are off on the desktop; the cloud event stream and HTTP sync deliver orders instead.`);
  },

  /** The desktop registers no push token anywhere. */
  sendTokenToServer(_token: string): void {},

  destroy(): void {
    fcmService.isInitialized = false;
    console.log(`${TAG} Push receiver stopped.`);
  },
};

export default fcmService;
