// The restaurant's logo at the top of a bill: a PNG or JPEG (data URL or bare Base64) turned
// into a centred 1-bit ESC/POS raster, 288 dots wide (176 on 58 mm paper). Decoding and scaling
// cost far more than a print, so rasters are kept in memory and in small files in the temporary
// folder. A logo that cannot be used is left off silently: it never fails a print.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/poison_mutex.h"
#include "printer/markup.h"

namespace tamrix::printer {

inline constexpr std::uint32_t kLogoDotsWide = 288;
inline constexpr std::uint32_t kLogoDotsNarrow = 176;  // 58 mm paper
inline constexpr std::uint32_t kMaxLogoRows = 65535;   // the raster header holds 16 bits

// The raster bytes (GS v 0, centred, then back to left alignment), or none when the text is not
// a usable PNG or JPEG. Looks at no cache.
std::optional<Bytes> load_logo_raster(std::string_view logo, std::uint32_t paperWidth);

// How many times load_logo_raster has decoded an image in this process (tests count decodes).
std::uint64_t logo_decode_count();

// The raster from the memory cache, else the file cache, else load_logo_raster (then kept in
// both). The process-wide LogoCache below.
std::optional<Bytes> cached_logo_raster(std::string_view logo, std::uint32_t paperWidth);

// "<paper width>_<byte length>_<first 40 characters>_<digest>": the digest (16 hex digits of
// the SHA-256 of the whole text) tells apart logos of the same length and head.
std::string logo_cache_key(std::string_view logo, std::uint32_t paperWidth);

// "logo_cache_<key with only ASCII letters, digits and '_'>.bin".
std::string logo_cache_file_name(std::string_view key);

class LogoCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Loader = std::function<std::optional<Bytes>(std::string_view logo, std::uint32_t paperWidth)>;

  static constexpr std::size_t kCapacity = 50;
  static constexpr std::chrono::seconds kIdleLimit{7200};

  // `folder`: where the cache files go (created 0700 when missing); none keeps no files.
  explicit LogoCache(std::optional<std::filesystem::path> folder, Clock clock = std::chrono::steady_clock::now,
                     Loader loader = load_logo_raster);

  std::optional<Bytes> get(std::string_view logo, std::uint32_t paperWidth);

  std::size_t memory_entries();

  // The folder the process-wide cache uses: "tamrix-printer" in the system's temporary folder;
  // none when there is no temporary folder.
  static std::optional<std::filesystem::path> default_folder();

 private:
  struct Entry {
    Bytes raster;
    std::chrono::steady_clock::time_point last_use;
  };

  std::optional<Bytes> lookup(const std::string& key);
  void insert(const std::string& key, const Bytes& raster);
  std::optional<std::filesystem::path> usable_folder() const;

  std::optional<std::filesystem::path> folder_;
  Clock clock_;
  Loader loader_;
  // Held only for the sweep and lookup, and for an insert; decoding and files run outside it.
  PoisonMutex<std::map<std::string, Entry>> entries_;
};

}  // namespace tamrix::printer
