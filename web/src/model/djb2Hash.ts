/* Order numbers derived from ids (a cloud order with no number, a fallback when counting fails). */

/** The djb2 hash of a text over its UTF-16 code units, as an unsigned 32-bit number. */
export function djb2Hash(seed: string): number {
  let hash = 5381;
  for (let i = 0; i < seed.length; i += 1) {
    hash = (Math.imul(hash, 33) + seed.charCodeAt(i)) >>> 0;
  }
  return hash;
}
