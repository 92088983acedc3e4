// The one thread that stands in for the desktop shell's main thread: every call of the page is
// handed to the command router here, one at a time, in the order the jobs are posted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tamrix::app {

class CommandDispatcher {
 public:
  using Job = std::function<void()>;

  CommandDispatcher();
  // Stops the thread; jobs not yet started are dropped.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // Queues `job`; after stop() the job is dropped at once.
  void post(Job job);
  // Lets the running job finish, drops the rest and joins the thread. Safe to call twice.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tamrix::app
