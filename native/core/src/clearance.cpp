#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "core/database.h"

namespace tamrix::core {

std::string random_hex_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random generator unavailable");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0F]);
  }
  return token;
}

DbResult<std::string> Database::get_clearance_nonce() {
  auto nonce = clearance_nonce_.lock();
  if (nonce.poisoned()) return fail(DatabaseError::validation("Nonce mutex poisoned"));
  return std::string(*nonce);
}

// Placeholder: the clearance check and wipe replace these.
DbResult<bool> Database::clear_all(const std::string&) { return fail(DatabaseError::unauthorized("Unauthorized database wipe request")); }
DbResult<bool> Database::wipe_all_tables() { return fail(DatabaseError::validation("not built")); }

}  // namespace tamrix::core
