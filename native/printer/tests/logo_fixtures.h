// Logo images made in the test itself: pixels in, a PNG or JPEG data URL out.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace tamrix::testing {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4

  static Pixels filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    Pixels pixels{width, height, {}};
    // Four bytes are added per pixel, which keeps rgba at the length the encoders below read.
    for (int i = 0; i < width * height; ++i) pixels.rgba.insert(pixels.rgba.end(), {r, g, b, a});
    return pixels;
  }
};

inline std::string base64(const std::string& bytes) {
  // Four characters for every three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
  // writes at the end. Four bytes give 4 * 2 + 1 = 9.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts it off: 9 becomes 8.
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// stb may hand over its output in several pieces, so this appends to the string passed as context.
inline void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

inline std::string png_bytes(const Pixels& pixels) {
  std::string out;
  // The last argument is the length of a row in bytes, not pixels.
  stbi_write_png_to_func(append_bytes, &out, pixels.width, pixels.height, 4, pixels.rgba.data(), pixels.width * 4);
  return out;
}

inline std::string png_data_url(const Pixels& pixels) { return "data:image/png;base64," + base64(png_bytes(pixels)); }

inline std::string jpeg_data_url(const Pixels& pixels) {
  std::string out;
  // JPEG has no transparency, so the alpha channel is dropped; 95 is the quality.
  stbi_write_jpg_to_func(append_bytes, &out, pixels.width, pixels.height, 4, pixels.rgba.data(), 95);
  return "data:image/jpeg;base64," + base64(out);
}

}  // namespace tamrix::testing
