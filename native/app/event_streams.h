// The core's events on their way to the page: every open /__shell/events stream and page socket
// gets each event as one JSON message {"event": name, "payload": value}. Senders never wait for
// a page.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/event_emitter.h"

namespace tamrix::app {

class EventStreams final : public net::EventEmitter {
 public:
  // One open stream. A page that stops reading loses its oldest messages, never the sender's time.
  class Subscription {
   public:
    // The next message, waiting up to `timeout`; nothing on time-out or once closed.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    bool closed();

   private:
    friend class EventStreams;
    void push(const std::string& message);
    void close();

    std::mutex mutex_;
    std::function<void(const std::string&)> deliver_;  // set: messages go here, not to the queue
    std::condition_variable wake_;
    std::deque<std::string> messages_;
    bool closed_ = false;
  };

  // Messages kept for one stream that has not read them yet.
  static constexpr std::size_t kMaxQueued = 256;

  std::shared_ptr<Subscription> subscribe();
  // A subscription that hands each message to `deliver` on the sender's thread (which must not
  // wait there) until it is closed or dropped.
  std::shared_ptr<Subscription> subscribe(std::function<void(const std::string&)> deliver);
  void emit(const std::string& event, const nlohmann::json& payload) override;
  // Ends every stream, now and for any later subscription.
  void close();
  std::size_t open_streams();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscription>> subscriptions_;
  bool closed_ = false;
};

}  // namespace tamrix::app
