// What a screen or service says of a failure: a thrown Error's own message, else a fallback.

/** An Error's message, else the thrown value as text. */
export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** An Error's message when it has one, else the caller's fallback. */
export const messageOr = (error: unknown, fallback: string): string =>
  error instanceof Error && error.message ? error.message : fallback;
