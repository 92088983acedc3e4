// A scripted spooler: lists the queues the test gives it, fails the calls the test names, and
// records every call (and the bytes written) for the test to check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cups_spooler.h"

namespace tamrix::testing {

// Each error field belongs to one call: set, that call fails with the stored error; unset, it
// succeeds. There is no field for default_destination, cancel_job or closing, so those calls
// cannot be made to fail.
struct FakeSpoolerScript {
  std::vector<platform::SpoolerDestination> destinations;
  std::string default_name;
  std::optional<platform::SpoolerError> connect_error;
  std::optional<platform::SpoolerError> list_error;
  std::optional<platform::SpoolerError> create_error;
  std::optional<platform::SpoolerError> start_error;
  std::optional<platform::SpoolerError> write_error;
  std::optional<platform::SpoolerError> finish_error;
};

// The script is read at the time of each call, so a test may change it between calls, even while a
// connection is open. Connections hold a reference to this object and append to its lists, so it
// must outlive them.
class FakeSpooler final : public platform::PrintSpooler {
 public:
  explicit FakeSpooler(FakeSpoolerScript script = {}) : script(std::move(script)) {}

  Expected<std::unique_ptr<platform::SpoolerConnection>, platform::SpoolerError> connect() override {
    // Recorded before the error check, as in the connection's calls, so a failed attempt still
    // shows up in the list.
    calls.push_back("connect");
    // A failed connect builds no Connection, so no "close" follows it in calls.
    if (script.connect_error) return fail(*script.connect_error);
    return std::unique_ptr<platform::SpoolerConnection>(std::make_unique<Connection>(*this));
  }

  FakeSpoolerScript script;
  // One entry per call, in order and across connections. A clean one-write job reads: connect,
  // create Q / Title, start Q 7 / Doc, write 12, finish Q, close.
  std::vector<std::string> calls;
  std::vector<std::uint8_t> written;

 private:
  class Connection final : public platform::SpoolerConnection {
   public:
    explicit Connection(FakeSpooler& owner) : owner_(owner) {}
    // Closing has no method of its own: destroying the connection is what records "close", so its
    // place in the list shows when the code under test let go of it.
    ~Connection() override { owner_.calls.push_back("close"); }

    Expected<std::vector<platform::SpoolerDestination>, platform::SpoolerError> list_destinations() override {
      owner_.calls.push_back("list");
      if (owner_.script.list_error) return fail(*owner_.script.list_error);
      return owner_.script.destinations;
    }
    std::string default_destination() override {
      owner_.calls.push_back("default");
      return owner_.script.default_name;
    }
    Expected<int, platform::SpoolerError> create_job(const std::string& destination,
                                                     const std::string& title) override {
      owner_.calls.push_back("create " + destination + " / " + title);
      if (owner_.script.create_error) return fail(*owner_.script.create_error);
      // The job number is fixed, so expected entries can be written out in full, such as "start Q
      // 7 / Doc" or "cancel Q 7".
      return 7;
    }
    Expected<void, platform::SpoolerError> start_document(const std::string& destination, int job,
                                                          const std::string& document_name) override {
      owner_.calls.push_back("start " + destination + " " + std::to_string(job) + " / " + document_name);
      if (owner_.script.start_error) return fail(*owner_.script.start_error);
      return {};
    }
    Expected<void, platform::SpoolerError> write(std::span<const std::uint8_t> bytes) override {
      // The entry holds just the size; the content goes to written.
      owner_.calls.push_back("write " + std::to_string(bytes.size()));
      if (owner_.script.write_error) return fail(*owner_.script.write_error);
      // Reached after the error check, so bytes of a failed write are not kept. Successful writes
      // are joined end to end, with no mark between jobs or connections.
      owner_.written.insert(owner_.written.end(), bytes.begin(), bytes.end());
      return {};
    }
    Expected<void, platform::SpoolerError> finish_document(const std::string& destination) override {
      owner_.calls.push_back("finish " + destination);
      if (owner_.script.finish_error) return fail(*owner_.script.finish_error);
      return {};
    }
    void cancel_job(const std::string& destination, int job) override {
      owner_.calls.push_back("cancel " + destination + " " + std::to_string(job));
    }

   private:
    FakeSpooler& owner_;
  };
};

// A script that lists `destinations` and fails nothing.
inline FakeSpoolerScript listing(std::vector<platform::SpoolerDestination> destinations,
                                 std::string default_name = "") {
  FakeSpoolerScript script;
  script.destinations = std::move(destinations);
  script.default_name = std::move(default_name);
  return script;
}

// The same with one call failing.
inline FakeSpoolerScript failing(std::optional<platform::SpoolerError> FakeSpoolerScript::*call,
                                 platform::SpoolerError error,
                                 std::vector<platform::SpoolerDestination> destinations = {}) {
  FakeSpoolerScript script = listing(std::move(destinations));
  // The pointer to member picks the field to fill: failing(&FakeSpoolerScript::write_error, error)
  // makes writes fail and leaves the other calls working.
  script.*call = std::move(error);
  return script;
}

// The defaults describe a queue that is ready to print: idle, accepting jobs and not reported
// offline.
inline platform::SpoolerDestination queue(std::string name, std::string device_uri = "usb://Tamrix/POS",
                                          platform::SpoolerQueueState state = platform::SpoolerQueueState::Idle,
                                          bool accepting = true, bool offline_reported = false) {
  // The aggregate is filled by position, and device_uri comes last here though it is the second
  // parameter.
  return platform::SpoolerDestination{std::move(name), state, accepting, offline_reported, std::move(device_uri)};
}

}  // namespace tamrix::testing
