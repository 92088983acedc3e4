/*
 * Decodes PNG and JPEG data into 8-bit RGBA pixels with stb_image. The signature, the data length
 * and the size in the header are checked before the full decode, and a failure at any step gives
 * none.
 */
#include "image_decoding.h"

#include <climits>
#include <cstring>
#include <memory>

// The one place stb_image is compiled, with only the two formats a logo may have.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb/stb_image.h>

namespace tamrix::printer {
namespace {

// Lets unique_ptr return the pixels through stb_image's own release function, even when copying
// them throws.
struct StbiFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

}  // namespace

bool looks_like_png_or_jpeg(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  auto starts_with = [&](std::span<const std::uint8_t> magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  return starts_with(kPng) || starts_with(kJpeg);
}

std::optional<RgbaImage> decode_png_or_jpeg(std::span<const std::uint8_t> data) {
  // stb_image takes the length as an int, so longer data is refused before the cast below.
  if (!looks_like_png_or_jpeg(data) || data.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());

  // Check the size from the header first, so a hostile header cannot make us allocate gigabytes.
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  // Widened to 64 bits before multiplying, so the product cannot wrap. An image of 11585 by 11585
  // pixels just fits the limit; 11586 by 11586 does not.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > kMaxDecodedImageBytes) {
    return std::nullopt;
  }

  // The final 4 asks for four channels whatever the file holds, which the size computed below
  // relies on.
  std::unique_ptr<stbi_uc, StbiFree> pixels(stbi_load_from_memory(bytes, length, &width, &height, &channels, 4));
  if (!pixels) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  image.pixels.assign(pixels.get(), pixels.get() + size);
  return image;
}

}  // namespace tamrix::printer
