#include "core/checked_printf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/src/builtin_function.h"
#include "core/statement_deadline.h"

namespace tamrix::core {

namespace {

// SQLite reads a '*' argument as a 64-bit integer and keeps its low 32 bits as an int.
int as_sqlite_int(std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

// The conversions SQLite's printf knows when called from SQL, and whether each takes an
// argument. Any other character (and %T, %S, which SQL may not use) ends the formatting.
enum class Conversion { Ends, TakesArgument, TakesNone, Character };
Conversion conversion_of(char c) {
  switch (c) {
    case 'c':
      return Conversion::Character;
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': case 'r':
    case 'f': case 'e': case 'E': case 'g': case 'G':
    case 's': case 'z': case 'q': case 'Q': case 'w':
      return Conversion::TakesArgument;
    case 'n': case '%':
      return Conversion::TakesNone;
    default:
      return Conversion::Ends;
  }
}

}  // namespace

// Reads the format the way sqlite3_str_vappendf (3.40) does in its argument-list mode, down to
// its quirks: flags, widths and precisions may come in any order and more than once, a
// negative '*' width or precision counts by its size, and digits wrap at 32 bits.
FormatDemand printf_demand(std::string_view format, std::size_t argument_count,
                           const std::function<std::int64_t(std::size_t)>& argument,
                           const std::function<int(std::size_t)>& character_bytes) {
  // SQLite reads the format up to its first NUL.
  format = format.substr(0, format.find('\0'));
  const auto at = [&](std::size_t i) { return i < format.size() ? format[i] : '\0'; };
  std::size_t used = 0;
  const auto int_argument = [&]() -> int { return used < argument_count ? as_sqlite_int(argument(used++)) : 0; };

  FormatDemand demand;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    char c = at(++i);
    if (c == '\0') break;
    std::int64_t width = 0;
    std::int64_t precision = -1;
    bool done = false;
    do {
      switch (c) {
        case '-': case '+': case ' ': case '#': case '!': case '0': case ',':
          break;
        case 'l':
          c = at(++i);
          if (c == 'l') c = at(++i);
          done = true;
          break;
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
          std::uint32_t digits = static_cast<std::uint32_t>(c - '0');
          while ((c = at(++i)) >= '0' && c <= '9') digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
          width = digits & 0x7fffffff;
          if (c != '.' && c != 'l') {
            done = true;
          } else {
            --i;
          }
          break;
        }
        case '*': {
          const int taken = int_argument();
          width = taken >= 0 ? taken : (taken >= -2147483647 ? -static_cast<std::int64_t>(taken) : 0);
          if ((c = at(i + 1)) != '.' && c != 'l') {
            c = at(++i);
            done = true;
          }
          break;
        }
        case '.': {
          c = at(++i);
          if (c == '*') {
            const int taken = int_argument();
            precision = taken >= 0 ? taken : (taken >= -2147483647 ? -static_cast<std::int64_t>(taken) : -1);
            c = at(++i);
          } else {
            std::uint32_t digits = 0;
            while (c >= '0' && c <= '9') {
              digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
              c = at(++i);
            }
            precision = digits & 0x7fffffff;
          }
          if (c == 'l') {
            --i;
          } else {
            done = true;
          }
          break;
        }
        default:
          done = true;
          break;
      }
    } while (!done && (c = at(++i)) != '\0');

    const Conversion conversion = conversion_of(c);
    if (conversion == Conversion::Ends) break;
    demand.widest_field = std::max({demand.widest_field, width, precision});
    if (conversion == Conversion::TakesNone) continue;
    const std::size_t taken = used;
    if (used < argument_count) ++used;
    if (conversion == Conversion::Character && precision > 1) {
      demand.repeated_chars += precision;
      demand.repeated_bytes += precision * (taken < argument_count ? character_bytes(taken) : 1);
    }
  }
  return demand;
}

namespace {

// The bytes of the character %c takes from `value`: a lead byte and up to three continuation
// bytes after it, as SQLite reads it.
int first_character_bytes(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  if (!text || (text[0] & 0xC0) != 0xC0) return 1;
  int length = 1;
  while (length < 4 && (text[length] & 0xC0) == 0x80) ++length;
  return length;
}

void checked_printf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // One expression may call printf many times between two looks of the statement's time limit,
  // each call building up to the length limit; each call looks first.
  if (StatementDeadline::current_expired()) return sqlite3_result_error_code(context, SQLITE_INTERRUPT);
  const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
  const auto refuse = [&](const std::string& asked) {
    const std::string message =
        "printf() " + asked + "; no value may be longer than " + std::to_string(limit) + " bytes";
    sqlite3_result_error(context, message.c_str(), -1);
    sqlite3_result_error_code(context, SQLITE_TOOBIG);
  };
  const char* text = argc >= 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[0])) : nullptr;
  if (text) {
    const FormatDemand demand = printf_demand(
        std::string_view(text, std::strlen(text)), static_cast<std::size_t>(argc - 1),
        [argv](std::size_t i) { return static_cast<std::int64_t>(sqlite3_value_int64(argv[i + 1])); },
        [argv](std::size_t i) { return first_character_bytes(argv[i + 1]); });
    std::string asked;
    if (demand.widest_field > limit) {
      asked = "was given a width or precision of " + std::to_string(demand.widest_field);
    } else if (demand.repeated_bytes > limit) {
      asked = "was asked to repeat %c characters " + std::to_string(demand.repeated_chars) + " times";
      if (demand.repeated_bytes != demand.repeated_chars) asked += ", " + std::to_string(demand.repeated_bytes) + " bytes";
    }
    if (!asked.empty()) return refuse(asked);
  }
  auto& builtin = *static_cast<BuiltinFunction*>(sqlite3_user_data(context));
  if (builtin.run(context, argc, argv, limit) != SQLITE_NULL || !text) return;
  // SQLite's printf answers NULL, with no error, both for a value past the length limit (a
  // repeated 4-byte character, or fields each below it) and for a format that writes nothing.
  // The same format after one more character is still too long in the first case, and writes
  // that one character in the second: stored as NULL, the first would be a failure reported as
  // success.
  if (builtin.answers_null_with_first(context, argc, argv, "x" + std::string(text), limit)) {
    refuse("was asked for a longer value");
  }
}

}  // namespace

DbStatus install_checked_printf(sqlite3* db) {
  // Deterministic and innocuous as the built-ins are, so schema expressions using them still work.
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const char* name : {"printf", "format"}) {
    auto builtin = std::make_unique<BuiltinFunction>(name);
    const int rc = sqlite3_create_function_v2(db, name, -1, kFlags, builtin.get(), &checked_printf, nullptr, nullptr,
                                              &destroy_builtin_function);
    // On failure SQLite has already called destroy_builtin_function.
    builtin.release();
    if (rc != SQLITE_OK) return fail(DatabaseError::from_sqlite(db, rc));
  }
  return {};
}

}  // namespace tamrix::core
