// Puts the page's calls back in the order the page made them. Each page numbers its calls
// 1, 2, 3, ... on its own channel; the calls travel over several connections and may arrive out
// of order, so a call is held until every lower number of its channel has been handed on.
// A number that never arrives (its request was lost) holds the rest for at most `gap_wait`.
// Calls without a number (scripts) are handed on as they come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tamrix::app {

class CallSequencer {
 public:
  using Job = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // `hand_on` receives jobs in order, one at a time (the dispatcher's post).
  explicit CallSequencer(std::function<void(Job)> hand_on,
                         std::chrono::milliseconds gap_wait = std::chrono::milliseconds(2000));
  // Drops held jobs (their callers are answered as the jobs go) and stops the timer thread.
  ~CallSequencer();
  CallSequencer(const CallSequencer&) = delete;
  CallSequencer& operator=(const CallSequencer&) = delete;

  void submit(const std::string& channel, std::optional<std::uint64_t> seq, Job job);

  // What the destructor does, while the sequencer stays in place for callers still on their
  // way: held jobs are dropped, and every later job is dropped as it comes. Call it from the
  // thread that destroys the sequencer.
  void stop();

  // Held calls across all channels.
  std::size_t held() const;
  // Channels remembered (each page load names one); bounded.
  std::size_t channels() const;

 private:
  struct Channel {
    std::uint64_t next = 1;
    std::map<std::uint64_t, Job> waiting;
    Clock::time_point gap_since{};
    Clock::time_point last_used{};
  };

  void release_ready(Channel& channel);
  void watch_gaps();
  void forget_idle_channels(Clock::time_point now);

  std::function<void(Job)> hand_on_;
  const std::chrono::milliseconds gap_wait_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Channel, std::less<>> channels_;
  Clock::time_point last_sweep_{};
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace tamrix::app
