// Logo text -> ESC/POS raster: Base64, PNG/JPEG decoding, scaling to the paper's dot width and
// the black/white decision per dot. The arithmetic (single precision, fixed order of operations)
// is part of the result: the same logo must give the same dots on every machine.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "image_decoding.h"
#include "base/unicode_text.h"
#include "printer/logo.h"

namespace tamrix::printer {
namespace {

std::atomic<std::uint64_t> decode_count{0};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding required, no other characters, and the unused bits of the last
// group zero: anything else is not a logo.
std::optional<Bytes> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text[group + i];
      if (c == '=' && last && i >= 2) {
        ++padding;
        values[i] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[i] = base64_value(c);
      if (values[i] < 0) return std::nullopt;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(values[0]) << 18) |
                               (static_cast<std::uint32_t>(values[1]) << 12) |
                               (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    if (padding == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

float triangle_kernel(float x) {
  float distance = std::fabs(x);
  return distance < 1.0f ? 1.0f - distance : 0.0f;
}

// The input samples one output sample draws on, and their normalised weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Triangle-filter taps along one axis from `in_size` samples to `out_size`; when shrinking the
// filter widens with the ratio so every input sample contributes.
std::vector<Taps> triangle_taps(std::uint32_t in_size, std::uint32_t out_size) {
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  const float scale = ratio < 1.0f ? 1.0f : ratio;
  const float support = 1.0f * scale;
  std::vector<Taps> taps(out_size);
  for (std::uint32_t out = 0; out < out_size; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(centre - support));
    left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(in_size) - 1);
    std::int64_t right = static_cast<std::int64_t>(std::ceil(centre + support));
    right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(in_size));
    const float origin = centre - 0.5f;

    Taps& tap = taps[out];
    tap.first = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      float weight = triangle_kernel((static_cast<float>(i) - origin) / scale);
      tap.weights.push_back(weight);
      sum += weight;
    }
    for (float& weight : tap.weights) weight /= sum;
  }
  return taps;
}

// Separable triangle resampling: rows first into floats, then columns, each channel on its own
// (no premultiplied alpha), rounded to the nearest value at the end.
RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t in_width = image.width;
  const std::vector<Taps> row_taps = triangle_taps(image.height, height);
  std::vector<float> vertical(static_cast<std::size_t>(in_width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& tap = row_taps[y];
    for (std::uint32_t x = 0; x < in_width; ++x) {
      float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t i = 0; i < tap.weights.size(); ++i) {
        const std::uint8_t* pixel = &image.pixels[((static_cast<std::size_t>(tap.first) + i) * in_width + x) * 4];
        for (int c = 0; c < 4; ++c) sums[c] += static_cast<float>(pixel[c]) * tap.weights[i];
      }
      float* out = &vertical[(static_cast<std::size_t>(y) * in_width + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] = sums[c];
    }
  }

  const std::vector<Taps> column_taps = triangle_taps(in_width, width);
  RgbaImage resized;
  resized.width = width;
  resized.height = height;
  resized.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    const Taps& tap = column_taps[x];
    for (std::uint32_t y = 0; y < height; ++y) {
      float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t i = 0; i < tap.weights.size(); ++i) {
        const float* pixel = &vertical[(static_cast<std::size_t>(y) * in_width + tap.first + i) * 4];
        for (int c = 0; c < 4; ++c) sums[c] += pixel[c] * tap.weights[i];
      }
      std::uint8_t* out = &resized.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(std::round(std::clamp(sums[c], 0.0f, 255.0f)));
    }
  }
  return resized;
}

// A dot prints black when the pixel, laid over white paper and with its contrast raised, is
// darker than the threshold.
bool is_black_dot(const std::uint8_t* rgba) {
  const float alpha = static_cast<float>(rgba[3]) / 255.0f;
  auto over_white = [alpha](std::uint8_t channel) {
    return static_cast<float>(channel) * alpha + (1.0f - alpha) * 255.0f;
  };
  const float brightness = over_white(rgba[0]) * 0.299f + over_white(rgba[1]) * 0.587f + over_white(rgba[2]) * 0.114f;
  const float contrasted = std::clamp((brightness - 128.0f) * 1.25f + 128.0f, 0.0f, 255.0f);
  return contrasted < 160.0f;
}

}  // namespace

std::uint64_t logo_decode_count() { return decode_count.load(); }

std::optional<Bytes> load_logo_raster(std::string_view logo, std::uint32_t paperWidth) {
  constexpr std::string_view kDataUrlMarker = ";base64,";
  if (std::size_t marker = logo.find(kDataUrlMarker); marker != std::string_view::npos) {
    logo.remove_prefix(marker + kDataUrlMarker.size());
  }
  std::optional<Bytes> data = decode_base64_strict(trim_unicode_whitespace(logo));
  if (!data) return std::nullopt;

  decode_count.fetch_add(1);
  std::optional<RgbaImage> image = decode_png_or_jpeg(*data);
  if (!image) return std::nullopt;

  const std::uint32_t dots = paperWidth == 58 ? kLogoDotsNarrow : kLogoDotsWide;
  const double source_width = image->width == 0 ? 1.0 : image->width;
  const double source_height = image->height == 0 ? 1.0 : image->height;
  const double rows_wanted = std::max(1.0, std::round(source_height * dots / source_width));
  // The raster header counts rows in 16 bits; a taller logo cannot be printed as one image.
  if (rows_wanted > kMaxLogoRows) return std::nullopt;
  const auto rows = static_cast<std::uint32_t>(rows_wanted);

  const RgbaImage scaled = resize_triangle(*image, dots, rows);
  const std::uint32_t bytes_per_row = dots / 8;
  Bytes raster;
  raster.reserve(static_cast<std::size_t>(rows) * bytes_per_row + 16);
  raster.insert(raster.end(), {0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00});
  raster.push_back(static_cast<std::uint8_t>(bytes_per_row & 0xFF));
  raster.push_back(static_cast<std::uint8_t>(bytes_per_row >> 8));
  raster.push_back(static_cast<std::uint8_t>(rows & 0xFF));
  raster.push_back(static_cast<std::uint8_t>(rows >> 8));
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t column = 0; column < bytes_per_row; ++column) {
      std::uint8_t packed = 0;
      for (std::uint32_t bit = 0; bit < 8; ++bit) {
        const std::uint32_t x = column * 8 + bit;
        if (is_black_dot(&scaled.pixels[(static_cast<std::size_t>(y) * dots + x) * 4])) {
          packed = static_cast<std::uint8_t>(packed | (0x80 >> bit));
        }
      }
      raster.push_back(packed);
    }
  }
  raster.insert(raster.end(), {0x0A, 0x1B, 0x61, 0x00});
  return raster;
}

}  // namespace tamrix::printer
