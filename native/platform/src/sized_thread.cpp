/*
 * Runs a function on a new thread with a stack size chosen by the caller and waits for it to
 * finish. Failures to set up or start the thread come back as text, and in those cases the work
 * has not run.
 */
#include "platform/sized_thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace tamrix::platform {
namespace {

// RAII for the attribute object.
class ThreadAttributes {
 public:
  ThreadAttributes() : ok_(pthread_attr_init(&attributes_) == 0) {}
  // Only attributes that were initialised may be destroyed.
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_{};
  bool ok_;
};

struct Start {
  std::function<void()> work;
  std::string name;
};

// Linux allows 16 bytes for a thread name including the terminator, hence the cut to 15
// characters.
void* run_start(void* data) {
  auto& start = *static_cast<Start*>(data);
  (void)pthread_setname_np(pthread_self(), start.name.substr(0, 15).c_str());
  start.work();
  return nullptr;
}

}  // namespace

Expected<void, std::string> run_on_sized_thread(std::size_t stack_bytes, const std::string& name,
                                                std::function<void()> work) {
  ThreadAttributes attributes;
  if (!attributes.ok()) return fail(std::string("cannot prepare a thread"));
  // The pthread calls return their error code instead of setting errno. A size below the system
  // minimum is refused here.
  if (const int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
    return fail(std::string(std::strerror(error)));
  }
  Start start{std::move(work), name};
  pthread_t thread{};
  if (const int error = pthread_create(&thread, attributes.get(), run_start, &start); error != 0) {
    return fail(std::string(std::strerror(error)));
  }
  // start lives on this function's stack and the new thread uses it by reference, so returning
  // before the join would leave that thread with a dangling pointer.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace tamrix::platform
