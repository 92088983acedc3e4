/*
 * The id a merge gives the copy of a line it puts on the bill it merges into. The LAN hub derives
 * the same text (native/mesh/merged_line_id.h) to find a merge's copies, so both must agree byte
 * for byte: change one, change both, and the shared cases in tests/support/merged-line-id-cases.json.
 *
 * The plain form `<into>_m_<source>` names the line it copies. The hub takes no id over 100 bytes,
 * and a bill merged twice copies copies (`<T3>_m_<T2>_m_<line>`): past that length the source id is
 * replaced by "h" and the 16 hex digits of the 64-bit FNV-1a hash of its UTF-8 bytes. Order ids are
 * UUIDs (36 bytes), so the hashed form is 56 bytes; it fits for any order id up to 80 bytes.
 */

/** The longest id, in UTF-8 bytes, the hub takes in a push. */
export const MAX_ID_BYTES = 100;

const FNV_OFFSET_BASIS = 0xcbf29ce484222325n;
const FNV_PRIME = 0x100000001b3n;
const encoder = new TextEncoder();

/** The 64-bit FNV-1a hash of a text's UTF-8 bytes, as 16 lowercase hex digits. */
export function fnv1a64Hex(text: string): string {
  let hash = FNV_OFFSET_BASIS;
  for (const byte of encoder.encode(text)) {
    hash = BigInt.asUintN(64, (hash ^ BigInt(byte)) * FNV_PRIME);
  }
  return hash.toString(16).padStart(16, '0');
}

/** The id of the copy of line `sourceLineId` that a merge puts on order `intoOrderId`. */
export function mergedLineId(intoOrderId: string, sourceLineId: string): string {
  const plain = `${intoOrderId}_m_${sourceLineId}`;
  if (encoder.encode(plain).length <= MAX_ID_BYTES) return plain;
  return `${intoOrderId}_m_h${fnv1a64Hex(sourceLineId)}`;
}
