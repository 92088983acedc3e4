// The id a merge gives the copy of a line it puts on the bill it merges into, derived as the page
// derives it (web/src/model/mergedLineId.ts) so the hub finds a merge's copies: change one, change
// both, and the shared cases in tests/support/merged-line-id-cases.json.
//
// The plain form `<into>_m_<source>` names the line it copies. A bill merged twice copies copies
// (`<T3>_m_<T2>_m_<line>`), past the 100 bytes an id may hold: then the source id is replaced by
// "h" and the 16 hex digits of the 64-bit FNV-1a hash of its bytes, and the id no longer says which
// line it copies. Order ids are UUIDs (36 bytes): the hashed form, 56 bytes, fits for any order id
// up to 80 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamrix::mesh {

// The longest id, in bytes, a pushed row may have.
inline constexpr std::size_t kMaxMergedLineIdBytes = 100;

// The 64-bit FNV-1a hash of `bytes`.
std::uint64_t fnv1a_64(std::string_view bytes);

// The id of the copy of line `source` (UTF-8) that a merge puts on order `into`.
std::string merged_line_id(std::string_view into, std::string_view source);

}  // namespace tamrix::mesh
