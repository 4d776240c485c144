// A root member that owns one manager and publishes it to other threads.
//
// The root fills its members one by one while threads started earlier in the start-up already
// look at them ("test it first"), so the pointer those threads read is an atomic. Reads look
// like a std::unique_ptr: slot->Operation(), if (slot), slot.get().
#pragma once

#include <atomic>
#include <memory>

template <typename T>
class BUSL_ManagerSlot {
 public:
  BUSL_ManagerSlot() = default;
  BUSL_ManagerSlot(const BUSL_ManagerSlot&) = delete;
  BUSL_ManagerSlot& operator=(const BUSL_ManagerSlot&) = delete;

  // Takes ownership and publishes the manager. A manager stored once is normally never
  // replaced: readers on other threads hold plain pointers to it.
  BUSL_ManagerSlot& operator=(std::unique_ptr<T> manager) {
    ptr_.store(manager.get(), std::memory_order_release);
    owner_ = std::move(manager);
    return *this;
  }

  T* get() const { return ptr_.load(std::memory_order_acquire); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

  // Unpublishes and destroys the manager (tests; the daemon never does it).
  void reset() {
    ptr_.store(nullptr, std::memory_order_release);
    owner_.reset();
  }

 private:
  std::unique_ptr<T> owner_;
  std::atomic<T*> ptr_{nullptr};
};

// The same for a manager that lives elsewhere (a process-wide instance): published, not owned.
template <typename T>
class BUSL_InstanceSlot {
 public:
  BUSL_InstanceSlot() = default;
  BUSL_InstanceSlot(const BUSL_InstanceSlot&) = delete;
  BUSL_InstanceSlot& operator=(const BUSL_InstanceSlot&) = delete;

  BUSL_InstanceSlot& operator=(T* manager) {
    ptr_.store(manager, std::memory_order_release);
    return *this;
  }

  T* get() const { return ptr_.load(std::memory_order_acquire); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::atomic<T*> ptr_{nullptr};
};
