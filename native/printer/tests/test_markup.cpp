/*
 * Compares the bytes made from printer markup with sequences assembled from literals. Small
 * helpers build the expected side by joining command bytes and text. The tests first fix how lines
 * are styled and cleaned, then when a cut is added, and finally how build_print_job() wraps the
 * output of render_markup(). No device is involved, so a failure means a difference in bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "printer/markup.h"

namespace tamrix::printer {
namespace {

// The expected commands are spelled out as literals, so the comparison does not lean on the
// renderer's own definitions.
const Bytes kLeft{0x1B, 0x61, 0x00};
const Bytes kCenter{0x1B, 0x61, 0x01};
const Bytes kRight{0x1B, 0x61, 0x02};
const Bytes kBoldOn{0x1B, 0x45, 0x01};
const Bytes kBoldOff{0x1B, 0x45, 0x00};
const Bytes kLarge{0x1D, 0x21, 0x11};
const Bytes kWide{0x1D, 0x21, 0x10};
const Bytes kTall{0x1D, 0x21, 0x01};
const Bytes kNormalSize{0x1D, 0x21, 0x00};
const Bytes kLf{0x0A};
// These two feeds come after the last line's own feed and before a cut; empty markup ends in them
// too.
const Bytes kClosing{0x0A, 0x0A};
const Bytes kCut{0x1D, 0x56, 0x42, 0x00};
const Bytes kInit{0x1B, 0x40, 0x1B, 0x33, 0x1E};
const Bytes kKick{0x1B, 0x70, 0x00, 0x19, 0xFA};

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends in the order given. An empty part adds nothing, which lets a caller pass Bytes{} for a
// cut or drawer kick that should be absent.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A plain left-aligned line as the renderer writes it.
Bytes plain(std::string_view s) { return cat({kLeft, text(s), kLf, kLeft}); }

std::string hex(const Bytes& bytes) {
  std::string out;
  // Two hex digits, a space and the terminating zero fill the four bytes, as in "0A " for a line
  // feed.
  char buffer[4];
  for (const auto b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", b);
    out += buffer;
  }
  return out;
}

struct MarkupCase {
  const char* what;
  std::string markup;
  Bytes lines;  // the body without the closing feeds
};

// Rendered on a serial printer, so the body is the lines and the closing feeds only.
TEST(RenderMarkup, LinesRenderToExactBytes) {
  // A tag styles its whole line wherever it stands, so "Total[RIGHT]" sets the alignment before
  // the text. The expected order is alignment, bold, size, text, line feed, bold off, normal size,
  // left. Styles end with their line: in "[BOLD]a\nb" the b is plain. Some literals are split
  // because a hex escape takes in the hex digits that follow it, so "\xC3b" would not mean two
  // bytes.
  const std::vector<MarkupCase> cases{
      {"centre and bold", "[CENTER][BOLD]TOTAL", cat({kCenter, kBoldOn, text("TOTAL"), kLf, kBoldOff, kLeft})},
      {"tag after the text", "Total[RIGHT]", cat({kRight, text("Total"), kLf, kLeft})},
      {"text around a tag", "Item [BOLD]x", cat({kLeft, kBoldOn, text("Item x"), kLf, kBoldOff, kLeft})},
      {"centre wins over right", "[RIGHT][CENTER]x", cat({kCenter, text("x"), kLf, kLeft})},
      {"large wins over height", "[LARGE][DOUBLE_HEIGHT]x", cat({kLeft, kLarge, text("x"), kLf, kNormalSize, kLeft})},
      {"width wins over height", "[DOUBLE_HEIGHT]x[DOUBLE_WIDTH]", cat({kLeft, kWide, text("x"), kLf, kNormalSize, kLeft})},
      {"height alone", "[DOUBLE_HEIGHT]x", cat({kLeft, kTall, text("x"), kLf, kNormalSize, kLeft})},
      {"every tag", "[BOLD][RIGHT][LARGE]A[CENTER][DOUBLE_WIDTH][DOUBLE_HEIGHT]",
       cat({kCenter, kBoldOn, kLarge, text("A"), kLf, kBoldOff, kNormalSize, kLeft})},
      {"repeated tag", "[BOLD]a[BOLD]b[BOLD]", cat({kLeft, kBoldOn, text("ab"), kLf, kBoldOff, kLeft})},
      {"plain line", "abc", plain("abc")},
      {"line feed ends a line", "abc\n", cat({plain("abc"), plain("")})},
      {"empty markup", "", plain("")},
      {"two lines, own styles", "[BOLD]a\nb", cat({kLeft, kBoldOn, text("a"), kLf, kBoldOff, kLeft, plain("b")})},
      {"carriage return stays", "a\r\nb\r", cat({plain("a\r"), plain("b\r")})},
      {"small letters are text", "[center][Bold] [TOTAL]", plain("[center][Bold] [TOTAL]")},
      {"control characters pass", std::string("\t\x01\x7F", 3), plain(std::string("\t\x01\x7F", 3))},
      {"rupee folded", "\xE2\x82\xB9" "50", plain("Rs.50")},
      {"devanagari dropped", "Paneer \xE0\xA4\xAA\xE0\xA4\xA8\xE0\xA5\x80\xE0\xA4\xB0!", plain("Paneer !")},
      {"punctuation folded",
       "\xE2\x9A\xA0 \xE2\x9C\x85 \xE2\x9C\x93 \xE2\x80\x93 \xE2\x80\x94 \xE2\x80\x98\xE2\x80\x99 \xE2\x80\x9C\xE2\x80\x9D",
       plain("[!] [OK] [OK] - - '' \"\"")},
      {"other punctuation, accents, emoji dropped", "caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x8D\x95 \xE2\x80\x90", plain("caf   ")},
      {"invalid bytes dropped", std::string("a\xFF\xC3" "b\xE2\x82", 6), plain("ab")},
      // Removal runs once per noted tag, in a fixed order; what it forms is printed.
      {"tag formed by removing bold", "[CEN[BOLD]TER]x", cat({kLeft, kBoldOn, text("[CENTER]x"), kLf, kBoldOff, kLeft})},
      {"tag formed by removing centre", "[BO[CENTER]LD]x", cat({kCenter, text("[BOLD]x"), kLf, kLeft})},
      {"tag formed from its own removal", "[BOLD][BO[BOLD]LD]", cat({kLeft, kBoldOn, text("[BOLD]"), kLf, kBoldOff, kLeft})},
      {"right removed last", "[RI[DOUBLE_HEIGHT]GHT]x", cat({kLeft, kTall, text("[RIGHT]x"), kLf, kNormalSize, kLeft})},
      {"right formed after its own removal", "[RIGHT][RI[RIGHT]GHT]", cat({kRight, text("[RIGHT]"), kLf, kLeft})},
      {"tag split by a folded character", "[BO\xE2\x82\xB9LD]", plain("[BORs.LD]")},
  };
  for (const MarkupCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes expected = cat({c.lines, kClosing});
    // A serial printer gets no cut even at 80, so the expected bytes end with the closing feeds.
    const Bytes actual = render_markup(c.markup, PrinterType::COM, 80);
    EXPECT_EQ(actual, expected) << "got      " << hex(actual) << "\nexpected " << hex(expected);
  }
}

TEST(RenderMarkup, CutsOnlyUsbAndLanAtEightyMillimetresOrMore) {
  struct Case {
    PrinterType type;
    std::uint32_t width;
    bool cut;
  };
  // The limit lies between 79 and 80. The largest 32-bit width must still cut: as a signed 32-bit
  // value it would become -1 and fall below the limit.
  const std::vector<Case> cases{
      {PrinterType::USB, 80, true},        {PrinterType::LAN, 80, true},        {PrinterType::USB, 112, true},
      {PrinterType::LAN, 4294967295u, true}, {PrinterType::USB, 79, false},     {PrinterType::LAN, 58, false},
      {PrinterType::USB, 0, false},        {PrinterType::COM, 80, false},       {PrinterType::BLUETOOTH, 80, false},
      {PrinterType::COM, 58, false},       {PrinterType::BLUETOOTH, 112, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " at " + std::to_string(c.width));
    const Bytes expected = cat({plain(""), kClosing, c.cut ? kCut : Bytes{}});
    EXPECT_EQ(render_markup("", c.type, c.width), expected);
  }
}

TEST(BuildPrintJob, FramesBodyWithInitLogoAndDrawerKick) {
  const std::string markup = "[CENTER]Cafe\n\xE2\x82\xB9" "120";
  // The logo is passed in as finished bytes and must come out unchanged; the 0x00 inside it must
  // not end the copy.
  const Bytes logo{0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00, 0xAA, 0x0A};
  for (const PrinterType type : {PrinterType::USB, PrinterType::COM, PrinterType::LAN, PrinterType::BLUETOOTH}) {
    for (const std::uint32_t width : {58u, 80u}) {
      for (const bool kick : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " width " + std::to_string(width) + " kick " +
                     std::to_string(kick));
        const Bytes body = render_markup(markup, type, width);
        const bool cuts = width >= 80 && (type == PrinterType::USB || type == PrinterType::LAN);
        // Pins the body to literal bytes first, so the two framing checks below can reuse it
        // without hiding a rendering error.
        EXPECT_EQ(body, cat({kCenter, text("Cafe"), kLf, kLeft, plain("Rs.120"), kClosing, cuts ? kCut : Bytes{}}));

        // With an empty logo the body follows the init bytes directly. The drawer kick comes last,
        // after any cut.
        EXPECT_EQ(build_print_job(markup, {}, type, width, kick), cat({kInit, body, kick ? kKick : Bytes{}}));
        EXPECT_EQ(build_print_job(markup, logo, type, width, kick), cat({kInit, logo, body, kick ? kKick : Bytes{}}));
      }
    }
  }
}

}  // namespace
}  // namespace tamrix::printer
