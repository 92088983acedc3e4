// PNG and JPEG decoding for the logo rasteriser (stb_image; no other format is compiled in).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tamrix::printer {

// 8-bit red, green, blue and alpha, row after row from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4
};

// Images whose decoded pixels would need more than this are refused before decoding.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 512ull * 1024 * 1024;

// True when the data starts like a PNG or a JPEG file.
bool looks_like_png_or_jpeg(std::span<const std::uint8_t> data);

// The decoded image, or none for anything that is not a sound PNG or JPEG within the limit.
std::optional<RgbaImage> decode_png_or_jpeg(std::span<const std::uint8_t> data);

}  // namespace tamrix::printer
