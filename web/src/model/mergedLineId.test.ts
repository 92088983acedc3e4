import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { fnv1a64Hex, MAX_ID_BYTES, mergedLineId } from './mergedLineId';

// The same cases the LAN hub's derivation is tested against: both must name a merge's copies alike.
const shared = JSON.parse(readFileSync(resolve(import.meta.dirname, '../../../tests/support/merged-line-id-cases.json'), 'utf8')) as {
  fnv1a64: Array<[string, string]>;
  mergedLineIds: Array<{ case: string; into: string; source: string; id: string }>;
};
const bytes = (text: string) => new TextEncoder().encode(text).length;

describe('mergedLineId', () => {
  it.each(shared.fnv1a64)('FNV-1a of %j is %s', (text, hex) => {
    expect(fnv1a64Hex(text)).toBe(hex);
  });

  it.each(shared.mergedLineIds)('$case', ({ into, source, id }) => {
    expect(mergedLineId(into, source)).toBe(id);
  });

  it('keeps the ids of a bill merged again and again within what the hub takes, one copy a line', () => {
    const orderId = (n: number) => `${String(n).padStart(8, '0')}-8e4d-4a1b-9f27-5c3d1e8a7b64`;
    const lines = ['7c1e9a3f-2b5d-4e8c-a6f1-3d9b0e2c5a47', '7c1e9a3f-2b5d-4e8c-a6f1-3d9b0e2c5a48'];
    const seen = new Set(lines);
    let copies = lines;
    for (let merge = 1; merge <= 6; merge += 1) {
      copies = copies.map((id) => mergedLineId(orderId(merge), id));
      for (const id of copies) expect(bytes(id), id).toBeLessThanOrEqual(MAX_ID_BYTES);
      for (const id of copies) seen.add(id);
    }
    expect(seen.size).toBe(14);
  });
});
