// The interface's built files, embedded in the program Brotli-compressed (the build generates
// the table from web/dist), and how the host finds and unpacks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace tamrix::app {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b3c.js"
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;  // unpacked
};

// The table the build generates; defined only in the program itself.
std::span<const EmbeddedFile> embedded_ui_files();

// "text/html; charset=utf-8" and friends, by the path's extension.
std::string_view content_type_for(std::string_view path);

// Unpacks one file. Fails when the bytes are damaged or not of the recorded size.
Expected<std::string, std::string> unpack(const EmbeddedFile& file);

class UiFiles {
 public:
  explicit UiFiles(std::span<const EmbeddedFile> files);

  // The file served for a request path: "/" is the index; nothing for an unknown path.
  const EmbeddedFile* find(std::string_view request_path) const;
  std::size_t count() const { return by_path_.size(); }

 private:
  std::map<std::string, const EmbeddedFile*, std::less<>> by_path_;
};

}  // namespace tamrix::app
