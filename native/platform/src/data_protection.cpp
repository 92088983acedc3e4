/*
 * Seals byte strings with AES-256-GCM under a single key kept in a file, and opens them again.
 * protect and unprotect both get the key through load_key, which works out the path, reads the
 * file afresh on each call and, for protect alone, creates it when nothing is there. The key then
 * stays in a local Key until the call returns. Failures come back as one fixed text per direction,
 * so a caller cannot tell a missing key from damaged data.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/unique_fd.h"
#include "platform/private_files.h"

namespace tamrix::platform {
namespace {

// Sealed layout: format byte, nonce, ciphertext, tag.
constexpr unsigned char kFormat = 1;
constexpr std::size_t kKeySize = 32;
// OpenSSL's default nonce length for GCM, so no call sets it; another size here would need one.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 1 + 12 + 16 = 29 bytes, which is also the full length of a sealed empty value.
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;
constexpr const char* kKeyFileName = "data_protection.key";

// The key in memory, wiped when it is no longer needed.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // OPENSSL_cleanse rather than memset, which the compiler may drop for memory that is about to
  // die.
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

std::string non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::filesystem::path home_folder() {
  if (std::string home = non_empty_env("HOME"); !home.empty()) return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // pw_dir points into buffer, so it must become a path before this function returns.
    return found->pw_dir;
  }
  return {};
}

// Reads the key file; a file that is not exactly kKeySize bytes is refused, never replaced,
// since replacing it would lose every value protected under it.
bool read_key(const std::filesystem::path& path, Key& key) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return false;
  // One spare byte exposes a file that is too long: 33 or more bytes fill the buffer to 33, which
  // is not 32.
  std::array<unsigned char, kKeySize + 1> buffer{};
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t got = ::read(file.get(), buffer.data() + filled, buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bool ok = filled == kKeySize;
  if (ok) std::copy_n(buffer.begin(), kKeySize, key.bytes.begin());
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return ok;
}

// Writes a fresh key under a private temporary name and links it into place, so a reader never
// sees a half-written key and two processes starting together end with the same key.
bool create_key_file(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!create_private_directories(folder)) return false;

  std::array<unsigned char, 8> suffix_bytes{};
  Key fresh;
  if (RAND_bytes(fresh.bytes.data(), kKeySize) != 1 || RAND_bytes(suffix_bytes.data(), suffix_bytes.size()) != 1) {
    return false;
  }
  std::string suffix;
  // Uses the low four bits of each byte, so 0x3a gives 'a' and eight bytes give eight hex digits.
  for (unsigned char b : suffix_bytes) suffix += "0123456789abcdef"[b & 0x0F];
  const std::filesystem::path temp = folder / (std::string(kKeyFileName) + "." + suffix + ".tmp");

  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return false;
  // The key is flushed to disk before it is linked, so a crash cannot leave the final name
  // pointing at missing content.
  bool written = write_all(file.get(), fresh.bytes.data(), kKeySize) && ::fsync(file.get()) == 0 && file.close() == 0;
  // link refuses to replace an existing name, where rename would overwrite it. EEXIST means
  // another process got there first, and its key stands.
  bool linked = written && (::link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(temp.c_str());
  if (!linked) return false;

  // Flushes the new directory entry as well; the key is already usable, so a failure here is not
  // reported.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

bool load_key(Key& key, bool create_when_missing) {
  const std::filesystem::path path = protection_key_path();
  if (path.empty()) return false;
  if (read_key(path, key)) return true;
  if (!create_when_missing) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return false;  // present but unusable: leave it alone
  // Read back from disk instead of using the bytes just generated: if another process linked
  // first, the file holds its key.
  return create_key_file(path) && read_key(path, key);
}

}  // namespace

std::filesystem::path protection_key_path() {
  if (std::string dir = non_empty_env("TAMRIX_KEY_DIR"); !dir.empty()) return std::filesystem::path(dir) / kKeyFileName;
  std::filesystem::path config = non_empty_env("XDG_CONFIG_HOME");
  // A relative value is ignored, so the key's location does not shift with the working directory.
  if (config.empty() || !config.is_absolute()) {
    std::filesystem::path home = home_folder();
    if (home.empty()) return {};
    config = home / ".config";
  }
  return config / "tamrix-pos" / kKeyFileName;
}

Expected<Bytes, std::string> protect(std::span<const unsigned char> plain) {
  // Keeps the sealed size within INT_MAX, the limit unprotect accepts, and the plain size within
  // OpenSSL's int length.
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kOverhead) return fail(std::string(kProtectFailed));
  Key key;
  if (!load_key(key, true)) return fail(std::string(kProtectFailed));

  // For 10 plain bytes this is 39: format at 0, nonce at 1 to 12, ciphertext at 13 to 22, tag at
  // 23 to 38.
  Bytes sealed(kOverhead + plain.size());
  sealed[0] = kFormat;
  unsigned char* nonce = sealed.data() + 1;
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  // Each call needs a new nonce, since repeating one under the same key breaks GCM.
  if (RAND_bytes(nonce, kNonceSize) != 1) return fail(std::string(kProtectFailed));

  CipherContext ctx = new_context();
  int length = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            (plain.empty() ||
             EVP_EncryptUpdate(ctx.get(), cipher, &length, plain.data(), static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), cipher + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) return fail(std::string(kProtectFailed));
  return sealed;
}

Expected<Bytes, std::string> unprotect(std::span<const unsigned char> sealed) {
  // The length test comes first, so the format byte is read only when it exists.
  if (sealed.size() < kOverhead || sealed.size() > static_cast<std::size_t>(INT_MAX) || sealed[0] != kFormat) return fail(std::string(kUnprotectFailed));
  Key key;
  // Never creates a key: a new one could not open anything sealed earlier.
  if (!load_key(key, false)) return fail(std::string(kUnprotectFailed));

  const unsigned char* nonce = sealed.data() + 1;
  const unsigned char* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = sealed.size() - kOverhead;
  // OpenSSL takes the expected tag through a non-const pointer; it only reads it.
  std::array<unsigned char, kTagSize> tag{};
  std::copy_n(cipher + cipher_size, kTagSize, tag.begin());

  Bytes plain(cipher_size);
  CipherContext ctx = new_context();
  int length = 0;
  // EVP_DecryptFinal_ex is what checks the tag, so the tag must be set before it; until then the
  // decrypted bytes are unverified.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            (cipher_size == 0 ||
             EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipher, static_cast<int>(cipher_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) == 1;
  if (!ok) {
    // Decryption fills plain before the tag is checked, so rejected output is wiped and not handed
    // out.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(std::string(kUnprotectFailed));
  }
  return plain;
}

}  // namespace tamrix::platform
