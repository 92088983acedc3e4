#include "app/secure_store.h"

#include <openssl/rand.h>

#include <array>
#include <fstream>
#include <iterator>
#include <span>

#include "base/atomic_file.h"
#include "base/json_depth.h"
#include "core/backup.h"
#include "platform/data_protection.h"
#include "platform/private_files.h"

namespace tamrix::app {
namespace {

using nlohmann::json;

constexpr const char* kStoreFileName = "tamrix_store.json";
constexpr std::size_t kMinMeshSecretLength = 32;

// Keys whose text values hold secrets and never reach the file in plain text.
bool is_protected_key(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kProtected = {
      "mesh.secret", "auth.gemini_key", "auth.groq_key", "auth.token", "auth.bot_api_key", "bot.apiKey"};
  for (std::string_view candidate : kProtected) {
    if (key == candidate) return true;
  }
  return false;
}

std::string to_lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<platform::Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  platform::Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return bytes;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::span<const unsigned char> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = bytes[i];
    std::size_t extra = 0;
    unsigned char min_next = 0x80, max_next = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) min_next = 0xA0;
      if (lead == 0xED) max_next = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) min_next = 0x90;
      if (lead == 0xF4) max_next = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    if (bytes[i + 1] < min_next || bytes[i + 1] > max_next) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Opens with the protected bytes of a value that is not a plain text: a secret key's number,
// object or other value is protected as its JSON text behind this mark, and so is a text that
// itself begins with the mark, so every protected value reads back as the value that was set.
constexpr std::string_view kJsonValueMark{"\0json\0", 6};

// The bytes a secret key's value is protected as.
std::string protected_form(const json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (!text.starts_with(kJsonValueMark)) return text;
  }
  return std::string(kJsonValueMark) + value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The value behind a stored "encrypted_dpapi:" text, or none when it is not one or cannot be
// opened (another user's key, damaged text); such values are answered as stored.
std::optional<json> reveal(const std::string& stored) {
  if (stored.size() < kProtectedPrefix.size() || !stored.starts_with(kProtectedPrefix) || stored.size() % 2 != 0) {
    return std::nullopt;
  }
  auto sealed = from_hex(std::string_view(stored).substr(kProtectedPrefix.size()));
  if (!sealed) return std::nullopt;
  auto plain = platform::unprotect(*sealed);
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  std::string text(plain->begin(), plain->end());
  if (!text.starts_with(kJsonValueMark)) return json(std::move(text));
  json value = json::parse(std::string_view(text).substr(kJsonValueMark.size()), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The stored value as callers see it.
json revealed(const json& value) {
  if (value.is_string()) {
    if (auto plain = reveal(value.get_ref<const std::string&>())) return std::move(*plain);
  }
  return value;
}

ServiceResult<std::string> draw_mesh_secret() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail(ServiceError::plain("Secure random generator unavailable"));
  }
  return to_lower_hex(bytes);
}

// The store file's map, or why the file cannot be used (unreadable, not UTF-8, a byte-order
// mark, nested too deep to copy safely, not exactly one JSON object). No file: an empty map.
struct StoreFile {
  json map = json::object();
  std::optional<std::string> problem;
};

StoreFile read_store_file(const std::filesystem::path& path) {
  StoreFile file;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return file;
  // A folder (or a device) opens like a file here and then fails on the first read.
  if (!std::filesystem::is_regular_file(status)) {
    file.problem = "it is not a file";
    return file;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    file.problem = "it cannot be opened";
    return file;
  }
  std::string text;
  bool read_failed = false;
  try {
    // The file buffer throws on a read error whatever the stream's exception mask says.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read_failed = in.bad();
  } catch (const std::ios_base::failure&) {
    read_failed = true;
  }
  if (read_failed) {
    file.problem = "it cannot be read";
  } else if (text.starts_with("\xEF\xBB\xBF")) {  // the parser would skip a BOM
    file.problem = "it begins with a byte-order mark";
  } else if (auto nesting = json_nesting_problem(text)) {
    file.problem = "its text has " + *nesting;
  } else {
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
      file.map = std::move(parsed);
    } else {
      file.problem = parsed.is_discarded() ? "it is not JSON text" : "it holds no JSON object";
    }
  }
  return file;
}

