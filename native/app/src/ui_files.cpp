/*
 * Looks up the embedded page files by request path, unpacks their Brotli data and picks a content
 * type from the file extension. The lookup hands out pointers to the caller's entries, and unpack
 * makes a new copy on every call.
 */
#include "app/ui_files.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tamrix::app {
namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<TypeByExtension, 16> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

// Matching is case-sensitive, so "/a.PNG" gets the fallback type.
std::string_view content_type_for(std::string_view path) {
  for (const auto& entry : kTypes) {
    if (path.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

Expected<std::string, std::string> unpack(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t written = file.size;
  const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &written,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // On input written is the room in the buffer, on return the bytes produced. Data that unpacks to
  // more than file.size fails to decode, and data that ends short is caught by the second test.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != file.size) {
    return fail("The embedded file " + std::string(file.path) + " is damaged");
  }
  return out;
}

// Stores pointers into the span, so the entries must outlive this object.
UiFiles::UiFiles(std::span<const EmbeddedFile> files) {
  for (const auto& file : files) by_path_.emplace(std::string(file.path), &file);
}

const EmbeddedFile* UiFiles::find(std::string_view request_path) const {
  if (request_path == "/") request_path = "/index.html";
  const auto found = by_path_.find(request_path);
  return found == by_path_.end() ? nullptr : found->second;
}

}  // namespace tamrix::app
