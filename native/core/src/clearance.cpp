#include "core/clearance.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "base/unicode_text.h"
#include "core/backup.h"
#include "core/database.h"

namespace tamrix::core {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string to_hex(const unsigned char* bytes, size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(kHexDigits[bytes[i] >> 4]);
    text.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// An environment value counts only when it is valid UTF-8; an empty value counts.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (to_valid_utf8(text) != text) return std::nullopt;
  return text;
}

// Elevated staff of every restaurant in the file. A lock that cannot be taken or a failing
// query gives no hashes, so only the salt form can then match.
std::vector<std::string> elevated_pin_hashes(Database& db) {
  auto lock = db.lock_connection();
  if (!lock) return {};
  auto stmt = prepare(lock->get(),
                      "SELECT pin_hash FROM staff WHERE role IN ('OWNER', 'MANAGER', 'ADMIN') AND deleted_at IS NULL");
  if (!stmt) return {};
  auto rows = collect_rows(lock->get(), stmt->get());
  if (!rows) return {};
  return collect_pin_hashes(*rows);
}

// Deletes every row of every table in one transaction. A ROLLBACK is sent only for the
// transaction begun here: when BEGIN fails, the open transaction belongs to another caller.
DbStatus delete_every_row(sqlite3* db) {
  if (auto begun = exec_batch(db, "BEGIN TRANSACTION;"); !begun) return begun;
  for (std::string_view table : WIPE_ORDER) {
    std::string statement = "DELETE FROM ";
    statement.append(table).append(";");
    if (auto deleted = exec_batch(db, statement); !deleted) {
      (void)exec_batch(db, "ROLLBACK;");
      return deleted;
    }
  }
  if (auto committed = exec_batch(db, "COMMIT;"); !committed) {
    (void)exec_batch(db, "ROLLBACK;");
    return committed;
  }
  return {};
}

}  // namespace

std::string random_hex_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random generator unavailable");
  }
  return to_hex(bytes.data(), bytes.size());
}

std::string clearance_salt() {
  if (auto salt = unicode_env("PIN_SALT")) return *salt;
  if (auto salt = unicode_env("VITE_PIN_SALT")) return *salt;
  return std::string(kBuiltInClearanceSalt);
}

std::string clearance_token(std::string_view nonce, std::string_view secret) {
  std::string input;
  input.reserve(nonce.size() + secret.size());
  input.append(nonce).append(secret);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return to_hex(digest.data(), digest.size());
}

bool tokens_match(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

std::vector<std::string> collect_pin_hashes(const nlohmann::json& rows) {
  std::vector<std::string> hashes;
  if (!rows.is_array()) return hashes;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto pin_hash = row.find("pin_hash");
    if (pin_hash != row.end() && pin_hash->is_string()) hashes.push_back(pin_hash->get<std::string>());
  }
  return hashes;
}

DbResult<std::string> Database::get_clearance_nonce() {
  auto nonce = clearance_nonce_.lock();
  if (nonce.poisoned()) return fail(DatabaseError::validation("Nonce mutex poisoned"));
  return std::string(*nonce);
}

DbResult<bool> Database::clear_all(const std::string& client_hash) {
  {
    // Held until the token is judged and, when accepted, the nonce replaced, so one token
    // can never be accepted twice.
    auto nonce = clearance_nonce_.lock();
    if (nonce.poisoned()) return fail(DatabaseError::validation("Nonce mutex poisoned"));
    const std::string current = *nonce;
    bool accepted = tokens_match(clearance_token(current, clearance_salt()), client_hash);
    if (!accepted) {
      for (const std::string& pin_hash : elevated_pin_hashes(*this)) {
        if (tokens_match(clearance_token(current, pin_hash), client_hash)) {
          accepted = true;
          break;
        }
      }
    }
    if (!accepted) return fail(DatabaseError::unauthorized("Unauthorized database wipe request"));
    *nonce = random_hex_token();
  }

  const BackupResult backup = create_backup(*this, std::nullopt);
  if (!backup.success) {
    return fail(DatabaseError::validation("Database backup failed before wipe; clearAll aborted for safety: " +
                                          backup.error.value_or("")));
  }
  if (auto wiped = wipe_all_tables(); !wiped) return fail(wiped.error());
  clear_columns_cache();
  return true;
}

DbResult<bool> Database::wipe_all_tables() {
  auto lock = lock_connection();
  if (!lock) return fail(lock.error());
  sqlite3* db = lock->get();
  if (auto off = exec_batch(db, "PRAGMA foreign_keys = OFF;"); !off) return fail(off.error());
  const DbStatus wiped = delete_every_row(db);
  // Switched back on whatever happened to the deletions.
  const DbStatus on = exec_batch(db, "PRAGMA foreign_keys = ON;");
  if (!wiped) return fail(wiped.error());
  if (!on) return fail(on.error());
  return true;
}

}  // namespace tamrix::core