// Moves an unusable store file out of the way under a name of its own, so the first change
// does not replace what it holds (a damaged file may still hold the restaurant and sign-in).
std::string keep_unusable_store_file(const std::filesystem::path& path, const std::string& problem) {
  const std::string stamp = core::backup_time_text(std::chrono::system_clock::now());
  std::error_code ec;
  std::filesystem::path kept;
  for (int serial = 1;; ++serial) {
    kept = path;
    kept += ".unreadable-" + stamp + (serial > 1 ? "_" + std::to_string(serial) : "");
    if (!std::filesystem::exists(kept, ec)) break;
  }
  std::filesystem::rename(path, kept, ec);
  if (ec) {
    return "[Store] " + path.string() + " cannot be used (" + problem + ") and could not be kept aside (" +
           ec.message() + "); the store starts empty and the file is replaced at the first change";
  }
  return "[Store] " + path.string() + " cannot be used (" + problem + "); it was kept as " + kept.string() +
         " and the store starts empty";
}

// Why protection failed, when the cause is the key folder: the bare message would leave the
// owner guessing (and the hub, whose secret is protected, could never start).
std::string protection_failure(std::string cause) {
  const std::filesystem::path key = platform::protection_key_path();
  constexpr const char* kHowToSet = "; set TAMRIX_KEY_DIR to a writable folder for the protection key";
  if (key.empty()) return cause + ": no folder for the protection key (no home folder)" + kHowToSet;
  const std::filesystem::path folder = key.parent_path();
  if (auto made = platform::create_private_directories(folder); !made) {
    return cause + ": the key folder " + folder.string() + " could not be created (" + made.error() + ")" + kHowToSet;
  }
  return cause;
}

}  // namespace

SecureStore::SecureStore(PrivateTag, std::filesystem::path path, json map)
    : path_(std::move(path)), map_(std::move(map)) {}

ServiceResult<std::optional<json>> SecureStore::get(const std::string& key) {
  auto map = map_.lock();
  if (map.poisoned()) return fail(ServiceError::lock(kStoreMutexPoisoned));
  auto found = map->find(key);
  if (found == map->end()) return std::optional<json>();
  return std::optional<json>(revealed(*found));
}

ServiceStatus SecureStore::set(const std::string& key, json value) {
  auto map = map_.lock();
  if (map.poisoned()) return fail(ServiceError::lock(kStoreMutexPoisoned));
  return put_locked(map, key, std::move(value));
}

ServiceStatus SecureStore::remove(const std::string& key) {
  auto map = map_.lock();
  if (map.poisoned()) return fail(ServiceError::lock(kStoreMutexPoisoned));
  map->erase(key);
  return save_locked(*map);
}

std::optional<std::string> SecureStore::get_string(const std::string& key) {
  auto value = get(key);
  if (!value || !value->has_value() || !(*value)->is_string()) return std::nullopt;
  return (*value)->get<std::string>();
}

