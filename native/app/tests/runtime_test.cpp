#include "app/runtime.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace tamrix::app {
namespace {

using namespace std::chrono_literals;

// A waiter's answer, as a future.
std::future<bool> wait_on(Notification& notification, Notification::Ticket ticket, Runtime& runtime,
                          std::chrono::milliseconds limit) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  notification.async_wait(ticket, runtime.executor(), Runtime::Clock::now() + limit,
                          [answer](bool notified) { answer->set_value(notified); });
  return result;
}

TEST(Notification, WakesEveryCurrentWaiterAtOnce) {
  Runtime runtime(Runtime::Options{2, 1});
  Notification notification;
  auto first = wait_on(notification, notification.enroll(), runtime, 1h);
  auto second = wait_on(notification, notification.enroll(), runtime, 1h);
  notification.notify_waiters();
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
}

TEST(Notification, NotificationBetweenEnrolmentAndWaitIsNotLost) {
  Runtime runtime(Runtime::Options{1, 1});
  Notification notification;
  const auto ticket = notification.enroll();
  notification.notify_waiters();
  auto answer = wait_on(notification, ticket, runtime, 1h);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(Notification, IsNotStoredForLaterWaiters) {
  Runtime runtime(Runtime::Options{1, 1});
  Notification notification;
  notification.notify_waiters();
  const auto start = Runtime::Clock::now();
  auto answer = wait_on(notification, notification.enroll(), runtime, 50ms);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_GE(Runtime::Clock::now() - start, 50ms);
}

TEST(Notification, EachWaiterIsAnsweredOnce) {
  Runtime runtime(Runtime::Options{4, 1});
  Notification notification;
  std::atomic<int> answers{0};
  for (int round = 0; round < 50; ++round) {
    // Deadline and notification race; the waiter must hear exactly one of them.
    notification.async_wait(notification.enroll(), runtime.executor(), Runtime::Clock::now(),
                            [&answers](bool) { ++answers; });
    notification.notify_waiters();
  }
  const auto give_up = Runtime::Clock::now() + 10s;
  while (answers.load() < 50 && Runtime::Clock::now() < give_up) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // room for a second, wrong answer to arrive
  EXPECT_EQ(answers.load(), 50);
}

TEST(Notification, WaitsLetGoOfTheirCallbackOnceAnsweredOrDropped) {
  // The close task's callback owns the notification itself; neither may keep the other alive.
  auto notification = std::make_shared<Notification>();
  std::weak_ptr<Notification> watched = notification;
  {
    Runtime runtime(Runtime::Options{1, 1});
    std::promise<void> answered;
    notification->async_wait(notification->enroll(), runtime.executor(), Runtime::Clock::now() + 10ms,
                             [notification, &answered](bool) { answered.set_value(); });
    ASSERT_EQ(answered.get_future().wait_for(10s), std::future_status::ready);
    // A wait still pending when the runtime stops.
    notification->async_wait(notification->enroll(), runtime.executor(), Runtime::Clock::now() + 1h,
                             [notification](bool) {});
  }
  notification.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(Runtime, TimersRunInDeadlineOrderAndPendingOnesAreDroppedAtShutdown) {
  std::mutex mutex;
  std::vector<int> ran;
  std::promise<void> second_ran;
  {
    Runtime runtime(Runtime::Options{2, 1});
    runtime.spawn_after(60ms, [&] {
      std::lock_guard lock(mutex);
      ran.push_back(2);
      second_ran.set_value();
    });
    runtime.spawn_after(10ms, [&] {
      std::lock_guard lock(mutex);
      ran.push_back(1);
    });
    runtime.spawn_after(1h, [&] {
      std::lock_guard lock(mutex);
      ran.push_back(3);
    });
    ASSERT_EQ(second_ran.get_future().wait_for(10s), std::future_status::ready);
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Runtime, BlockingJobsRunOffTheWorkerPoolAndReportTheirFailure) {
  Runtime runtime(Runtime::Options{1, 2});
  auto value = runtime.run_blocking([] { return 42; });
  auto failed = runtime.run_blocking([]() -> int { throw std::runtime_error("port busy"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failed.get(), std::runtime_error);

  // A blocking job that never ends leaves the worker pool free.
  std::promise<void> release;
  auto released = release.get_future().share();
  runtime.spawn_blocking([released] { released.wait(); });
  auto on_worker = std::make_shared<std::promise<void>>();
  auto worker_ran = on_worker->get_future();
  runtime.spawn([on_worker] { on_worker->set_value(); });
  EXPECT_EQ(worker_ran.wait_for(10s), std::future_status::ready);
  release.set_value();
}

// Sixteen relay calls to a cloud that never answered once held every blocking thread, and a KOT
// waited 29 s behind them. Printing has its own lane; the relays wait for theirs, capped.
TEST(Runtime, APrintJobNeverWaitsBehindHangingRelayCalls) {
  Runtime runtime(Runtime::Options{1, 8, 4, 8});
  std::promise<void> cloud_answers;
  auto answered = cloud_answers.get_future().share();
  std::atomic<int> relays_running{0};
  std::atomic<int> most_relays_running{0};
  for (int i = 0; i < 16; ++i) {
    runtime.spawn_blocking(
        [&, answered] {
          const int now = ++relays_running;
          for (int seen = most_relays_running; now > seen && !most_relays_running.compare_exchange_weak(seen, now);) {
          }
          answered.wait();
          --relays_running;
        },
        Runtime::Lane::Outbound);
  }
  while (relays_running.load() < 8) std::this_thread::yield();  // every outbound thread is held
  auto printed = std::make_shared<std::promise<void>>();
  auto kot = printed->get_future();
  runtime.spawn_blocking([printed] { printed->set_value(); }, Runtime::Lane::Printing);
  kot.wait();  // a hang here is the fault: the print is queued behind the relays
  auto listed = std::make_shared<std::promise<void>>();
  auto ports = listed->get_future();
  runtime.spawn_blocking([listed] { listed->set_value(); });
  ports.wait();
  cloud_answers.set_value();
  runtime.shutdown();
  EXPECT_EQ(most_relays_running.load(), 8);  // the rest waited their turn
}

// Sixteen requests to a host that never answered once made a call to an answering host wait
// 58 s: each destination has its own share of the outbound lane.
TEST(Runtime, AHungDestinationHoldsOnlyItsOwnCalls) {
  Runtime runtime(Runtime::Options{1, 2, 1, 8, 3});
  std::promise<void> hung_host_answers;
  auto answered = hung_host_answers.get_future().share();
  std::atomic<int> hung_running{0};
  std::atomic<int> hung_done{0};
  for (int i = 0; i < 16; ++i) {
    runtime.spawn_outbound("https://hung.example:443", [&, answered] {
      ++hung_running;
      answered.wait();
      --hung_running;
      ++hung_done;
    });
  }
  while (hung_running.load() < 3) std::this_thread::yield();
  for (const char* other : {"https://cloud.example:443", "bot relay"}) {
    auto reached = std::make_shared<std::promise<void>>();
    auto done = reached->get_future();
    runtime.spawn_outbound(other, [reached] { reached->set_value(); });
    done.wait();  // a hang here is the fault: the call waits behind the hung host's calls
  }
  EXPECT_EQ(hung_running.load(), 3) << "the hung host's own calls stay within its share";
  hung_host_answers.set_value();
  while (hung_done.load() < 16) std::this_thread::yield();  // the waiting ones ran in turn
  runtime.shutdown();
}

}  // namespace
}  // namespace tamrix::app
