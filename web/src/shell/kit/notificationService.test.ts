import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeAudioContext } from '../../test/fakeAudioContext';
import { FakeNotification } from '../../test/fakeNotification';

type NotificationModule = typeof import('./notificationService');

let module: NotificationModule;
const service = () => module.notificationService;

/** A fresh page: no shared audio context, no remembered orders, no chime played yet. */
async function loadPage(): Promise<void> {
  vi.resetModules();
  module = await import('./notificationService');
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-13T10:00:00Z'));
  FakeNotification.reset('granted');
  FakeAudioContext.reset();
  vi.stubGlobal('Notification', FakeNotification);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  for (const method of ['log', 'warn'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
  await loadPage();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('permission', () => {
  it('asks once while undecided, and logs the outcome', async () => {
    FakeNotification.reset('default');
    FakeNotification.answer = 'denied';
    await service().init();
    FakeNotification.permission = 'default'; // still undecided: the user closed the prompt
    await service().init();
    expect(FakeNotification.requests).toBe(1);
    expect(console.log).toHaveBeenCalledWith('[NotificationService] Notification permission: denied');
  });

  it.each(['granted', 'denied'] as const)('does not ask when the permission is already %s', async (permission) => {
    FakeNotification.reset(permission);
    await service().init();
    expect(FakeNotification.requests).toBe(0);
  });

  it('resolves without the facility and when the request fails', async () => {
    vi.stubGlobal('Notification', undefined);
    await expect(service().init()).resolves.toBeUndefined();
    vi.stubGlobal('Notification', FakeNotification);
    FakeNotification.reset('default');
    vi.spyOn(FakeNotification, 'requestPermission').mockRejectedValue(new Error('blocked'));
    await expect(service().init()).resolves.toBeUndefined();
    expect(console.warn).toHaveBeenCalledWith('[NotificationService] Permission request failed:', expect.any(Error));
  });
});

describe('alerts', () => {
  it('shows a notification when granted, else writes the console line', () => {
    service().sendAlert('Title', 'Body');
    expect(FakeNotification.shown).toEqual([{ title: 'Title', body: 'Body', tag: undefined }]);

    for (const permission of ['denied', 'default'] as const) {
      FakeNotification.permission = permission;
      service().sendAlert('Title', permission);
      expect(console.log).toHaveBeenLastCalledWith(`[Notification Alert] Title: ${permission}`);
    }
    vi.stubGlobal('Notification', undefined);
    service().sendAlert('No facility', 'here');
    expect(console.log).toHaveBeenLastCalledWith('[Notification Alert] No facility: here');
    expect(FakeNotification.shown).toHaveLength(1);
  });

  it('swallows and logs a notification that fails to show', () => {
    vi.stubGlobal(
      'Notification',
      Object.assign(
        function Broken() {
          throw new Error('no display');
        },
        { permission: 'granted' },
      ),
    );
    expect(() => service().sendAlert('T', 'B')).not.toThrow();
    expect(console.warn).toHaveBeenCalledWith('[NotificationService] Failed to show notification:', expect.any(Error));
  });

  // [case, arguments, body]
  const newOrders: Array<[string, Parameters<NotificationModule['notificationService']['sendNewOrderAlert']>, string]> = [
    ['plain', [12, 3, 450], 'Order #12 — 3 item(s) — ₹450'],
    ['total rounded to whole rupees', [13, 1, 449.6], 'Order #13 — 1 item(s) — ₹450'],
    ['total given as text', ['Q-7', 2, '99.5'], 'Order #Q-7 — 2 item(s) — ₹100'],
    ['customer with phone', [14, 2, 120, 'Asha', '9876543210'], 'Order #14 — 2 item(s) — ₹120 | Customer: Asha (9876543210)'],
    ['customer without phone', [15, 2, 120, 'Ravi'], 'Order #15 — 2 item(s) — ₹120 | Customer: Ravi (N/A)'],
    ['phone without customer', [16, 2, 120, '', '9876543210'], 'Order #16 — 2 item(s) — ₹120'],
  ];

  it.each(newOrders)('new order text: %s', (_case, args, body) => {
    service().sendNewOrderAlert(...args);
    expect(FakeNotification.shown).toEqual([{ title: '🔔 New Order Received!', body, tag: undefined }]);
  });

  it('announces a repeat of the same order, items and total only after 15 s', () => {
    service().sendNewOrderAlert(12, 3, 450);
    vi.advanceTimersByTime(10_000);
    service().sendNewOrderAlert(12, 3, 450);
    expect(FakeNotification.shown).toHaveLength(1);
    service().sendNewOrderAlert(12, 4, 450); // one more item: a new key
    expect(FakeNotification.shown).toHaveLength(2);
    vi.advanceTimersByTime(5_000);
    service().sendNewOrderAlert(12, 3, 450);
    expect(FakeNotification.shown).toHaveLength(3);
  });

  it('forgets only announcements past the 15 s window when the memory grows beyond 100', () => {
    service().sendNewOrderAlert('old', 1, 10);
    vi.advanceTimersByTime(16_000);
    for (let order = 1; order <= 101; order += 1) service().sendNewOrderAlert(order, 1, 10);
    expect(FakeNotification.shown).toHaveLength(102);
    service().sendNewOrderAlert(1, 1, 10); // still inside its window
    service().sendNewOrderAlert('old', 1, 10); // forgotten, and past its window anyway
    expect(FakeNotification.shown.map((shown) => (shown.body ?? '').split(' ')[1])).toEqual(
      ['#old', ...Array.from({ length: 101 }, (_, index) => `#${index + 1}`), '#old'],
    );
  });

  it('low stock: nothing for none, one line for one, the first three and a count for more', () => {
    const item = (index: number) => ({ name: `Item ${index}`, currentStock: index, unit: 'kg', minStockLevel: 5 });
    service().sendLowStockAlert([]);
    expect(FakeNotification.shown).toEqual([]);

    service().sendLowStockAlert([{ name: 'Paneer', currentStock: 0.5, unit: 'kg' }]);
    service().sendLowStockAlert([1, 2, 3].map(item));
    service().sendLowStockAlert([1, 2, 3, 4, 5].map(item));
    expect(FakeNotification.shown).toEqual([
      { title: '⚠️ Low Stock Alert', body: 'Paneer is running low — 0.5 kg remaining', tag: undefined },
      { title: '⚠️ 3 Items Running Low', body: 'Item 1: 1 kg, Item 2: 2 kg, Item 3: 3 kg', tag: undefined },
      { title: '⚠️ 5 Items Running Low', body: 'Item 1: 1 kg, Item 2: 2 kg, Item 3: 3 kg +2 more', tag: undefined },
    ]);
  });

  it('low stock without permission goes to the console', () => {
    FakeNotification.permission = 'denied';
    service().sendLowStockAlert([{ name: 'Milk', currentStock: 2, unit: 'L' }]);
    expect(console.log).toHaveBeenCalledWith('[Notification Alert] ⚠️ Low Stock Alert: Milk is running low — 2 L remaining');
  });
});

describe('sounds', () => {
  const context = () => FakeAudioContext.instances[0];

  it('the chime: two sine tones with their offsets, levels and fade 20 ms before the end', () => {
    module.getAudioContext();
    context().currentTime = 5;
    service().playNotificationSound();
    expect(FakeAudioContext.instances).toHaveLength(1);
    const tones = context().tones();
    expect(tones.map(({ type, frequency, start, stop, toSpeakers }) => ({ type, frequency, start, stop, toSpeakers }))).toEqual([
      { type: 'sine', frequency: 587.33, start: 5, stop: expect.closeTo(5.15, 10), toSpeakers: true },
      { type: 'sine', frequency: 880, start: expect.closeTo(5.12, 10), stop: expect.closeTo(5.42, 10), toSpeakers: true },
    ]);
    expect(tones[0].gain).toEqual([
      ['set', 0.15, 5],
      ['exponentialRamp', 0.01, expect.closeTo(5.13, 10)],
    ]);
    expect(tones[1].gain).toEqual([
      ['set', 0.15, expect.closeTo(5.12, 10)],
      ['exponentialRamp', 0.01, expect.closeTo(5.4, 10)],
    ]);
  });

  it('the success arpeggio: four tones from the context\'s current time, no rate limit', () => {
    service().playNotificationSound(); // creates the context
    context().oscillators.length = 0;
    context().currentTime = 2;
    service().playSuccessSound();
    service().playSuccessSound();
    const tones = context().tones();
    expect(tones).toHaveLength(8);
    expect(tones.slice(0, 4).map(({ frequency, start, stop }) => [frequency, start, stop])).toEqual([
      [523.25, 2, expect.closeTo(2.12, 10)],
      [659.25, expect.closeTo(2.08, 10), expect.closeTo(2.2, 10)],
      [783.99, expect.closeTo(2.16, 10), expect.closeTo(2.28, 10)],
      [1046.5, expect.closeTo(2.24, 10), expect.closeTo(2.49, 10)],
    ]);
    for (const tone of tones) {
      expect(tone.gain[0].slice(0, 2)).toEqual(['set', 0.08]);
      expect(tone.gain[1][0]).toBe('exponentialRamp');
      expect(tone.gain[1][1]).toBe(0.001);
      expect(tone.gain[1][2]).toBeCloseTo((tone.stop ?? 0) - 0.02, 10);
    }
  });

  it('plays the chime at most once per 2.5 s', () => {
    const chimes = () => context().tones().length / 2;
    service().playNotificationSound();
    vi.advanceTimersByTime(1_000);
    service().playNotificationSound();
    expect(chimes()).toBe(1);
    vi.advanceTimersByTime(1_499);
    service().playNotificationSound();
    expect(chimes()).toBe(1);
    vi.advanceTimersByTime(1);
    service().playNotificationSound();
    expect(chimes()).toBe(2);
    vi.advanceTimersByTime(3_000);
    service().playNotificationSound();
    expect(chimes()).toBe(3);
  });

  it('keeps one shared context, replaces a closed one and resumes a suspended one', () => {
    const first = module.getAudioContext();
    expect(module.getAudioContext()).toBe(first);
    expect(FakeAudioContext.instances).toHaveLength(1);

    FakeAudioContext.instances[0].state = 'suspended';
    expect(module.getAudioContext()).toBe(first);
    expect(FakeAudioContext.instances[0].resumes).toBe(1);

    FakeAudioContext.instances[0].state = 'closed';
    const second = module.getAudioContext();
    expect(second).not.toBe(first);
    expect(FakeAudioContext.instances).toHaveLength(2);
  });

  it('falls back to the prefixed constructor', () => {
    vi.stubGlobal('AudioContext', undefined);
    vi.stubGlobal('webkitAudioContext', FakeAudioContext);
    service().playSuccessSound();
    expect(context().tones()).toHaveLength(4);
  });

  it('is silent without Web Audio and when the context cannot be made or play', () => {
    vi.stubGlobal('AudioContext', undefined);
    expect(module.getAudioContext()).toBeNull();
    expect(() => service().playNotificationSound()).not.toThrow();
    expect(() => service().playSuccessSound()).not.toThrow();
    expect(console.warn).not.toHaveBeenCalled();

    vi.stubGlobal('AudioContext', function Refused() {
      throw new Error('too many contexts');
    });
    expect(module.getAudioContext()).toBeNull();
    expect(() => service().playSuccessSound()).not.toThrow();
    expect(console.warn).toHaveBeenCalledWith('[NotificationService] Web Audio is unavailable:', expect.any(Error));

    vi.stubGlobal('AudioContext', FakeAudioContext);
    vi.spyOn(FakeAudioContext.prototype, 'createOscillator').mockImplementation(() => {
      throw new Error('device lost');
    });
    expect(() => service().playSuccessSound()).not.toThrow();
    expect(console.warn).toHaveBeenCalledWith('[NotificationService] Failed to play success sound:', expect.any(Error));
  });
});
