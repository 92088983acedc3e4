#include "app/command_dispatcher.h"

#include <utility>

namespace tamrix::app {

CommandDispatcher::CommandDispatcher() : thread_([this] { run(); }) {}

CommandDispatcher::~CommandDispatcher() { stop(); }

void CommandDispatcher::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      jobs_.push_back(std::move(job));
      wake_.notify_one();
      return;
    }
  }
  // A refused job is destroyed here, outside the lock: its captures may answer a caller.
}

void CommandDispatcher::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  dropped.clear();
}

void CommandDispatcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A body that throws must not take the dispatcher with it; its caller is answered when
      // the job's captures go.
    }
    job = nullptr;  // its captures may answer a caller; never under the lock
    lock.lock();
  }
}

}  // namespace tamrix::app
