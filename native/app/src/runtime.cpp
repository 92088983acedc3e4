#include "app/runtime.h"

#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tamrix::app {
namespace {

unsigned worker_count(unsigned asked) {
  if (asked > 0) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : outbound_per_host_(std::max(1u, options.outbound_per_host)),
      workers_(worker_count(options.worker_threads)),
      blocking_(std::max(1u, options.blocking_threads)),
      printing_(std::max(1u, options.printing_threads)),
      outbound_(std::max(1u, options.outbound_threads)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_outbound(std::string destination, std::function<void()> job) {
  {
    std::lock_guard lock(destinations_mutex_);
    Destination& share = destinations_[destination];
    if (share.running >= outbound_per_host_) {
      share.waiting.push_back(std::move(job));
      return;
    }
    ++share.running;
  }
  run_outbound(std::move(destination), std::move(job));
}

// Runs one job of `destination`, then the next of its waiting ones on the same slot.
void Runtime::run_outbound(std::string destination, std::function<void()> job) {
  asio::post(outbound_, [this, destination = std::move(destination), job = std::move(job)]() mutable {
    // The slot is handed on however the job ends; job bodies answer their own failures.
    struct HandOn {
      Runtime& runtime;
      std::string& destination;
      ~HandOn() {
        std::function<void()> next;
        {
          std::lock_guard lock(runtime.destinations_mutex_);
          const auto found = runtime.destinations_.find(destination);
          if (found == runtime.destinations_.end()) return;
          if (found->second.waiting.empty()) {
            if (--found->second.running == 0) runtime.destinations_.erase(found);
            return;
          }
          next = std::move(found->second.waiting.front());
          found->second.waiting.pop_front();
        }
        runtime.run_outbound(std::move(destination), std::move(next));
      }
    } hand_on{*this, destination};
    job();
  });
}

void Runtime::shutdown() {
  std::call_once(stopped_, [this] {
    for (asio::thread_pool* pool : {&workers_, &blocking_, &printing_, &outbound_}) pool->stop();
    for (asio::thread_pool* pool : {&workers_, &blocking_, &printing_, &outbound_}) pool->join();
  });
}

// One waiter: answered once, by whichever of the notification and its deadline comes first.
struct Notification::PendingWait {
  PendingWait(const asio::any_io_executor& executor, std::function<void(bool)> callback)
      : strand(asio::make_strand(executor)), timer(strand), done(std::move(callback)) {}

  bool claim() { return !answered.exchange(true); }

  // Answers once and lets go of the callback: it may own the notification that lists this
  // wait, and that must not keep either alive.
  void answer(bool notified) {
    auto callback = std::move(done);
    done = nullptr;
    callback(notified);
  }

  // Serialises the timer's cancellation with its own handler.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::function<void(bool)> done;
  std::atomic<bool> answered{false};
};

Notification::Ticket Notification::enroll() {
  std::lock_guard lock(mutex_);
  return Ticket{generation_};
}

void Notification::async_wait(Ticket ticket, const asio::any_io_executor& executor,
                              Runtime::Clock::time_point deadline, std::function<void(bool)> done) {
  std::lock_guard lock(mutex_);
  if (generation_ > ticket.generation) {
    asio::post(executor, [done = std::move(done)] { done(true); });
    return;
  }
  auto wait = std::make_shared<PendingWait>(executor, std::move(done));
  std::erase_if(pending_, [](const std::weak_ptr<PendingWait>& old) { return old.expired(); });
  pending_.push_back(wait);
  wait->timer.expires_at(deadline);
  wait->timer.async_wait([wait](const asio::error_code&) {
    if (wait->claim()) wait->answer(false);
  });
}

void Notification::notify_waiters() {
  std::vector<std::weak_ptr<PendingWait>> woken;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    woken.swap(pending_);
  }
  for (auto& entry : woken) {
    auto wait = entry.lock();
    if (!wait || !wait->claim()) continue;
    // The timer's handler still runs (cancelled) and finds the wait answered.
    asio::post(wait->strand, [wait] {
      wait->timer.cancel();
      wait->answer(true);
    });
  }
}

}  // namespace tamrix::app
