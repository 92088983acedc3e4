// Printing on serial and Bluetooth printers (COM ports). The last port that printed stays open in
// one process-wide slot, behind the serial lock, so a run of tickets costs only the writes.
// When the configured port cannot be opened, the job goes to another port that looks like a
// printer and the answer names it in migratedPort.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/expected.h"
#include "platform/serial_port.h"
#include "printer/types.h"

namespace tamrix::printer {

inline constexpr std::array<std::uint32_t, 10> kAllowedBaudRates{1200,  2400,  4800,  9600,  14400,
                                                                 19200, 28800, 38400, 57600, 115200};
inline constexpr std::uint32_t kDefaultBaudRate = 9600;
inline constexpr std::size_t kSerialWritePieceBytes = 4096;

// A write gives up after `constant` plus `per_byte` for each byte of the piece. Parameters so
// tests can use short limits.
struct SerialWriteTimeouts {
  std::chrono::milliseconds constant{3500};
  std::chrono::milliseconds per_byte{10};
};

inline constexpr const char* kPortOffMessage =
    "The port '{}' is disconnected or the printer is turned OFF. Please turn ON your printer and make sure it is "
    "paired in Windows Bluetooth settings.";

// The configured rate when it is one of kAllowedBaudRates, else 9600.
std::uint32_t effective_baud_rate(std::optional<std::uint32_t> configured);

// Opens the normalised `port` exclusively with the line settings; a failure comes back worded
// for the cashier.
Expected<platform::SerialHandle, PrintResult> open_serial_port(std::string_view port, std::uint32_t baud);

// Writes the whole job in pieces of at most 4096 bytes, then waits (bounded) for it to leave.
Expected<void, PrintResult> write_serial(platform::SerialHandle& handle, std::span<const std::uint8_t> job,
                                         std::string_view port, const SerialWriteTimeouts& timeouts = {});

// Prints `job` on the configured `port` (as the page sent it), reusing the held port.
PrintResult print_serial(std::string_view port, std::span<const std::uint8_t> job,
                         std::optional<std::uint32_t> baud_rate, const SerialWriteTimeouts& timeouts = {});

// The forced check: opens the port for real (keeping it open for the next job).
PingResult ping_serial(std::string_view port, std::optional<std::uint32_t> baud_rate);

// The plain check: isStandby false when the port is the one held open, true when it is present
// but not open.
PingResult check_serial_port(std::string_view port);

// Closes the held port, if any (the command printer_disconnect). Waits for a print under way.
void close_cached_serial_port();

// Test hook: marks the serial lock poisoned as a holder unwound by an exception would.
void poison_serial_lock_for_test();

}  // namespace tamrix::printer
