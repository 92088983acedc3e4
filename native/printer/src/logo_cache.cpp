// The logo cache: rasters in memory (at most 50, idle ones dropped after 2 hours) and in files in
// a private folder of the temporary folder, so the first bill after a restart needs no decoding.
// Every file problem just means no file caching.
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/unicode_text.h"
#include "base/unique_fd.h"
#include "printer/logo.h"

namespace tamrix::printer {
namespace {

constexpr std::size_t kKeyHeadCharacters = 40;
constexpr std::size_t kDigestHexDigits = 16;
// The largest raster load_logo_raster can write; a bigger file is not one of ours.
constexpr std::size_t kMaxRasterBytes = static_cast<std::size_t>(kMaxLogoRows) * (kLogoDotsWide / 8) + 16;

std::string short_sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "0";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length && hex.size() < kDigestHexDigits; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// The first `count` characters (a byte that starts no valid character counts as one).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) pos += decode_utf8_at(text, pos).length;
  return text.substr(0, pos);
}

std::optional<Bytes> read_cache_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a FIFO in place of the file must not hang the print.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
      static_cast<std::size_t>(info.st_size) > kMaxRasterBytes) {
    return std::nullopt;
  }
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

// Written under a fresh name and renamed into place, so a reader never sees half a raster and
// two prints writing the same logo at once cannot mix their bytes.
void write_cache_file(const std::filesystem::path& file, const Bytes& raster) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return;
  bool written = write_all(fd.get(), raster.data(), raster.size()) && ::fsync(fd.get()) == 0;
  if (fd.close() != 0 || !written || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

std::string logo_cache_key(std::string_view logo, std::uint32_t paperWidth) {
  return std::to_string(paperWidth) + "_" + std::to_string(logo.size()) + "_" +
         std::string(first_characters(logo, kKeyHeadCharacters)) + "_" + short_sha256_hex(logo);
}

std::string logo_cache_file_name(std::string_view key) {
  std::string name = "logo_cache_";
  for (char c : key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') name.push_back(c);
  }
  name += ".bin";
  return name;
}

LogoCache::LogoCache(std::optional<std::filesystem::path> folder, Clock clock, Loader loader)
    : folder_(std::move(folder)), clock_(std::move(clock)), loader_(std::move(loader)) {}

std::optional<std::filesystem::path> LogoCache::default_folder() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  return temp / "tamrix-printer";
}

std::optional<Bytes> LogoCache::get(std::string_view logo, std::uint32_t paperWidth) {
  const std::string key = logo_cache_key(logo, paperWidth);
  if (std::optional<Bytes> hit = lookup(key)) return hit;

  const std::optional<std::filesystem::path> folder = usable_folder();
  const std::optional<std::filesystem::path> file =
      folder ? std::optional(*folder / logo_cache_file_name(key)) : std::nullopt;
  if (file) {
    if (std::optional<Bytes> stored = read_cache_file(*file)) {
      insert(key, *stored);
      return stored;
    }
  }

  std::optional<Bytes> raster = loader_(logo, paperWidth);
  if (!raster) return std::nullopt;
  if (file) write_cache_file(*file, *raster);
  insert(key, *raster);
  return raster;
}

std::size_t LogoCache::memory_entries() {
  auto entries = entries_.lock();
  return entries->size();
}

std::optional<Bytes> LogoCache::lookup(const std::string& key) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return std::nullopt;  // the files and the decoder still work
  const auto now = clock_();
  std::erase_if(*entries, [now](const auto& item) { return now - item.second.last_use > kIdleLimit; });
  auto found = entries->find(key);
  if (found == entries->end()) return std::nullopt;
  found->second.last_use = now;
  return found->second.raster;
}

void LogoCache::insert(const std::string& key, const Bytes& raster) {
  auto entries = entries_.lock();
  if (entries.poisoned()) return;
  if (entries->size() >= kCapacity) {
    auto oldest = std::min_element(entries->begin(), entries->end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    entries->erase(oldest);
  }
  (*entries)[key] = Entry{raster, clock_()};
}

// The folder is private to this user: created 0700, and used only when it is a real folder
// (not a link someone placed in the shared temporary folder) that this user owns.
std::optional<std::filesystem::path> LogoCache::usable_folder() const {
  if (!folder_) return std::nullopt;
  if (::mkdir(folder_->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(folder_->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  return folder_;
}

std::optional<Bytes> cached_logo_raster(std::string_view logo, std::uint32_t paperWidth) {
  static LogoCache cache(LogoCache::default_folder());
  return cache.get(logo, paperWidth);
}

}  // namespace tamrix::printer
