// Text that leaves the program for a person to read elsewhere (a spreadsheet, a WhatsApp message)
// carries no control characters: a customer's name or a dish typed with a stray escape or NUL
// would otherwise reach the other program raw.

/** C0 control characters, tab and line feed among them. */
const CONTROLS = /[\u0000-\u001f]/g;
/** C0 control characters other than tab and line feed. */
const CONTROLS_BUT_LAYOUT = /[\u0000-\u0008\u000b-\u001f]/g;

/**
 * The text without C0 control characters. With `keepLayout` tab and line feed stay, for formats
 * that show them as spacing and line breaks; a carriage return is dropped, so "\r\n" stays one break.
 */
export function withoutControlCharacters(text: string, keepLayout = false): string {
  return text.replace(keepLayout ? CONTROLS_BUT_LAYOUT : CONTROLS, '');
}
