#include "app/call_sequencer.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrix::app {
namespace {

// A page that made no call for this long has gone (reloaded or closed).
constexpr std::chrono::minutes kIdleChannel{10};
// Channels remembered at once: a page names a new one at each load, so past this many the
// longest unused ones with nothing waiting are forgotten before their time.
constexpr std::size_t kMaxChannels = 1024;

}  // namespace

CallSequencer::CallSequencer(std::function<void(Job)> hand_on, std::chrono::milliseconds gap_wait)
    : hand_on_(std::move(hand_on)), gap_wait_(gap_wait), timer_([this] { watch_gaps(); }) {}

CallSequencer::~CallSequencer() { stop(); }

void CallSequencer::stop() {
  std::map<std::string, Channel, std::less<>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(channels_);
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void CallSequencer::submit(const std::string& channel_id, std::optional<std::uint64_t> seq, Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  const auto now = Clock::now();
  forget_idle_channels(now);
  if (!seq) {
    hand_on_(std::move(job));
    return;
  }
  Channel& channel = channels_[channel_id];
  channel.last_used = now;
  // A late number (its gap was given up on) or a repeat runs as it comes.
  if (*seq < channel.next) {
    hand_on_(std::move(job));
    return;
  }
  const bool had_gap = !channel.waiting.empty();
  channel.waiting.emplace(*seq, std::move(job));
  release_ready(channel);
  if (!channel.waiting.empty() && !had_gap) {
    channel.gap_since = now;
    wake_.notify_all();
  }
}

// Hands on every waiting call whose turn has come; the channel lock is held, so two releases
// never interleave.
void CallSequencer::release_ready(Channel& channel) {
  bool released = false;
  while (!channel.waiting.empty() && channel.waiting.begin()->first == channel.next) {
    Job job = std::move(channel.waiting.begin()->second);
    channel.waiting.erase(channel.waiting.begin());
    ++channel.next;
    released = true;
    hand_on_(std::move(job));
  }
  // The wait for a missing number counts from the last progress of the channel.
  if (released && !channel.waiting.empty()) channel.gap_since = Clock::now();
}

void CallSequencer::watch_gaps() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<Clock::time_point> earliest;
    for (auto& [id, channel] : channels_) {
      if (channel.waiting.empty()) continue;
      const auto due = channel.gap_since + gap_wait_;
      if (!earliest || due < *earliest) earliest = due;
    }
    if (!earliest) {
      wake_.wait(lock);
      continue;
    }
    if (wake_.wait_until(lock, *earliest) != std::cv_status::timeout) continue;
    const auto now = Clock::now();
    for (auto& [id, channel] : channels_) {
      if (channel.waiting.empty() || channel.gap_since + gap_wait_ > now) continue;
      // The missing numbers are given up on: carry on from the lowest call that did arrive.
      channel.next = channel.waiting.begin()->first;
      release_ready(channel);
    }
  }
}

void CallSequencer::forget_idle_channels(Clock::time_point now) {
  if (now - last_sweep_ < std::chrono::seconds(1) && channels_.size() < kMaxChannels) return;
  last_sweep_ = now;
  std::erase_if(channels_, [now](const auto& entry) {
    return entry.second.waiting.empty() && now - entry.second.last_used > kIdleChannel;
  });
  if (channels_.size() < kMaxChannels) return;
  // Down to three quarters at once, so a stream of new names costs one sweep per quarter.
  std::vector<std::pair<Clock::time_point, std::string>> quiet;
  for (const auto& [id, channel] : channels_) {
    if (channel.waiting.empty()) quiet.emplace_back(channel.last_used, id);
  }
  std::sort(quiet.begin(), quiet.end());
  for (const auto& [last_used, id] : quiet) {
    if (channels_.size() <= kMaxChannels * 3 / 4) break;
    channels_.erase(id);
  }
}

std::size_t CallSequencer::channels() const {
  std::lock_guard lock(mutex_);
  return channels_.size();
}

std::size_t CallSequencer::held() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [id, channel] : channels_) count += channel.waiting.size();
  return count;
}

}  // namespace tamrix::app
