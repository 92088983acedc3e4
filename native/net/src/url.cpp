// The basic URL parser of the WHATWG URL Standard (without the setter overrides), working on
// UTF-8 bytes: every structural character is ASCII, and non-ASCII bytes are always
// percent-encoded outside the host, so byte-wise handling gives the standard's result.
#include "net/url.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/unicode_text.h"

namespace tamrix::net {
namespace {

// Input bytes are cast to unsigned char and so lie in 0 to 255; -1 cannot be mistaken for one of
// them.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller must have checked is_hex first. 'B' is lowered to 'b' and gives 1 + 10 = 11.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return to_lower(static_cast<char>(c)) - 'a' + 10;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

// ---- percent-encoding ------------------------------------------------------------------------

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The larger sets build on the smaller ones: userinfo includes path, and path includes query. '%'
// is in none of them, so escapes already present in the input pass through and are not encoded
// twice.
bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::kQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(b, EncodeSet::kQuery) || b == '\'';
    case EncodeSet::kPath:
      return in_encode_set(b, EncodeSet::kQuery) || b == '?' || b == '`' || b == '{' || b == '}';
    case EncodeSet::kUserinfo:
      return in_encode_set(b, EncodeSet::kPath) || b == '/' || b == ':' || b == ';' || b == '=' ||
             b == '@' || (b >= '[' && b <= '^') || b == '|';
  }
  return false;
}

void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (!in_encode_set(b, set)) {
    out.push_back(static_cast<char>(b));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // The high four bits come first: a space, 0x20, becomes "%20".
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

std::string encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// Decodes in a single pass and copies a malformed or cut-off escape as it stands. "a%2Eb" gives
// "a.b", "%zz" stays "%zz", and "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// ---- hosts -------------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Runs on the decoded host, so a '%' seen here comes from a malformed escape or from an encoded
// percent sign, and the host is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    // "0x" with nothing after it leaves an empty text, skips the loop and counts as 0.
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    // A digit outside the radix makes the whole part invalid: "08" is read as octal, and 8 is not
    // an octal digit.
    if (digit < 0) return std::nullopt;
    // Anything past 2^32 is refused later; saturate so long inputs cannot overflow.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back() without a check. A
// trailing dot gives an empty last part: "1.2." splits into "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether parse_host must treat a name as IPv4, looking only at the last label and
// ignoring one trailing dot. "a.0x1f" counts as a number, and so does "a.09", although it is not
// valid octal; parse_ipv4 then refuses both hosts, where they would otherwise pass as domains.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The limit for the last part is 256 raised to the number of bytes left: 2^32 for one part,
  // 65536 for three, 256 for four. The shift stays in range because there are between one and four
  // parts.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  char text_form[16];
  std::snprintf(text_form, sizeof text_form, "%u.%u.%u.%u", unsigned((address >> 24) & 0xFF),
                unsigned((address >> 16) & 0xFF), unsigned((address >> 8) & 0xFF),
                unsigned(address & 0xFF));
  return std::string(text_form);
}

// Takes the address without its brackets. The index piece is the next of eight 16-bit slots to
// fill, and compress remembers the slot just after a "::", which may occur once.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const auto at = [&](size_t k) -> int { return k < text.size() ? static_cast<unsigned char>(text[k]) : kEof; };

  if (at(p) == ':') {
    // A leading colon is valid only as part of "::", so ":1" is refused.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      // The colon that ended the previous piece is already consumed, so a colon here is the second
      // of a "::". Advancing piece reserves one slot that stays zero.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // The digits just read as hexadecimal belong to a dotted IPv4 tail, so the position goes back
    // to read them again as decimal.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 tail fills two slots, so it can start at slot 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one slot: 1 and then 2 give 0x0102. The index moves on after
        // the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", promises another piece that never comes.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after the "::" to the end, leaving zeros in the gap. For "1::2",
  // compress is 2 and piece is 3, so one swap exchanges slot 2 with slot 7 and gives
  // 1:0:0:0:0:0:0:2. Without a "::", exactly eight pieces are required.
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Compress the first longest run of two or more zero pieces.
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the earlier of two equally long runs, and starting from length 1
    // leaves a lone zero uncompressed.
    if (j - i > best_length) { best_start = i; best_length = j - i; }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past slot 0, the previous piece has already written one colon, so one more completes the
      // "::".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", unsigned(address[i]));
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

struct Host {
  std::string text;
  HostKind kind;
};

// An input starting with a bracket must be IPv6, whether or not the host is opaque. An opaque
// host, used for schemes that are not special, is only checked and escaped: no decoding,
// lower-casing or IPv4 reading takes place.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{serialize_ipv6(*address), HostKind::kIpv6};
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return Host{encode(input, EncodeSet::kC0Control), HostKind::kOpaque};
  }
  const std::string domain = percent_decode(input);
  // Domain-to-ASCII for ASCII input is lower-casing; non-ASCII would need the UTS #46
  // mapping table, which this parser does not carry, so such hosts are refused.
  std::string ascii;
  for (char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (b > 0x7F || is_forbidden_domain_code_point(b)) return std::nullopt;
    ascii.push_back(to_lower(c));
  }
  if (ascii.empty()) return std::nullopt;
  if (ends_in_a_number(ascii)) {
    auto ipv4 = parse_ipv4(ascii);
    if (!ipv4) return std::nullopt;
    return Host{std::move(*ipv4), HostKind::kIpv4};
  }
  return Host{std::move(ascii), HostKind::kDomain};
}