ServiceStatus SecureStore::put_locked(Guard& map, const std::string& key, json value) {
  // The whole file is rewritten on every change: a huge value would hold every caller of the
  // store while it is written, and a store grown without bound would do so on every change.
  constexpr std::size_t kMaxValueBytes = 1024 * 1024;
  constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
  if (value.dump(-1, ' ', false, json::error_handler_t::replace).size() > kMaxValueBytes) {
    return fail(ServiceError::plain("Store value for " + key + " is larger than 1 MiB"));
  }
  // Every value of a secret key is protected, whatever it looks like: a text that already
  // begins with the prefix, or a value that is not a text, would otherwise reach the file as given.
  if (is_protected_key(key)) {
    const std::string text = protected_form(value);
    auto sealed = platform::protect(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    // A secret is never written in plain text: without protection the change is refused.
    if (!sealed) return fail(ServiceError::plain(protection_failure(sealed.error())));
    value = std::string(kProtectedPrefix) + to_lower_hex(*sealed);
  }
  std::optional<json> previous;
  if (auto found = map->find(key); found != map->end()) previous = *found;
  (*map)[key] = std::move(value);
  if (map->dump(2, ' ', false, json::error_handler_t::replace).size() > kMaxFileBytes) {
    if (previous) {
      (*map)[key] = std::move(*previous);
    } else {
      map->erase(key);
    }
    return fail(ServiceError::plain("The key-value store is full (16 MiB); remove values before adding more"));
  }
  return save_locked(*map);
}

ServiceStatus SecureStore::save_locked(const json& map) {
  std::string text;
  try {
    text = map.dump(2);
  } catch (const json::exception& error) {
    return fail(ServiceError::serialization(error.what()));
  }
  if (auto written = write_file_atomically(path_, text, 0600); !written) {
    return fail(ServiceError::io(written.error()));
  }
  return {};
}

ServiceResult<std::shared_ptr<SecureStore>> load_secure_store(const std::filesystem::path& data_dir,
                                                               const std::function<void(const std::string&)>& log) {
  if (auto made = platform::create_private_directories(data_dir); !made) return fail(ServiceError::io(made.error()));
  std::filesystem::path path = data_dir / kStoreFileName;
  StoreFile file = read_store_file(path);
  if (file.problem) {
    const std::string line = keep_unusable_store_file(path, *file.problem);
    if (log) log(line);
  }
  return std::make_shared<SecureStore>(SecureStore::PrivateTag{}, std::move(path), std::move(file.map));
}

bool is_allowed_store_key(std::string_view key) {
  if (key == kMeshSecretKey) return false;
  if (key == "windowState" || key == "db.configured" || key == kRollbackKeptCopyKey) return true;
  for (std::string_view prefix : {"printer.", "auth.", "restaurant.", "staff.", "bot."}) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

ServiceResult<std::optional<json>> get_allowed_store_value(SecureStore& store, const std::string& key) {
  if (!is_allowed_store_key(key)) return fail(ServiceError::plain("Unauthorized store key: " + key));
  return store.get(key);
}

ServiceResult<std::string> get_or_create_mesh_secret(SecureStore& store) {
  // Drawn before taking the lock; used only when no secret is stored yet.
  auto fresh = draw_mesh_secret();
  if (!fresh) return fresh;

  auto map = store.map_.lock();
  if (map.poisoned()) return fail(ServiceError::lock(kStoreMutexPoisoned));
  if (auto found = map->find(kMeshSecretKey); found != map->end()) {
    json current = revealed(*found);
    if (current.is_string() && current.get_ref<const std::string&>().size() >= kMinMeshSecretLength) {
      return current.get<std::string>();
    }
  }
  if (auto stored = store.put_locked(map, kMeshSecretKey, *fresh); !stored) return fail(stored.error());
  return fresh;
}

ServiceResult<std::string> create_mesh_secret(SecureStore& store) {
  auto fresh = draw_mesh_secret();
  if (!fresh) return fresh;

  auto map = store.map_.lock();
  if (map.poisoned()) return fail(ServiceError::lock(kStoreMutexPoisoned));
  if (auto stored = store.put_locked(map, kMeshSecretKey, *fresh); !stored) return fail(stored.error());
  return fresh;
}

Expected<std::string, std::string> SecureStore::pairing_secret() {
  auto secret = get_or_create_mesh_secret(*this);
  if (!secret) return fail(secret.error().shown());
  return std::move(*secret);
}

Expected<std::string, std::string> SecureStore::new_pairing_secret() {
  auto secret = create_mesh_secret(*this);
  if (!secret) return fail(secret.error().shown());
  return std::move(*secret);
}

}  // namespace tamrix::app
