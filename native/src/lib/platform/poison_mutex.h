// A mutex over a value that remembers when a holder failed inside it.
//
// When a task throws while holding the lock, the value may be half-updated; the mutex is then
// marked poisoned and every later lock() fails with kPoisonedLockText instead of handing out
// the value. Exceptions thrown and caught while the guard lives do not poison it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/platform/result.h"

namespace quillo::platform {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Holds the lock while it lives; marks the mutex poisoned when it is destroyed by an
  // exception that was thrown after it was taken.
  class [[nodiscard]] Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->mark_poisoned();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Waits for the lock. Fails with kPoisonedLockText (holding nothing) when poisoned.
  Result<Guard> lock() {
    Guard guard(*this);
    if (poisoned_.load()) return make_error(ErrorKind::kPoisoned, std::string(kPoisonedLockText));
    return Result<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(); }
  // For a holder that fails fatally without throwing.
  void mark_poisoned() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quillo::platform
