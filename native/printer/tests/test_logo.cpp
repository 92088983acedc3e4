/*
 * Checks the path of a logo from a data URL or bare base64 to the bytes sent to the printer, and
 * the cache that saves decoding it again. The raster tests make small images, load them for a
 * paper width and compare the whole output with bytes built by the helpers here. The cache tests
 * use a temporary folder and a clock they move by hand, and tell a cache hit from a fresh decode
 * by counting decodes or loader calls. A logo that cannot be used gives no raster, while a cache
 * folder or file that cannot be used still gives one.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logo_fixtures.h"
#include "base/tests/temp_folder.h"
#include "printer/logo.h"
#include "printer/markup.h"

namespace tamrix::printer {
namespace {

using testing::Pixels;
using testing::png_data_url;

// The bytes are ESC a 1 (centre), then GS v 0 with mode 0, the row width in bytes and the number
// of rows, each low byte first. 288 rows are 0x0120 and go out as 0x20, 0x01. The high byte of the
// width is fixed at zero, as the widths used here are 22 and 36.
Bytes raster_header(std::uint8_t bytes_per_row, std::uint32_t rows) {
  return {0x1B,
          0x61,
          0x01,
          0x1D,
          0x76,
          0x30,
          0x00,
          bytes_per_row,
          0x00,
          static_cast<std::uint8_t>(rows & 0xFF),
          static_cast<std::uint8_t>(rows >> 8)};
}

// The whole raster of an image whose every dot comes out the same.
Bytes uniform_raster(std::uint8_t bytes_per_row, std::uint32_t rows, std::uint8_t fill) {
  Bytes raster = raster_header(bytes_per_row, rows);
  raster.insert(raster.end(), static_cast<std::size_t>(bytes_per_row) * rows, fill);
  // A line feed, then ESC a 0 to set the alignment back to left, so that the text after the logo
  // is not centred.
  raster.insert(raster.end(), {0x0A, 0x1B, 0x61, 0x00});
  return raster;
}

std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The high half of each byte comes first: 0xE5 gives "e5", in lower case like the digest
    // compared below.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

// A row has eight dots to the byte: 36 bytes are 288 dots for 80 mm paper and 22 bytes are 176
// dots for 58 mm. Widths 76 and 112 get the 80 mm size. A square image stays square, so rows equal
// dots across.
TEST(LogoRaster, OneBlackPixelFillsTheWholeWidthAtEveryPaperWidth) {
  const std::string logo = png_data_url(Pixels::filled(1, 1, 0, 0, 0));
  EXPECT_EQ(load_logo_raster(logo, 80), uniform_raster(36, 288, 0xFF));
  EXPECT_EQ(load_logo_raster(logo, 58), uniform_raster(22, 176, 0xFF));
  EXPECT_EQ(load_logo_raster(logo, 76), uniform_raster(36, 288, 0xFF));
  EXPECT_EQ(load_logo_raster(logo, 112), uniform_raster(36, 288, 0xFF));
}

TEST(LogoRaster, WideImageIsScaledToThePaperWidthDotForDot) {
  // Colours and transparency vary across the image so the filter, the compositing and the
  // threshold all shape the result; the digest is of the dots this image must give.
  Pixels pixels{600, 200, {}};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 600; ++x) {
      pixels.rgba.insert(pixels.rgba.end(), {static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF),
                                             static_cast<std::uint8_t>((x * x / 16 + y * 5) & 0xFF),
                                             static_cast<std::uint8_t>(((x ^ y) * 3) & 0xFF),
                                             static_cast<std::uint8_t>(x < 300 ? 255 : (x + 2 * y) & 0xFF)});
    }
  }
  std::optional<Bytes> raster = load_logo_raster(png_data_url(pixels), 80);
  ASSERT_TRUE(raster);
  // The 600 x 200 image shrinks to 288 dots across and 200 * 288 / 600 = 96 rows, so 11 header
  // bytes, 36 * 96 = 3456 of dots and 4 closing bytes make 3471.
  ASSERT_EQ(raster->size(), 11u + 36u * 96u + 4u);
  EXPECT_EQ(Bytes(raster->begin(), raster->begin() + 11), raster_header(36, 96));
  EXPECT_EQ(Bytes(raster->end() - 4, raster->end()), (Bytes{0x0A, 0x1B, 0x61, 0x00}));
  // One differing dot changes the digest, so any change to the scaling filter, the rounding, the
  // compositing or the threshold fails here and needs a new digest.
  EXPECT_EQ(sha256_hex(*raster), "e5593b503ff9b26e2782894b59f8cae0c0b725ec597d98a84f1aadf1537d4162");
}

TEST(LogoRaster, ThresholdAndTransparencyDecideEachDot) {
  struct Case {
    const char* what;
    Pixels pixel;
    std::uint8_t expected;
  };
  // The V values in the names follow 128 + 1.25 * (grey - 128), so grey 153 gives 159.25 and grey
  // 154 gives 160.5, with the threshold between them. Transparency is laid over white first: black
  // at alpha 128 becomes grey 127 and stays black, while at alpha 64 it becomes grey 191, V
  // 206.75, and turns white.
  const Case cases[] = {
      {"mid grey (V 128) is black", Pixels::filled(1, 1, 128, 128, 128), 0xFF},
      {"grey 153 (V 159.25) is black", Pixels::filled(1, 1, 153, 153, 153), 0xFF},
      {"grey 154 (V 160.5) is white", Pixels::filled(1, 1, 154, 154, 154), 0x00},
      {"light grey 180 (V 193) is white", Pixels::filled(1, 1, 180, 180, 180), 0x00},
      {"pure blue is dark enough", Pixels::filled(1, 1, 0, 0, 255), 0xFF},
      {"fully transparent black is white paper", Pixels::filled(1, 1, 0, 0, 0, 0), 0x00},
      {"half transparent black is still black", Pixels::filled(1, 1, 0, 0, 0, 128), 0xFF},
      {"quarter opaque black fades to white", Pixels::filled(1, 1, 0, 0, 0, 64), 0x00},
  };
  for (const Case& c : cases) {
    // One pixel is scaled up to all 176 x 176 dots, so a single decision shows as a raster of one
    // repeated byte.
    EXPECT_EQ(load_logo_raster(png_data_url(c.pixel), 58), uniform_raster(22, 176, c.expected)) << c.what;
  }
}

TEST(LogoRaster, AcceptsJpegAndBareBase64WithBlanksAround) {
  EXPECT_EQ(load_logo_raster(testing::jpeg_data_url(Pixels::filled(16, 16, 0, 0, 0)), 80),
            uniform_raster(36, 288, 0xFF));
  const std::string bare = testing::base64(testing::png_bytes(Pixels::filled(2, 1, 0, 0, 0)));
  // Two pixels by one scale to 176 x 88. Blanks around the text are ignored, while line breaks
  // inside it are refused in the next test.
  EXPECT_EQ(load_logo_raster("  \n" + bare + " \t", 58), uniform_raster(22, 88, 0xFF));
}

TEST(LogoRaster, UnusableLogosGiveNone) {
  const std::string png = testing::base64(testing::png_bytes(Pixels::filled(1, 1, 0, 0, 0)));
  // The GIF and SVG entries carry an image type that is not accepted. The four line breaks keep
  // the length a multiple of four, so a length check alone would let them through. The last entry
  // is well-formed base64 and fails later, when the image is decoded.
  const std::string cases[] = {
      "",
      "   \n  ",
      "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7",
      "data:image/svg+xml;base64," + testing::base64("<svg xmlns='http://www.w3.org/2000/svg'/>"),
      "this is not base64!",
      png.substr(0, png.size() - 1),                          // one character short
      png.substr(0, 8) + "\n\n\n\n" + png.substr(8),          // line breaks inside
      "data:image/png;base64," + png.substr(0, 40) + "AAAA",  // a damaged PNG
  };
  for (const std::string& logo : cases) EXPECT_FALSE(load_logo_raster(logo, 80)) << logo;
}

TEST(LogoRaster, Base64MustBeCanonical) {
  // Trailing zero bytes after the image's end are ignored by the decoder; they only force padding.
  std::string bytes = testing::png_bytes(Pixels::filled(1, 1, 0, 0, 0));
  while (bytes.size() % 3 != 1) bytes.push_back('\0');
  std::string text = testing::base64(bytes);
  ASSERT_EQ(text.substr(text.size() - 3), "A==");
  // Shows that the text is accepted as it stands, so the refusal below can come only from the
  // changed character.
  ASSERT_TRUE(load_logo_raster(text, 80));
  // The last character before "==" carries two bits of data and four that must be zero. 'A' is 0
  // and 'B' is 1, which sets one of those four; a lenient decoder would ignore it and return the
  // same bytes.
  text[text.size() - 3] = 'B';  // the same byte, with a stray bit where the padding begins
  EXPECT_FALSE(load_logo_raster(text, 80));
}

// The header has two bytes for the row count, so 65535 is the most it can state. A taller image
// has to be refused, as a cut-off count would make the printer take the remaining dots for text
// and commands.
TEST(LogoRaster, RowsBeyondSixteenBitsGiveNoLogo) {
  // 1 x 227 scales to 288 x 65376 rows; 1 x 228 would need 65664.
  std::optional<Bytes> tallest = load_logo_raster(png_data_url(Pixels::filled(1, 227, 0, 0, 0)), 80);
  ASSERT_TRUE(tallest);
  EXPECT_EQ(Bytes(tallest->begin(), tallest->begin() + 11), raster_header(36, 65376));
  EXPECT_FALSE(load_logo_raster(png_data_url(Pixels::filled(1, 228, 0, 0, 0)), 80));
}

TEST(LogoRaster, AJobWithoutItsLogoStillPrints) {
  EXPECT_FALSE(
      cached_logo_raster("data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", 80));
  Bytes job = build_print_job("BILL", {}, PrinterType::USB, 80, false);
  Bytes body = render_markup("BILL", PrinterType::USB, 80);
  // ESC @ resets the printer and ESC 3 30 sets the line spacing. The body follows at once, with no
  // raster or alignment bytes between them.
  Bytes expected = {0x1B, 0x40, 0x1B, 0x33, 0x1E};
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(job, expected);
}

TEST(LogoCacheKey, CarriesWidthLengthHeadAndDigest) {
  const std::string logo = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB";
  const std::string key = logo_cache_key(logo, 58);
  // The key is split at its last underscore, which leaves the width, the length and the first 40
  // characters in front and the 16 characters of the digest behind.
  EXPECT_EQ(key.substr(0, key.rfind('_')), "58_" + std::to_string(logo.size()) + "_" + logo.substr(0, 40));
  EXPECT_EQ(key.size() - key.rfind('_') - 1, 16u);
  // The file name keeps letters, digits and underscores and drops the rest, so the slash of a data
  // URL cannot turn into a folder separator.
  EXPECT_EQ(logo_cache_file_name("80_5_data:image/png;base64,ab+/=_0f"), "logo_cache_80_5_dataimagepngbase64ab_0f.bin");
  // Characters, not bytes: a multi-byte character counts once.
  const std::string accented = std::string(39, 'a') + "\xC3\xA9" + "tail";
  // The head is 39 letters plus one accented character of two bytes, so 41 bytes for 40
  // characters; the 3, 2 and 1 are "80_", "45" and "_". The length part does count bytes: 39 + 2 +
  // 4 = 45. Cutting the head at 40 bytes would split the character.
  EXPECT_EQ(logo_cache_key(accented, 80).substr(0, 3 + 2 + 1 + 41),
            "80_" + std::to_string(accented.size()) + "_" + std::string(39, 'a') + "\xC3\xA9");
}

// Each test gets a fresh temporary folder and its own clock. Caches made here call back into the
// fixture for the time, so they must not outlive it.
class LogoCacheTest : public ::testing::Test {
 protected:
  // Not created here: the cache makes it on first use, and tests that need something else in its
  // place put it there first.
  std::filesystem::path folder() const { return temp_.path() / "tamrix-printer"; }

  // A cache on the shared folder whose clock the test moves.
  LogoCache make_cache() {
    return LogoCache(folder(), [this] { return now_; });
  }

  testing::TempFolder temp_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST_F(LogoCacheTest, DecodesOnceThenServesFromMemoryAndAfterARestartFromItsFile) {
  const std::string logo = png_data_url(Pixels::filled(3, 1, 0, 0, 0));
  LogoCache cache = make_cache();
  // Decodes are counted as a difference from this value, so those done earlier in the same process
  // do not matter.
  const std::uint64_t before = logo_decode_count();
  std::optional<Bytes> first = cache.get(logo, 80);
  std::optional<Bytes> second = cache.get(logo, 80);
  ASSERT_TRUE(first);
  EXPECT_EQ(second, first);
  EXPECT_EQ(logo_decode_count(), before + 1);

  struct stat info {};
  // lstat does not follow links, so the mode read is that of the folder itself, which must be open
  // to its owner alone.
  ASSERT_EQ(::lstat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::filesystem::path file = folder() / logo_cache_file_name(logo_cache_key(logo, 80));
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), first->size());

  // A second cache on the same folder starts with empty memory, so an unchanged decode count means
  // the raster came from the file.
  LogoCache restarted = make_cache();
  EXPECT_EQ(restarted.get(logo, 80), first);
  EXPECT_EQ(logo_decode_count(), before + 1);

  // Two idle hours empty the memory; the file answers the next print.
  now_ += LogoCache::kIdleLimit + std::chrono::seconds(1);
  EXPECT_EQ(cache.get(logo, 80), first);
  // The raster read back from the file is put in memory again.
  EXPECT_EQ(cache.memory_entries(), 1u);
  EXPECT_EQ(logo_decode_count(), before + 1);
}

TEST_F(LogoCacheTest, AChangedLogoWithTheSameLengthAndHeadPrintsTheNewPicture) {
  const std::string black = png_data_url(Pixels::filled(1, 1, 16, 16, 16));
  const std::string white = png_data_url(Pixels::filled(1, 1, 200, 200, 200));
  // With width, length and head equal, only the digest part keeps the two keys apart. Without it
  // the second logo would print the first one's picture. These two checks stop the test if the
  // images no longer share those parts.
  ASSERT_EQ(black.size(), white.size());
  ASSERT_EQ(black.substr(0, 40), white.substr(0, 40));
  LogoCache cache = make_cache();
  EXPECT_EQ(cache.get(black, 58), uniform_raster(22, 176, 0xFF));
  EXPECT_EQ(cache.get(white, 58), uniform_raster(22, 176, 0x00));
  LogoCache restarted = make_cache();
  // Read back through a new cache, so the two logos must have separate files as well as separate
  // memory entries.
  EXPECT_EQ(restarted.get(white, 58), uniform_raster(22, 176, 0x00));
}

TEST_F(LogoCacheTest, TheFiftyFirstKeyEvictsTheLeastRecentlyUsed) {
  std::vector<std::string> loads;
  // With no folder there are no files to fall back on, so an evicted logo has to go through the
  // loader again, which notes each call.
  LogoCache cache(
      std::nullopt, [this] { return now_; },
      [&loads](std::string_view logo, std::uint32_t) -> std::optional<Bytes> {
        loads.emplace_back(logo);
        return Bytes{0x01};
      });
  for (int i = 0; i < 50; ++i) {
    cache.get("logo" + std::to_string(i), 80);
    // Moving the clock gives each entry its own time of last use, so which one is oldest is never
    // a tie.
    now_ += std::chrono::seconds(1);
  }
  cache.get("logo0", 80);  // logo0 is now the most recently used; logo1 the least
  now_ += std::chrono::seconds(1);
  cache.get("logo50", 80);
  EXPECT_EQ(cache.memory_entries(), 50u);
  // Fifty first loads plus logo50 make 51; the second request for logo0 came from memory.
  ASSERT_EQ(loads.size(), 51u);

  // Asked for before logo1, because loading logo1 into a full cache pushes out another entry.
  cache.get("logo0", 80);
  EXPECT_EQ(loads.size(), 51u);
  cache.get("logo1", 80);
  ASSERT_EQ(loads.size(), 52u);
  EXPECT_EQ(loads.back(), "logo1");
}

TEST_F(LogoCacheTest, FailedLogosAreNotCached) {
  int loads = 0;
  LogoCache cache(
      folder(), [this] { return now_; },
      [&loads](std::string_view, std::uint32_t) -> std::optional<Bytes> {
        ++loads;
        return std::nullopt;
      });
  EXPECT_FALSE(cache.get("broken", 80));
  EXPECT_FALSE(cache.get("broken", 80));
  // The loader ran both times, so a failure is not remembered and a later request gets a new try.
  EXPECT_EQ(loads, 2);
  EXPECT_EQ(cache.memory_entries(), 0u);
  // is_empty throws if the path is missing, so this also shows that the folder was made and
  // nothing was written for the failed logo.
  EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

TEST_F(LogoCacheTest, ALinkedFolderIsNotUsed) {
  const std::filesystem::path elsewhere = temp_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The link leads to a usable folder of the same user, so being a link is the one reason not to
  // use it.
  std::filesystem::create_directory_symlink(elsewhere, folder());
  const std::string logo = png_data_url(Pixels::filled(1, 1, 0, 0, 0));
  // The raster still comes back: an unusable folder costs the saved file, not the logo.
  EXPECT_EQ(make_cache().get(logo, 80), uniform_raster(36, 288, 0xFF));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(LogoCacheTest, AFolderOfAnotherUserIsNotUsed) {
  // Changing a folder's owner takes root, so under an ordinary account the test is skipped rather
  // than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "handing the folder to another user needs root";
  std::filesystem::create_directory(folder());
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  const std::string logo = png_data_url(Pixels::filled(1, 1, 0, 0, 0));
  EXPECT_EQ(make_cache().get(logo, 80), uniform_raster(36, 288, 0xFF));
  // Root could write here regardless of the owner, so an empty folder shows that the cache checked
  // the owner and held back, not that a write failed.
  EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

TEST_F(LogoCacheTest, ALinkInPlaceOfTheCacheFileIsNeitherReadNorWrittenThrough) {
  const std::string logo = png_data_url(Pixels::filled(1, 1, 0, 0, 0));
  std::filesystem::create_directory(folder());
  const std::filesystem::path target = temp_.path() / "target.bin";
  { std::ofstream(target) << "not a raster"; }
  const std::filesystem::path file = folder() / logo_cache_file_name(logo_cache_key(logo, 80));
  // The link sits at exactly the name the cache will look for, made from the same key and width as
  // the request below.
  std::filesystem::create_symlink(target, file);

  const std::uint64_t before = logo_decode_count();
  EXPECT_EQ(make_cache().get(logo, 80), uniform_raster(36, 288, 0xFF));
  // One new decode shows that the text behind the link was not taken for a stored raster.
  EXPECT_EQ(logo_decode_count(), before + 1);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a raster");
  // symlink_status looks at the entry itself. A plain check would follow a link and pass even if
  // it were still there, whereas this shows that a real file has replaced it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
}

}  // namespace
}  // namespace tamrix::printer
