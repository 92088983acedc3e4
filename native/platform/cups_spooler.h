// The print spooler as the printer code sees it: CUPS through libcups. The spooler lists its
// destinations (queues), names the user's default one, and takes raw jobs, which it passes to
// the printer unchanged. The printer code talks to the small interface below, so tests can put
// a scripted spooler in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

namespace tamrix::platform {

// Why a spooler call failed: the IPP status (ipp_status_t, e.g. 1030) and its keyword
// (e.g. "client-error-not-found").
struct SpoolerError {
  int status = 0;
  std::string keyword;
};

// The IPP "printer-state" values.
enum class SpoolerQueueState : std::uint8_t { Idle = 3, Processing = 4, Stopped = 5 };

// One queue as the spooler lists it.
struct SpoolerDestination {
  std::string name;
  SpoolerQueueState state = SpoolerQueueState::Idle;
  bool accepting_jobs = true;
  bool offline_reported = false;  // "offline-report" among the printer-state-reasons
  std::string device_uri;         // where the queue prints to; empty when the spooler gives none
};

// One open connection to the spooler, closed when the object goes. The job calls follow the
// spooler's own order: create_job, start_document, write (any number of times),
// finish_document; cancel_job abandons a job that could not be completed.
class SpoolerConnection {
 public:
  virtual ~SpoolerConnection() = default;

  // Every queue (local queues and connections to shared ones) in the spooler's order.
  virtual Expected<std::vector<SpoolerDestination>, SpoolerError> list_destinations() = 0;

  // The user's default queue; empty when there is none or it cannot be learnt.
  virtual std::string default_destination() = 0;

  // Creates an empty job on `destination` and answers its id.
  virtual Expected<int, SpoolerError> create_job(const std::string& destination, const std::string& title) = 0;

  // Opens the job's one and only document, in the raw format (passed to the printer unchanged).
  virtual Expected<void, SpoolerError> start_document(const std::string& destination, int job,
                                                      const std::string& document_name) = 0;

  // Sends the next bytes of the open document.
  virtual Expected<void, SpoolerError> write(std::span<const std::uint8_t> bytes) = 0;

  // Closes the document and waits for the spooler to confirm that it took the job.
  virtual Expected<void, SpoolerError> finish_document(const std::string& destination) = 0;

  // Removes a job that could not be completed, so no half receipt is printed; never fails.
  virtual void cancel_job(const std::string& destination, int job) = 0;
};

class PrintSpooler {
 public:
  virtual ~PrintSpooler() = default;
  virtual Expected<std::unique_ptr<SpoolerConnection>, SpoolerError> connect() = 0;
};

// Where libcups finds the scheduler: a host name or a local socket path, and a port.
struct CupsServerAddress {
  std::string host;
  int port = 631;
};

// The real spooler. Without an address it uses libcups' own choice for the calling thread
// (CUPS_SERVER, the client.conf files, else the local scheduler).
class CupsPrintSpooler final : public PrintSpooler {
 public:
  CupsPrintSpooler() = default;
  explicit CupsPrintSpooler(CupsServerAddress server) : server_(std::move(server)) {}

  Expected<std::unique_ptr<SpoolerConnection>, SpoolerError> connect() override;

 private:
  std::optional<CupsServerAddress> server_;
};

// The process's spooler: a CupsPrintSpooler with libcups' own choice of server.
PrintSpooler& system_print_spooler();

}  // namespace tamrix::platform
