// Stored JSON that must be an object (a map of flags, a user, a payload): arrays and null are not.

export function isJsonObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** Parses text that must hold a JSON object; throws when it does not parse or is no object. */
export function parseJsonObject(text: string): Record<string, unknown> {
  const parsed: unknown = JSON.parse(text);
  if (!isJsonObject(parsed)) throw new SyntaxError(`Expected a JSON object, got: ${text.slice(0, 40)}`);
  return parsed;
}
