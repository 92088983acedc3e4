/*
 * Prints raw data through a CUPS scheduler, using libcups over HTTP. connect() picks a server and
 * opens the connection that a CupsConnection then owns. A job runs create_job, start_document,
 * write as often as needed, then finish_document, all on that one connection because libcups keeps
 * the unfinished request there. Failures come back as a SpoolerError built from an IPP status.
 */
#include "platform/cups_spooler.h"

#include <cups/cups.h>
#include <sys/socket.h>

#include <cstring>
#include <string_view>

namespace tamrix::platform {
namespace {

constexpr int kConnectTimeoutMs = 10000;
// A scheduler that stops answering must not hold a print for ever.
constexpr double kIoTimeoutSeconds = 30.0;
// This type tells CUPS to pass the bytes to the device without converting them.
constexpr const char* kRawFormat = "application/vnd.cups-raw";

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using HttpHandle = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// Owns the array libcups allocates. Pointer and count belong together, since cupsFreeDests needs
// both, and a copy would free the same array twice.
class DestList {
 public:
  DestList() = default;
  DestList(const DestList&) = delete;
  DestList& operator=(const DestList&) = delete;
  ~DestList() {
    if (dests_ != nullptr) cupsFreeDests(count_, dests_);
  }
  cups_dest_t** out() { return &dests_; }
  void set_count(int count) { count_ = count; }
  std::span<const cups_dest_t> items() const {
    return dests_ == nullptr ? std::span<const cups_dest_t>{} : std::span<const cups_dest_t>(dests_, count_);
  }

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

SpoolerError error_for(ipp_status_t status) { return SpoolerError{static_cast<int>(status), ippErrorString(status)}; }

// libcups keeps the status of the calling thread's last request; a call that failed without
// setting one still has to answer an error.
SpoolerError last_error(ipp_status_t fallback = IPP_STATUS_ERROR_INTERNAL) {
  // Codes up to IPP_STATUS_OK_CONFLICTING mean success. If the last status is IPP_STATUS_OK
  // although the call failed, the fallback is reported; IPP_STATUS_ERROR_NOT_FOUND is passed on as
  // it is.
  ipp_status_t status = cupsLastError();
  return error_for(status > IPP_STATUS_OK_CONFLICTING ? status : fallback);
}

bool failed(ipp_status_t status) { return status > IPP_STATUS_OK_CONFLICTING; }

// A missing option reads as an empty string, so callers cannot tell it from an empty value.
std::string option(const cups_dest_t& dest, const char* name) {
  const char* value = cupsGetOption(name, dest.num_options, dest.options);
  return value == nullptr ? std::string() : std::string(value);
}

// IPP numbers the printer states 3 idle, 4 processing and 5 stopped. Any other text, including an
// empty one, counts as idle.
SpoolerQueueState queue_state(std::string_view text) {
  if (text == "4") return SpoolerQueueState::Processing;
  if (text == "5") return SpoolerQueueState::Stopped;
  return SpoolerQueueState::Idle;
}

// "printer-state-reasons" is a comma-separated list of keywords, each possibly carrying a
// "-report", "-warning" or "-error" severity suffix.
bool reports_offline(std::string_view reasons) {
  // For "media-low-warning,offline-report" the first pass finds the comma at 17 and drops 18
  // characters; the second matches "offline-". Requiring the dash keeps longer words that merely
  // begin with "offline" from matching.
  while (!reasons.empty()) {
    std::size_t comma = reasons.find(',');
    std::string_view reason = reasons.substr(0, comma);
    if (reason == "offline" || reason.starts_with("offline-")) return true;
    if (comma == std::string_view::npos) break;
    reasons.remove_prefix(comma + 1);
  }
  return false;
}

Expected<HttpHandle, SpoolerError> open_http(const CupsServerAddress& server) {
  http_t* http = httpConnect2(server.host.c_str(), server.port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr);
  if (http == nullptr) return fail(error_for(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE));
  // With no timeout callback, a stalled transfer fails once the time is up instead of being
  // retried.
  httpSetTimeout(http, kIoTimeoutSeconds, nullptr, nullptr);
  return HttpHandle(http);
}

class CupsConnection final : public SpoolerConnection {
 public:
  CupsConnection(CupsServerAddress server, HttpHandle http) : server_(std::move(server)), http_(std::move(http)) {}

