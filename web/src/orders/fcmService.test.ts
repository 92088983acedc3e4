import { expect, it, vi } from 'vitest';
import { fcmService } from './fcmService';

it('receives nothing on the desktop: init and destroy only mark it and log', () => {
  const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
  fcmService.init();
  expect(fcmService.isInitialized).toBe(true);
  expect(log).toHaveBeenLastCalledWith(expect.stringMatching(/^\[FCMService\] .*event stream/));
  expect(fcmService.sendTokenToServer('push-token')).toBeUndefined();
  fcmService.destroy();
  expect(fcmService.isInitialized).toBe(false);
  expect(fcmService.unsubscribeToken).toBeNull();
  expect(fcmService.unsubscribeNotification).toBeNull();
  expect(log).toHaveBeenLastCalledWith('[FCMService] Push receiver stopped.');
  log.mockRestore();
});
