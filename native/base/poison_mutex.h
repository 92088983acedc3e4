// A mutex around a value that remembers, for the rest of the process, that a holder
// was unwound by an exception while it held the lock. Callers decide what a poisoned
// lock means for them (usually a fixed "... mutex poisoned" message).
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tamrix {

template <class T>
class PoisonMutex {
 public:
  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  class Guard {
   public:
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_on_entry_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)),
          exceptions_on_entry_(other.exceptions_on_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
        owner_->poisoned_ = true;
      }
    }

    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    void unlock() { lock_.unlock(); }
    // For waiting on a condition variable while the guard is held.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  // Blocks until the lock is free; check poisoned() on the guard.
  Guard lock() { return Guard(*this); }

  // Test hook: marks the mutex poisoned exactly as an unwinding holder would.
  void poison_for_test() {
    try {
      Guard guard(*this);
      throw std::runtime_error("poisoned for test");
    } catch (const std::runtime_error&) {
    }
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace tamrix