// ---- paths -------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The pair must end the text or be followed by a delimiter: "C:/x" and "C|" match, but "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }

// The escaped spellings count too, because path segments are not decoded before this test;
// otherwise "%2E%2e" would stay in the path as an ordinary name.
bool is_double_dot(std::string_view s) {
  const std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Removes the last segment, except when a file URL's path is just a drive such as "C:", so ".."
// cannot climb above the drive. An empty path stays empty.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---- the state machine -------------------------------------------------------------------------

enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

std::string preprocess(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string out;
  // Invalid sequences are replaced before parsing, so the state machine works on valid UTF-8.
  // Dropping tabs and newlines here means "ht\ntp:" is read as "http:".
  for (char c : to_valid_utf8(raw.substr(begin, end - begin))) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Serves one run: the result is built in url_ and moved out at the end. The base is borrowed, may
// be null, and must stay alive until run returns.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  std::optional<Url> run() {
    State state = State::kSchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const auto n = static_cast<std::ptrdiff_t>(in_.size());

    // Each round handles one byte or the end marker in the current state. A state that leaves the
    // byte to its successor does --i, which cancels the loop's ++i. The index is signed because it
    // can drop to -1 on the way.
    for (std::ptrdiff_t i = 0;; ++i) {
      const int c = i < n ? static_cast<unsigned char>(in_[i]) : kEof;
      const auto remaining_starts_with = [&](char ch) { return i + 1 < n && in_[i + 1] == ch; };
      // Computed once at the start of the round, so a scheme set inside a case shows up here only
      // in the next round. The cases that set the scheme therefore call is_special() afresh or do
      // not use this value.
      const bool special = url_.is_special();

      switch (state) {
        case State::kSchemeStart:
          if (is_alpha(c)) {
            buffer.push_back(to_lower(static_cast<char>(c)));
            state = State::kScheme;
          } else {
            state = State::kNoScheme;
            --i;
          }
          break;

        case State::kScheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer.push_back(to_lower(static_cast<char>(c)));
          } else if (c == ':') {
            url_.scheme = std::move(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              // A file URL gets its own states whatever the base is, because it needs drive
              // letters and optional hosts handled.
              state = State::kFile;
            } else if (url_.is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
              state = State::kSpecialRelativeOrAuthority;
            } else if (url_.is_special()) {
              state = State::kSpecialAuthoritySlashes;
            } else if (remaining_starts_with('/')) {
              state = State::kPathOrAuthority;
              // Consumes the slash that was looked ahead at, so kPathOrAuthority starts on the
              // character after it.
              ++i;
            } else {
              url_.opaque_path = true;
              // An opaque path is kept as a single string in path[0]; that element must exist
              // before kOpaquePath appends to it.
              url_.path = {""};
              state = State::kOpaquePath;
            }
          } else {
            buffer.clear();
            url_.scheme.clear();
            state = State::kNoScheme;
            // What looked like a scheme was not one, as in "foo/bar", so reading restarts at the
            // first byte, and the loop's ++i brings the index to 0.
            i = -1;
          }
          break;

        case State::kNoScheme:
          // A relative reference needs a base, and a base with an opaque path can only take a new
          // fragment. Dereferencing base_ in the relative states relies on this check.
          if (base_ == nullptr || (base_->opaque_path && c != '#')) return std::nullopt;
          if (base_->opaque_path && c == '#') {
            url_.scheme = base_->scheme;
            url_.opaque_path = true;
            url_.path = base_->path;
            url_.query = base_->query;
            url_.fragment = "";
            state = State::kFragment;
          } else if (base_->scheme != "file") {
            state = State::kRelative;
            --i;
          } else {
            state = State::kFile;
            --i;
          }
          break;

        case State::kSpecialRelativeOrAuthority:
          if (c == '/' && remaining_starts_with('/')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
            ++i;
          } else {
            state = State::kRelative;
            --i;
          }
          break;

        case State::kPathOrAuthority:
          if (c == '/') {
            state = State::kAuthority;
          } else {
            state = State::kPath;
            --i;
          }
          break;

        case State::kRelative:
          url_.scheme = base_->scheme;
          if (c == '/' || (url_.is_special() && c == '\\')) {
            state = State::kRelativeSlash;
          } else {
            // With nothing left in the input, the result is the base without its fragment. "?"
            // replaces the query and keeps the path, while "#" keeps both.
            copy_authority_from_base();
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
              url_.query = "";
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::kFragment;
            } else if (c != kEof) {
              url_.query.reset();
              // Drops the base's last segment, so "c" against "/a/b" gives "/a/c". The base query
              // goes as well, because the path changes.
              shorten_path(url_);
              state = State::kPath;
              --i;
            }
          }
          break;

        case State::kRelativeSlash:
          // Two slashes start a new authority, and the base then supplies only the scheme. With
          // one slash, the base's authority is kept and the path starts afresh.
          if (special && (c == '/' || c == '\\')) {
            state = State::kSpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::kAuthority;
          } else {
            copy_authority_from_base();
            state = State::kPath;
            --i;
          }
          break;

        case State::kSpecialAuthoritySlashes:
          state = State::kSpecialAuthorityIgnoreSlashes;
          // Missing slashes are tolerated for special schemes: "http:example.com" still goes on to
          // read an authority.
          if (c == '/' && remaining_starts_with('/')) ++i;
          else --i;
          break;

        case State::kSpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::kAuthority;
            --i;
          }
          break;

        case State::kAuthority:
          if (c == '@') {
            // An earlier '@' turned out to be part of the credentials, so it is put back in
            // escaped form. For "u:p@ss@host" the first '@' stores "u" and "p", the second appends
            // "%40ss", and the password ends as "p%40ss".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              // Only the first colon separates user name from password; later ones fall through
              // and are escaped into the password.
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded(password_token_seen ? url_.password : url_.username,
                             static_cast<unsigned char>(b), EncodeSet::kUserinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return std::nullopt;
            // The buffer holds the text since the last '@', one byte per input byte, so its size
            // is the distance to go back. The extra 1 offsets the loop's ++i, and kHost then reads
            // the same text again.
            i -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::kHost;
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kHost:
          // Colons inside brackets belong to an IPv6 address and do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return std::nullopt;
            if (!set_host(buffer, !special)) return std::nullopt;
            buffer.clear();
            state = State::kPort;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            --i;
            if (special && buffer.empty()) return std::nullopt;
            // Only schemes that are not special get here with an empty host. Setting it to an
            // empty string differs from leaving it unset, since href then still writes "//".
            if (buffer.empty()) {
              url_.host = "";
              url_.host_kind = HostKind::kEmpty;
            } else if (!set_host(buffer, !special)) {
              return std::nullopt;
            }
            buffer.clear();
            state = State::kPathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPort:
          if (is_digit(c)) {
            buffer.push_back(static_cast<char>(c));
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + (d - '0');
                // Checking after every digit stops long inputs before the 32-bit value could
                // overflow, while leading zeros remain allowed.
                if (port > 65535) return std::nullopt;
              }
              const auto fallback = default_port(url_.scheme);
              if (fallback && *fallback == port) url_.port.reset();
              else url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::kPathStart;
            --i;
          } else {
            return std::nullopt;
          }
          break;

        case State::kFile:
          url_.scheme = "file";
          url_.host = "";
          url_.host_kind = HostKind::kEmpty;
          if (c == '/' || c == '\\') {
            state = State::kFileSlash;
          } else if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            url_.host_kind = base_->host_kind;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
              url_.query = "";
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::kFragment;
            } else if (c != kEof) {
              url_.query.reset();
              // A reference that names its own drive replaces the base path entirely; any other
              // drops just the last segment.
              if (!starts_with_windows_drive_letter(std::string_view(in_).substr(i))) {
                shorten_path(url_);
              } else {
                url_.path.clear();
              }
              state = State::kPath;
              --i;
            }
          } else {
            state = State::kPath;
            --i;
          }
          break;

        case State::kFileSlash:
          if (c == '/' || c == '\\') {
            state = State::kFileHost;
          } else {
            if (base_ != nullptr && base_->scheme == "file") {
              url_.host = base_->host;
              url_.host_kind = base_->host_kind;
              // "/x" against a base on "C:" stays on that drive and gives "C:/x", unless the
              // reference brings its own drive letter.
              if (!starts_with_windows_drive_letter(std::string_view(in_).substr(i)) &&
                  !base_->path.empty() && is_windows_drive_letter(base_->path[0], true)) {
                url_.path.push_back(base_->path[0]);
              }
            }
            state = State::kPath;
            --i;
          }
          break;

        case State::kFileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --i;
            if (is_windows_drive_letter(buffer)) {
              state = State::kPath;  // the buffer is the path's first segment
            } else if (buffer.empty()) {
              url_.host = "";
              url_.host_kind = HostKind::kEmpty;
              state = State::kPathStart;
            } else {
              if (!set_host(buffer, false)) return std::nullopt;
              if (url_.host == "localhost") {
                url_.host = "";
                url_.host_kind = HostKind::kEmpty;
              }
              buffer.clear();
              state = State::kPathStart;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kPathStart:
          if (special) {
            state = State::kPath;
            if (c != '/' && c != '\\') --i;
          } else if (c == '?') {
            url_.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            state = State::kPath;
            if (c != '/') --i;
          }
          break;

        case State::kPath:
          if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special && c == '\\');
            // A segment is complete at each delimiter. Dot segments that end the path leave an
            // empty segment behind to keep the trailing slash: "/a/b/.." gives "/a/", while
            // "/a/../c" gives "/c".
            if (is_double_dot(buffer)) {
              shorten_path(url_);
              if (!slash) url_.path.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url_.path.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // A drive written as "C|" is normalized to "C:", but only as the first segment of a
              // file URL. shorten_path relies on the colon form.
              if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) {
                buffer[1] = ':';
              }
              url_.path.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query = "";
              state = State::kQuery;
            } else if (c == '#') {
              url_.fragment = "";
              state = State::kFragment;
            }
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
          }
          break;

        case State::kOpaquePath:
          if (c == '?') {
            url_.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            append_encoded(url_.path[0], static_cast<unsigned char>(c), EncodeSet::kC0Control);
          }
          break;

        case State::kQuery:
          // The query is collected raw and encoded at its end. Each transition into this state
          // sets url_.query to an empty string first, so the dereference below has a value.
          if (c == '#' || c == kEof) {
            *url_.query += encode(buffer, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
            buffer.clear();
            if (c == '#') {
              url_.fragment = "";
              state = State::kFragment;
            }
          } else {
            buffer.push_back(static_cast<char>(c));
          }
          break;

        case State::kFragment:
          if (c != kEof) {
            append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
          }
          break;
      }
      // At the end of input, a state that did --i has put i below n, so its successor still gets
      // to see the end marker. Parsing stops when a state accepts the end without stepping back.
      if (c == kEof && i >= n) break;
    }
    return std::move(url_);
  }

 private:
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    url_.port = base_->port;
  }

  bool set_host(std::string_view text, bool is_opaque) {
    auto host = parse_host(text, is_opaque);
    if (!host) return false;
    url_.host = std::move(host->text);
    url_.host_kind = host->kind;
    return true;
  }

  std::string in_;
  const Url* base_;
  Url url_;
};

}  // namespace

// Has no entry for "file", so this table does not cover every scheme that is_special accepts.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The parser leaves port unset when it equals the default, so code that needs a number to connect
// to should ask here. The result is empty if the scheme has no default either.
std::optional<std::uint16_t> Url::effective_port() const {
  return port ? port : default_port(scheme);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      // The user name, password, path and query were encoded while parsing, so they are joined
      // here without further escaping.
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += path.empty() ? std::string() : path[0];
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  // An empty but present fragment still writes "#", so "a#" and "a" stay distinct.
  if (fragment) out += "#" + *fragment;
  return out;
}

// Returns nothing if the input is invalid, or relative without a usable base. Whatever is taken
// from the base is copied, so the result does not depend on it afterwards.
std::optional<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

}  // namespace tamrix::net
