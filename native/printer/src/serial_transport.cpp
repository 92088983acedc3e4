#include "printer/serial_transport.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/poison_mutex.h"
#include "platform/private_files.h"
#include "printer/error_messages.h"
#include "printer/serial_ports.h"

namespace tamrix::printer {

namespace {

using Clock = std::chrono::steady_clock;
using platform::SerialFailure;
using platform::SerialFailureKind;
using platform::SerialHandle;

struct CachedSerialPort {
  std::string port;  // normalised
  SerialHandle handle;
  std::uint32_t baud = 0;
};

using SerialSlot = PoisonMutex<std::optional<CachedSerialPort>>;

// The one port kept open between jobs; its lock also serialises every serial job.
SerialSlot& serial_slot() {
  static SerialSlot slot;
  return slot;
}

std::string with_port(std::string_view message, std::string_view port) {
  std::string out(message);
  if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, port);
  return out;
}

std::string os_error_text(int error) {
  return system_error_text(error) + " (os error " + std::to_string(error) + ")";
}

PrintResult failed(std::string message) { return PrintResult{false, std::move(message), std::nullopt}; }

std::string open_failure_text(const SerialFailure& failure, std::string_view port) {
  switch (failure.kind) {
    case SerialFailureKind::PortMissing: return with_port("The port '{}' does not exist", port);
    case SerialFailureKind::AccessDenied: return with_port("Access to the port '{}' is denied", port);
    case SerialFailureKind::TimedOut: return with_port("The semaphore timeout period has expired on '{}'", port);
    case SerialFailureKind::DeviceNotFunctioning:
    case SerialFailureKind::Other: break;
  }
  return "Serial open failed: " + os_error_text(failure.os_error);
}

std::string write_failure_text(const SerialFailure& failure) {
  switch (failure.kind) {
    case SerialFailureKind::DeviceNotFunctioning: return "A device attached to the system is not functioning";
    case SerialFailureKind::TimedOut: return "Semaphore timeout expired";
    case SerialFailureKind::PortMissing:
    case SerialFailureKind::AccessDenied:
    case SerialFailureKind::Other: break;
  }
  return "Serial write failed: " + os_error_text(failure.os_error);
}

Clock::time_point deadline_for(std::size_t bytes, const SerialWriteTimeouts& timeouts) {
  return Clock::now() + timeouts.constant + timeouts.per_byte * static_cast<std::int64_t>(bytes);
}

}  // namespace

std::uint32_t effective_baud_rate(std::optional<std::uint32_t> configured) {
  if (configured && std::find(kAllowedBaudRates.begin(), kAllowedBaudRates.end(), *configured) != kAllowedBaudRates.end()) {
    return *configured;
  }
  return kDefaultBaudRate;
}

Expected<SerialHandle, PrintResult> open_serial_port(std::string_view port, std::uint32_t baud) {
  auto handle = platform::open_serial_device(port, baud);
  if (!handle) return fail(failed(classify_print_error(open_failure_text(handle.error(), port), port)));
  return std::move(handle).value();
}

Expected<void, PrintResult> write_serial(SerialHandle& handle, std::span<const std::uint8_t> job, std::string_view port,
                                         const SerialWriteTimeouts& timeouts) {
  std::size_t done = 0;
  while (done < job.size()) {
    const auto piece = job.subspan(done, std::min(kSerialWritePieceBytes, job.size() - done));
    const auto written = handle.write_until(piece, deadline_for(piece.size(), timeouts));
    if (!written) return fail(failed(classify_print_error(write_failure_text(written.error()), port)));
    // A piece the device took nothing of within its time-out ends the job.
    if (*written == 0) return fail(failed(classify_print_error("Semaphore timeout expired", port)));
    done += *written;
  }
  handle.drain_until(deadline_for(job.size(), timeouts));
  return {};
}

PrintResult print_serial(std::string_view port_text, std::span<const std::uint8_t> job,
                         std::optional<std::uint32_t> baud_rate, const SerialWriteTimeouts& timeouts) {
  const std::string port = normalize_port_name(port_text);
  if (!is_valid_serial_port_name(port)) return failed(with_port("Invalid serial COM port: '{}'", port_text));

  auto slot = serial_slot().lock();
  const std::uint32_t baud = effective_baud_rate(baud_rate);

  if (slot->has_value()) {
    CachedSerialPort& held = **slot;
    if (held.port == port && held.baud == baud && write_serial(held.handle, job, port, timeouts)) {
      return PrintResult{true, std::nullopt, std::nullopt};
    }
    // Another port or speed, or the held port stopped working: it is reopened below.
    slot->reset();
  }

  auto opened = open_serial_port(port, baud);
  if (opened) {
    if (auto written = write_serial(*opened, job, port, timeouts); !written) return written.error();
    slot->emplace(CachedSerialPort{port, std::move(*opened), baud});
    return PrintResult{true, std::nullopt, std::nullopt};
  }

  for (const SerialPortInfo& candidate : list_serial_ports()) {
    if (candidate.port == port) continue;
    const bool may_hold_printer =
        candidate.deviceType == SerialDeviceType::Printer || candidate.deviceType == SerialDeviceType::System;
    if (!may_hold_printer || !port_in_serialcomm(candidate.port)) continue;
    auto other = open_serial_port(candidate.port, baud);
    if (!other) continue;
    if (!write_serial(*other, job, candidate.port, timeouts)) continue;
    slot->emplace(CachedSerialPort{candidate.port, std::move(*other), baud});
    return PrintResult{true, std::nullopt, candidate.port};
  }
  return opened.error();
}

PingResult ping_serial(std::string_view port_text, std::optional<std::uint32_t> baud_rate) {
  const std::string port = normalize_port_name(port_text);
  if (!is_valid_serial_port_name(port)) {
    return PingResult{false, with_port("Invalid COM port: '{}'", port_text), std::nullopt};
  }

  auto slot = serial_slot().lock();
  const std::uint32_t baud = effective_baud_rate(baud_rate);
  if (slot->has_value() && (*slot)->port == port && (*slot)->baud == baud) return PingResult{true, std::nullopt, false};
  slot->reset();

  auto opened = open_serial_port(port, baud);
  if (!opened) return PingResult{false, opened.error().error, std::nullopt};
  slot->emplace(CachedSerialPort{port, std::move(*opened), baud});
  return PingResult{true, std::nullopt, false};
}

PingResult check_serial_port(std::string_view port_text) {
  const std::string port = normalize_port_name(port_text);
  {
    auto slot = serial_slot().lock();
    // A poisoned slot is not trusted to say what is open; the presence test below decides.
    if (!slot.poisoned() && slot->has_value() && (*slot)->port == port) return PingResult{true, std::nullopt, false};
  }
  if (port_in_serialcomm(port)) return PingResult{true, std::nullopt, true};
  return PingResult{false, with_port(kPortOffMessage, port), std::nullopt};
}

void close_cached_serial_port() {
  auto slot = serial_slot().lock();
  slot->reset();
}

void poison_serial_lock_for_test() { serial_slot().poison_for_test(); }

}  // namespace tamrix::printer
