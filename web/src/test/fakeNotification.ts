// A stand-in for the browser's Notification: the permission is settable, every shown
// notification is recorded with its title, body and tag, and permission requests are counted.
export interface ShownNotification {
  title: string;
  body: string | undefined;
  tag: string | undefined;
}

export class FakeNotification {
  static permission: NotificationPermission = 'default';
  static shown: ShownNotification[] = [];
  static requests = 0;
  /** What the next permission request answers. */
  static answer: NotificationPermission = 'granted';

  constructor(title: string, options: NotificationOptions = {}) {
    FakeNotification.shown.push({ title, body: options.body, tag: options.tag });
  }

  static async requestPermission(): Promise<NotificationPermission> {
    FakeNotification.requests += 1;
    FakeNotification.permission = FakeNotification.answer;
    return FakeNotification.answer;
  }

  static reset(permission: NotificationPermission = 'default'): void {
    FakeNotification.permission = permission;
    FakeNotification.shown = [];
    FakeNotification.requests = 0;
    FakeNotification.answer = 'granted';
  }
}
