/*
 * Turns receipt text with bracketed tags into the ESC/POS bytes a printer takes. render_markup
 * splits the text at newlines and hands each piece to render_line, which notes the tags, strips
 * them and wraps the remaining text in mode commands. build_print_job then puts the reset, line
 * spacing and logo ahead of that body. Each line switches off what it switched on, so no tag
 * reaches the next line.
 */
#include "printer/markup.h"

#include <array>
#include <string>

#include "base/unicode_text.h"

namespace tamrix::printer {

namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr std::uint8_t LF = 0x0A;

enum Tag : std::size_t { CENTER, BOLD, LARGE, DOUBLE_WIDTH, DOUBLE_HEIGHT, RIGHT, TAG_COUNT };

// Removal order matters: a tag formed by removing another one is printed, not obeyed.
constexpr std::array<std::string_view, TAG_COUNT> kTags{"[CENTER]",       "[BOLD]",          "[LARGE]",
                                                        "[DOUBLE_WIDTH]", "[DOUBLE_HEIGHT]", "[RIGHT]"};

// One left-to-right pass; text formed by a removal is not looked at again.
std::string remove_all(std::string_view text, std::string_view tag) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, from)) {
    out.append(text.substr(from, at - from));
    from = at + tag.size();
  }
  out.append(text.substr(from));
  return out;
}

// Byte by byte: at -O3 GCC 12 reports the inlined range insert into a freshly reserved vector
// as an overflow (-Wstringop-overflow, a false positive of its vector code).
void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) out.push_back(byte);
}

void append_folded(Bytes& out, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      out.push_back(byte);
      ++pos;
      continue;
    }
    // A character with no entry in fold_to_ascii gives an empty view and vanishes, as does an
    // invalid sequence; the position still moves on by length. A rupee sign followed by 50 comes
    // out as Rs.50.
    const Utf8Char c = decode_utf8_at(text, pos);
    if (c.valid) {
      const std::string_view folded = fold_to_ascii(c.code);
      out.insert(out.end(), folded.begin(), folded.end());
    }
    pos += c.length;
  }
}

void render_line(Bytes& out, std::string_view line) {
  std::array<bool, TAG_COUNT> noted{};
  bool any = false;
  // Tags are looked up in the untouched line before one is removed. For [BO[CENTER]LD]x only
  // CENTER is noted, so the [BOLD] left by its removal stays in the text.
  for (std::size_t tag = 0; tag < TAG_COUNT; ++tag) {
    noted[tag] = line.find(kTags[tag]) != std::string_view::npos;
    any = any || noted[tag];
  }

  // Declared outside the branch because line becomes a view of it and is still read further down.
  std::string text;
  if (any) {
    text.assign(line);
    for (std::size_t tag = 0; tag < TAG_COUNT; ++tag) {
      if (noted[tag]) text = remove_all(text, kTags[tag]);
    }
    line = text;
  }

  const std::uint8_t alignment = noted[CENTER] ? 1 : noted[RIGHT] ? 2 : 0;
  append(out, {ESC, 'a', alignment});
  if (noted[BOLD]) append(out, {ESC, 'E', 1});
  const bool sized = noted[LARGE] || noted[DOUBLE_WIDTH] || noted[DOUBLE_HEIGHT];
  // One size command per line, LARGE first: its 0x11 joins the width bit 0x10 and the height bit
  // 0x01.
  if (noted[LARGE]) {
    append(out, {GS, '!', 0x11});
  } else if (noted[DOUBLE_WIDTH]) {
    append(out, {GS, '!', 0x10});
  } else if (noted[DOUBLE_HEIGHT]) {
    append(out, {GS, '!', 0x01});
  }
  append_folded(out, line);
  // The line feed has to precede the resets: ESC a counts only at the start of a line.
  out.push_back(LF);
  if (noted[BOLD]) append(out, {ESC, 'E', 0});
  if (sized) append(out, {GS, '!', 0});
  append(out, {ESC, 'a', 0});
}

}  // namespace

std::string_view fold_to_ascii(char32_t code) {
  switch (code) {
    case 0x20B9: return "Rs.";
    case 0x26A0: return "[!]";
    case 0x2705:
    case 0x2713: return "[OK]";
    case 0x2013:
    case 0x2014: return "-";
    case 0x2018:
    case 0x2019: return "'";
    case 0x201C:
    case 0x201D: return "\"";
    default: return {};
  }
}

Bytes render_markup(std::string_view markup, PrinterType type, std::uint32_t paperWidth) {
  Bytes out;
  out.reserve(markup.size() + 64);
  std::size_t start = 0;
  // Text after the last newline is a line too, so empty markup still gives one blank line.
  while (true) {
    const std::size_t end = markup.find('\n', start);
    render_line(out, markup.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  append(out, {LF, LF});
  if (paperWidth >= 80 && (type == PrinterType::USB || type == PrinterType::LAN)) {
    append(out, {GS, 'V', 66, 0});  // feed to the cutter, partial cut
  }
  return out;
}

Bytes build_print_job(std::string_view markup, std::span<const std::uint8_t> logo, PrinterType type,
                      std::uint32_t paperWidth, bool kickCashDrawer) {
  const Bytes body = render_markup(markup, type, paperWidth);
  Bytes job;
  job.reserve(body.size() + logo.size() + 16);
  // The reset goes first, since it would undo the line spacing set next.
  append(job, {ESC, '@'});
  append(job, {ESC, '3', 30});
  job.insert(job.end(), logo.begin(), logo.end());
  job.insert(job.end(), body.begin(), body.end());
  if (kickCashDrawer) append(job, {ESC, 'p', 0, 25, 250});  // drawer pin 2, on 25, off 250
  return job;
}

}  // namespace tamrix::printer