  Expected<std::vector<SpoolerDestination>, SpoolerError> list_destinations() override {
    DestList dests;
    dests.set_count(cupsGetDests2(http_.get(), dests.out()));
    std::vector<SpoolerDestination> listed;
    if (dests.items().empty()) {
      // The scheduler answers "not found" when it simply has no queues.
      ipp_status_t status = cupsLastError();
      // An empty list alone does not show whether the request failed, so the status decides.
      if (failed(status) && status != IPP_STATUS_ERROR_NOT_FOUND) return fail(error_for(status));
      return listed;
    }
    for (const cups_dest_t& dest : dests.items()) {
      // Instances ("queue/instance") are the user's saved option sets for a queue, not queues.
      if (dest.name == nullptr || dest.instance != nullptr) continue;
      // A queue that reports none of these options is listed as idle, accepting jobs and not
      // offline.
      listed.push_back(SpoolerDestination{
          .name = dest.name,
          .state = queue_state(option(dest, "printer-state")),
          .accepting_jobs = option(dest, "printer-is-accepting-jobs") != "false",
          .offline_reported = reports_offline(option(dest, "printer-state-reasons")),
          .device_uri = option(dest, "device-uri"),
      });
    }
    return listed;
  }

  std::string default_destination() override {
    // A null name asks for the default destination; having none gives an empty string.
    cups_dest_t* dest = cupsGetNamedDest(http_.get(), nullptr, nullptr);
    if (dest == nullptr) return {};
    std::string name = dest->name == nullptr ? std::string() : std::string(dest->name);
    cupsFreeDests(1, dest);
    return name;
  }

  // A plain Create-Job request: libcups' own cupsCreateJob sends the job to the queue's device
  // instead whenever the connection is not to the thread's default scheduler.
  Expected<int, SpoolerError> create_job(const std::string& destination, const std::string& title) override {
    char uri[HTTP_MAX_URI];
    // The URI only names the queue; the request itself travels over http_, whatever its host.
    // Special characters are percent-encoded, so a queue "a b" becomes "/printers/a%20b".
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                     destination.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    const std::string resource = "/printers/" + destination;
    // cupsDoRequest frees the request itself, so only the response needs an owner here.
    std::unique_ptr<ipp_t, IppDeleter> response(cupsDoRequest(http_.get(), request, resource.c_str()));

    ipp_attribute_t* job = response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    // A job counts as created only with a positive id. If the scheduler reports success but sends
    // no id, last_error falls back to an internal error.
    if (failed(cupsLastError()) || job == nullptr || ippGetInteger(job, 0) <= 0) return fail(last_error());
    return ippGetInteger(job, 0);
  }

  Expected<void, SpoolerError> start_document(const std::string& destination, int job,
                                              const std::string& document_name) override {
    // The final 1 marks this as the job's last document, so each job carries exactly one.
    // HTTP_STATUS_CONTINUE means the scheduler is ready for the data.
    http_status_t status =
        cupsStartDocument(http_.get(), destination.c_str(), job, document_name.c_str(), kRawFormat, 1);
    if (status != HTTP_STATUS_CONTINUE) return fail(last_error());
    return {};
  }

  Expected<void, SpoolerError> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return {};
    http_status_t status = cupsWriteRequestData(http_.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (status != HTTP_STATUS_CONTINUE) return fail(last_error(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE));
    return {};
  }

  Expected<void, SpoolerError> finish_document(const std::string& destination) override {
    // Ends the data and reads the scheduler's answer, so a document refused after its bytes were
    // sent is reported here and not by write().
    ipp_status_t status = cupsFinishDocument(http_.get(), destination.c_str());
    if (failed(status)) return fail(error_for(status));
    return {};
  }

  // Best effort: neither a failed connection nor a refused cancel is reported to the caller. The
  // final 0 cancels the job without purging it.
  void cancel_job(const std::string& destination, int job) override {
    // The job's own connection may be stuck in the middle of a document; ask on a fresh one.
    auto http = open_http(server_);
    if (http.ok()) cupsCancelJob2(http->get(), destination.c_str(), job, 0);
  }

 private:
  CupsServerAddress server_;
  HttpHandle http_;
};

}  // namespace

Expected<std::unique_ptr<SpoolerConnection>, SpoolerError> CupsPrintSpooler::connect() {
  // libcups keeps its server choice per thread and reads CUPS_SERVER in each thread anew.
  CupsServerAddress server = server_ ? *server_ : CupsServerAddress{cupsServer(), ippPort()};
  auto http = open_http(server);
  if (!http.ok()) return fail(http.error());
  return std::unique_ptr<SpoolerConnection>(std::make_unique<CupsConnection>(std::move(server), std::move(*http)));
}

// Built on the first call and shared by the whole process; C++ makes that first construction
// happen once even when threads race for it.
PrintSpooler& system_print_spooler() {
  static CupsPrintSpooler spooler;
  return spooler;
}

}  // namespace tamrix::platform
