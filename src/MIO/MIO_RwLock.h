// Writer-preferring reader-writer lock behind every manager's Permit operations.
//
// std::shared_mutex on glibc prefers readers, so a steady stream of status reads could starve
// a client's write; this one queues new readers behind a waiting writer.
#pragma once

#include <pthread.h>

class MIO_RwLock {
 public:
  MIO_RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~MIO_RwLock() { pthread_rwlock_destroy(&lock_); }
  MIO_RwLock(const MIO_RwLock&) = delete;
  MIO_RwLock& operator=(const MIO_RwLock&) = delete;

  void ReadLock() { pthread_rwlock_rdlock(&lock_); }
  void WriteLock() { pthread_rwlock_wrlock(&lock_); }
  // 0 when the read lock was taken, non-zero when a writer holds or waits for it.
  int TryReadLock() { return pthread_rwlock_tryrdlock(&lock_); }
  int TryWriteLock() { return pthread_rwlock_trywrlock(&lock_); }
  void Unlock() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// Scoped guards for new code.
class MIO_ReadGuard {
 public:
  explicit MIO_ReadGuard(MIO_RwLock& l) : l_(l) { l_.ReadLock(); }
  ~MIO_ReadGuard() { l_.Unlock(); }
  MIO_ReadGuard(const MIO_ReadGuard&) = delete;
  MIO_ReadGuard& operator=(const MIO_ReadGuard&) = delete;

 private:
  MIO_RwLock& l_;
};

class MIO_WriteGuard {
 public:
  explicit MIO_WriteGuard(MIO_RwLock& l) : l_(l) { l_.WriteLock(); }
  ~MIO_WriteGuard() { l_.Unlock(); }
  MIO_WriteGuard(const MIO_WriteGuard&) = delete;
  MIO_WriteGuard& operator=(const MIO_WriteGuard&) = delete;

 private:
  MIO_RwLock& l_;
};
