import { describe, expect, it } from 'vitest';
import { redactDeep, redactSensitive } from './redact';

describe('redactSensitive', () => {
  // [case, input, expected]
  const cases: Array<[string, string, string]> = [
    ['card in groups of four', 'Paid with 4111 1111 1111 1111 today', 'Paid with [REDACTED_CARD] today'],
    ['card with hyphens', 'card 5500-0000-0000-0004 declined', 'card [REDACTED_CARD] declined'],
    ['12 digits stay', 'Order 123456789012 saved', 'Order 123456789012 saved'],
    ['a lone 13-digit time counts as a card', 'at 1704445500000 failed', 'at [REDACTED_CARD] failed'],
    ['bearer header', 'Authorization: Bearer abc.DEF-123_~+/xyz==', 'Authorization: Bearer [REDACTED_TOKEN]'],
    ['bearer in any case', 'sent bearer tok3n', 'sent Bearer [REDACTED_TOKEN]'],
    ['jwt', 'token eyJhbGciOi.eyJzdWIiOjF9.sig-_x rejected', 'token [REDACTED_JWT] rejected'],
    [
      'json secret and pin keep names and quotes',
      '{"password":"hunter2","pin":"1234","name":"Asha"}',
      '{"password":"[REDACTED_SECRET]","pin":"[REDACTED_PIN]","name":"Asha"}',
    ],
    ['key=value secret', 'apiKey=sk_live_9, retry', 'apiKey=[REDACTED_SECRET], retry'],
    ['single-quoted secret', "{'accessToken': 'a b'}", "{'accessToken': '[REDACTED_SECRET] b'}"],
    ['longer name ending in a secret name', 'client_secret=s3cr3t&x done', 'client_secret=[REDACTED_SECRET] done'],
    ['newpwd', 'NEWPWD: hello world', 'NEWPWD: [REDACTED_SECRET] world'],
    ['bot api key', 'bot_api_key="k1"}', 'bot_api_key="[REDACTED_SECRET]"}'],
    ['six-digit value after pin is redacted', 'pin: 560001', 'pin: [REDACTED_PIN]'],
    ['two digits after pin stay', 'pin: 12', 'pin: 12'],
    ['upi pin in capitals', 'UPI_PIN=123456', 'UPI_PIN=[REDACTED_PIN]'],
    ['mpin', "mpin = '9876'", "mpin = '[REDACTED_PIN]'"],
    [
      'token in an event-stream address',
      'GET https://node.example/sse?restaurantId=r1&token=tk_9%2Bab.c failed',
      'GET https://node.example/sse?restaurantId=r1&token=[REDACTED_TOKEN] failed',
    ],
    ['token first in a query, in capitals', '/sse?TOKEN=abc&restaurantId=r1', '/sse?TOKEN=[REDACTED_TOKEN]&restaurantId=r1'],
    ['longer name ending in token=', 'refresh_token=xyz;next', 'refresh_token=[REDACTED_TOKEN];next'],
    ['a secret-named token keeps its secret mark', 'accessToken=sk_1', 'accessToken=[REDACTED_SECRET]'],
    ['a Bearer value after token= is redacted once', 'x?token=Bearer abc', 'x?token=Bearer [REDACTED_TOKEN]'],
    ['an empty token stays', 'token=&restaurantId=r1', 'token=&restaurantId=r1'],
    ['harmless text unchanged', 'Cannot read properties of undefined', 'Cannot read properties of undefined'],
  ];

  it.each(cases)('%s', (_name, input, expected) => {
    expect(redactSensitive(input)).toBe(expected);
  });

  it('returns values that are not non-empty texts unchanged', () => {
    const object = { a: 1 };
    expect(redactSensitive('')).toBe('');
    expect(redactSensitive(42)).toBe(42);
    expect(redactSensitive(null)).toBe(null);
    expect(redactSensitive(object)).toBe(object);
  });
});

describe('redactDeep', () => {
  it('replaces secret and pin fields by name, redacts texts elsewhere, passes other scalars', () => {
    const input = {
      apiKey: 12345,
      APIKEY: 'x',
      note: 'header Bearer abc123',
      pin: true,
      upi_pin: 4321,
      count: 7,
      nothing: null,
      nested: { password: 'p', list: ['pin=1234', 5, { secret: 's' }] },
    };
    expect(redactDeep(input)).toEqual({
      apiKey: '[REDACTED_SECRET]',
      APIKEY: '[REDACTED_SECRET]',
      note: 'header Bearer [REDACTED_TOKEN]',
      pin: true,
      upi_pin: '[REDACTED_PIN]',
      count: 7,
      nothing: null,
      nested: { password: '[REDACTED_SECRET]', list: ['pin=[REDACTED_PIN]', 5, { secret: '[REDACTED_SECRET]' }] },
    });
    expect(input.apiKey).toBe(12345); // a copy, the caller's object is untouched
  });

  it('survives self-references and keeps shared objects', () => {
    const shared = { token: 'Bearer t' };
    const input: Record<string, unknown> = { a: shared, b: shared };
    input.self = input;
    expect(redactDeep(input)).toEqual({
      a: { token: 'Bearer [REDACTED_TOKEN]' },
      b: { token: 'Bearer [REDACTED_TOKEN]' },
      self: '[Circular]',
    });
  });
});
