// Holder of a process-wide object that is never destroyed, so that threads still running at
// exit never see it torn down (the I/O devices and channels live for the whole process).
#pragma once

#include <new>
#include <utility>

template <typename T>
class MIO_NoDestructor {
 public:
  template <typename... Args>
  explicit MIO_NoDestructor(Args&&... args) {
    new (mStorage) T(std::forward<Args>(args)...);
  }
  MIO_NoDestructor(const MIO_NoDestructor&) = delete;
  MIO_NoDestructor& operator=(const MIO_NoDestructor&) = delete;

  T& operator*() { return *get(); }
  T* operator->() { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(mStorage)); }

 private:
  alignas(T) unsigned char mStorage[sizeof(T)];
};
