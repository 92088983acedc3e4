/*
 * Builds a merged line's id from the target and source ids alone, so the same pair gives the same
 * id again.
 */
#include "mesh/merged_line_id.h"

#include <cstdio>

namespace tamrix::mesh {

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string merged_line_id(std::string_view into, std::string_view source) {
  std::string id = std::string(into) + "_m_";
  if (id.size() + source.size() <= kMaxMergedLineIdBytes) return id.append(source);
  // Room for the h, 16 hex digits and the closing null.
  char hashed[18];
  std::snprintf(hashed, sizeof hashed, "h%016llx", static_cast<unsigned long long>(fnv1a_64(source)));
  return id.append(hashed);
}

}  // namespace tamrix::mesh
