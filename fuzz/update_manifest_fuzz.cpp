// Arbitrary text as the update feed's latest.yml. Beyond not crashing, a manifest that parses
// has a version and a path on one line each (the path may be empty: an indented `url: ''` is
// taken as it stands), its answer can be written as JSON, and the file
// name the installer is saved under never leaves the download folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/updater.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool single_line(const std::string& text) { return text.find('\n') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto manifest = tamrix::net::parse_release_manifest(text);
  if (!manifest) return 0;
  require(!manifest->version.empty() && single_line(manifest->version));
  require(single_line(manifest->path));
  (void)manifest->to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)tamrix::net::compare_versions(manifest->version, "2.0.2");
  (void)tamrix::net::installer_address(*manifest, "https://updates.tamrix.in/desktop/");

  const std::string name = tamrix::net::installer_file_name(*manifest);
  require(!name.empty() && name != "." && name != "..");
  require(name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  return 0;
}
