#include "app/call_sequencer.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tamrix::app {
namespace {

using namespace std::chrono_literals;

// Runs handed-on jobs at once and records their labels in order.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> ran;

  CallSequencer::Job job(std::string label) {
    return [this, label] {
      std::lock_guard lock(mutex);
      ran.push_back(label);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return ran;
  }
};

TEST(CallSequencer, HoldsACallUntilEveryLowerNumberOfItsChannelHasGone) {
  Recorder recorder;
  CallSequencer sequencer([](CallSequencer::Job job) { job(); }, 10s);

  sequencer.submit("page", 3, recorder.job("3"));
  sequencer.submit("page", 2, recorder.job("2"));
  EXPECT_TRUE(recorder.snapshot().empty());
  EXPECT_EQ(sequencer.held(), 2u);

  sequencer.submit("other", 1, recorder.job("other 1"));  // channels number on their own
  sequencer.submit("", std::nullopt, recorder.job("script"));  // unnumbered calls go at once
  sequencer.submit("page", 1, recorder.job("1"));
  sequencer.submit("page", 4, recorder.job("4"));

  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"other 1", "script", "1", "2", "3", "4"}));
  EXPECT_EQ(sequencer.held(), 0u);

  // A repeated or late number runs as it comes.
  sequencer.submit("page", 2, recorder.job("2 again"));
  EXPECT_EQ(recorder.snapshot().back(), "2 again");
}

TEST(CallSequencer, GivesUpOnAMissingNumberAfterTheGapWait) {
  Recorder recorder;
  CallSequencer sequencer([](CallSequencer::Job job) { job(); }, 100ms);

  sequencer.submit("page", 2, recorder.job("2"));
  sequencer.submit("page", 4, recorder.job("4"));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (recorder.snapshot().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);

  // 1 never came: 2 went after the wait, then 3 never came either: 4 after another wait.
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"2", "4"}));
  sequencer.submit("page", 1, recorder.job("1 late"));
  sequencer.submit("page", 5, recorder.job("5"));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"2", "4", "1 late", "5"}));
}

// Each new channel name was once remembered for good (100,000 page loads, 24 MB). A channel
// with a call still waiting is never forgotten.
TEST(CallSequencer, RemembersABoundedNumberOfChannels) {
  Recorder recorder;
  CallSequencer sequencer([](CallSequencer::Job job) { job(); }, 10s);
  sequencer.submit("waiting", 2, recorder.job("waiting 2"));
  for (int i = 0; i < 100'000; ++i) sequencer.submit("load-" + std::to_string(i), 1, [] {});
  EXPECT_LE(sequencer.channels(), 1024u);
  EXPECT_EQ(sequencer.held(), 1u);
  sequencer.submit("waiting", 1, recorder.job("waiting 1"));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"waiting 1", "waiting 2"}));
}

TEST(CallSequencer, DropsHeldCallsWhenItGoes) {
  auto dropped = std::make_shared<int>(0);
  {
    CallSequencer sequencer([](CallSequencer::Job job) { job(); }, 10s);
    // The job's captures are what answers a waiting caller when the job is dropped.
    sequencer.submit("page", 2, [guard = std::shared_ptr<int>(dropped.get(), [](int* count) { ++*count; })] {});
    EXPECT_EQ(*dropped, 0);
  }
  EXPECT_EQ(*dropped, 1);
}

TEST(CallSequencer, AStoppedSequencerDropsHeldAndLaterCallsAndStaysUsable) {
  Recorder recorder;
  auto dropped = std::make_shared<int>(0);
  const auto counted = [&] { return [guard = std::shared_ptr<int>(dropped.get(), [](int* count) { ++*count; })] {}; };
  CallSequencer sequencer([](CallSequencer::Job job) { job(); }, 10s);
  sequencer.submit("page", 2, counted());
  sequencer.stop();
  EXPECT_EQ(*dropped, 1);
  // A call that reaches the stopped sequencer (the host's io thread still serving) is dropped
  // too, numbered or not, and nothing runs.
  sequencer.submit("page", 1, counted());
  sequencer.submit("", std::nullopt, recorder.job("unnumbered"));
  EXPECT_EQ(*dropped, 2);
  EXPECT_TRUE(recorder.snapshot().empty());
  sequencer.stop();
}

}  // namespace
}  // namespace tamrix::app
