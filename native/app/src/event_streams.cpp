/*
 * Fans core events out to any number of subscribers. emit turns an event into one JSON text and
 * pushes it to each live Subscription, which either calls its deliver function at once or queues
 * the text for next(). The list holds weak pointers, so a subscriber leaves by dropping its shared
 * pointer. close() is final: it ends the current subscriptions, and later ones are returned
 * already closed.
 */
#include "app/event_streams.h"

namespace tamrix::app {

std::optional<std::string> EventStreams::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [this] { return closed_ || !messages_.empty(); });
  // Closing wins over queued messages, which are then not handed out. An empty result means
  // timeout or closed; closed() tells which.
  if (closed_ || messages_.empty()) return std::nullopt;
  std::string message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

bool EventStreams::Subscription::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void EventStreams::Subscription::push(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (deliver_) {
      // Runs with mutex_ held, so close() from another thread waits until a running delivery has
      // returned.
      deliver_(message);
      return;
    }
    // A slow reader loses its oldest messages, never the newest.
    if (messages_.size() >= kMaxQueued) messages_.pop_front();
    messages_.push_back(message);
  }
  wake_.notify_all();
}

void EventStreams::Subscription::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

std::shared_ptr<EventStreams::Subscription> EventStreams::subscribe() { return subscribe(nullptr); }

std::shared_ptr<EventStreams::Subscription> EventStreams::subscribe(std::function<void(const std::string&)> deliver) {
  auto subscription = std::make_shared<Subscription>();
  subscription->deliver_ = std::move(deliver);
  std::lock_guard lock(mutex_);
  if (closed_) {
    subscription->close();
    return subscription;
  }
  std::erase_if(subscriptions_, [](const auto& weak) { return weak.expired(); });
  subscriptions_.push_back(subscription);
  return subscription;
}

void EventStreams::emit(const std::string& event, const nlohmann::json& payload) {
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  const std::string message = nlohmann::json{{"event", event}, {"payload", payload}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Strong pointers are gathered under the lock and pushed to after it, so a slow deliver function
  // does not hold up subscribe().
  std::vector<std::shared_ptr<Subscription>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : subscriptions_) {
      if (auto subscription = weak.lock()) targets.push_back(std::move(subscription));
    }
  }
  for (const auto& subscription : targets) subscription->push(message);
}

void EventStreams::close() {
  std::vector<std::weak_ptr<Subscription>> ending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ending.swap(subscriptions_);
  }
  for (const auto& weak : ending) {
    if (auto subscription = weak.lock()) subscription->close();
  }
}

std::size_t EventStreams::open_streams() {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& weak : subscriptions_) {
    if (!weak.expired()) ++count;
  }
  return count;
}

}  // namespace tamrix::app
