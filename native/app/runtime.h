// The core's asynchronous runtime: a worker pool for asynchronous commands, timers and
// background tasks, separate pools for blocking work in three lanes (printing; outbound
// requests, capped in flight; the rest: port and printer listing, file dialogs, downloads), and
// the notification the close sequence waits on. A KOT never queues behind a cloud that does
// not answer, and outbound requests to one host never queue behind another host that does not
// answer: each destination has its own share of the outbound lane.
#pragma once

// Only the parts of Asio this needs: the whole of <asio.hpp> would be parsed again by every file
// that includes the router or the program state.
#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamrix::app {

class Runtime {
 public:
  struct Options {
    unsigned worker_threads = 0;    // 0: one per core, at least 2
    unsigned blocking_threads = 8;  // dialogs, listings and downloads may each hold one for a while
    unsigned printing_threads = 4;  // printer jobs
    unsigned outbound_threads = 32;  // page and bot relay calls: at most this many in flight
    unsigned outbound_per_host = 6;  // of which at most this many to one destination
  };

  enum class Lane { Blocking, Printing, Outbound };

  using Executor = asio::thread_pool::executor_type;
  using Clock = std::chrono::steady_clock;

  Runtime();
  explicit Runtime(Options options);
  // Stops every pool: running work is waited for, work not yet started and pending timers
  // are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return workers_.get_executor(); }
  Executor blocking_executor() { return blocking_.get_executor(); }

  // Starts `task` on the worker pool.
  template <class Task>
  void spawn(Task&& task) {
    asio::post(workers_, std::forward<Task>(task));
  }

  // Starts `task` on the worker pool once `delay` has passed, counted from this call.
  template <class Task>
  void spawn_after(Clock::duration delay, Task&& task) {
    auto timer = std::make_shared<asio::steady_timer>(workers_, delay);
    timer->async_wait([timer, task = std::forward<Task>(task)](const asio::error_code& error) mutable {
      if (!error) task();
    });
  }

  // Starts `job` on the blocking pool of `lane` and does not wait for it.
  template <class Job>
  void spawn_blocking(Job&& job, Lane lane = Lane::Blocking) {
    asio::post(pool(lane), std::forward<Job>(job));
  }

  // Starts `job` on the outbound lane within the share of `destination` (say "host:port"): at
  // most `outbound_per_host` jobs of one destination run at once, later ones wait in their
  // order, and other destinations' jobs go on meanwhile. Dropped unrun when the runtime stops.
  void spawn_outbound(std::string destination, std::function<void()> job);

  // Runs `job` on the blocking pool; the future holds its result, or the exception that ended
  // it, or std::future_error (broken promise) when the runtime stopped before it ran.
  template <class Job>
  auto run_blocking(Job&& job) -> std::future<std::invoke_result_t<std::decay_t<Job>&>> {
    using Result = std::invoke_result_t<std::decay_t<Job>&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Job>(job));
    auto result = task->get_future();
    asio::post(blocking_, [task] { (*task)(); });
    return result;
  }

  // Stops every pool now (the destructor does the same).
  void shutdown();

 private:
  asio::thread_pool& pool(Lane lane) {
    switch (lane) {
      case Lane::Printing: return printing_;
      case Lane::Outbound: return outbound_;
      case Lane::Blocking: break;
    }
    return blocking_;
  }

  struct Destination {
    unsigned running = 0;
    std::deque<std::function<void()>> waiting;
  };
  void run_outbound(std::string destination, std::function<void()> job);

  const unsigned outbound_per_host_;
  std::mutex destinations_mutex_;
  std::map<std::string, Destination, std::less<>> destinations_;  // those with jobs running
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::thread_pool printing_;
  asio::thread_pool outbound_;
  std::once_flag stopped_;
};

// Wakes the tasks that wait on it at the moment it is given; the wake-up is not stored for
// later waiters. A waiter enrols first and waits afterwards, so a notification given between
// the two (say, a quick answer to the event that the waiter has just sent) is not missed.
class Notification {
 public:
  // The point from which a waiter counts notifications.
  struct Ticket {
    std::uint64_t generation = 0;
  };

  Ticket enroll();

  // Calls `done(notified)` once, on `executor`: with true at the first notification given after
  // `ticket` was taken (at once if one already was), or with false at `deadline`.
  void async_wait(Ticket ticket, const asio::any_io_executor& executor, Runtime::Clock::time_point deadline,
                  std::function<void(bool notified)> done);

  // Wakes every waiter enrolled so far.
  void notify_waiters();

 private:
  struct PendingWait;

  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  // Each wait is owned by its timer's handler, so a runtime that stops drops it.
  std::vector<std::weak_ptr<PendingWait>> pending_;
};

}  // namespace tamrix::app
