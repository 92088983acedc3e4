// The text an inventory screen shows for a failure: the error's own message, else the screen's fallback.
export const messageOr = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);
