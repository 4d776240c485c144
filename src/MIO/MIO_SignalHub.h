// Signal/slot hub: moves named events ("aux-err", ...) from the thread where they happen to
// the thread that handles them.
//
// A listener registers a callback for a signal name on a thread context (the message queue of
// one handling thread). Emitting queues one shared message for every listener of the name,
// each on its listener's context; the handling thread runs qv_sigslot_run, which calls exactly
// the listener each entry was queued for. The message's user data is destroyed once, after
// the last listener has run it (or at once when nobody listens).
//
// Threads and locks: any thread may emit; emitting never blocks on a handler (queues are
// unbounded). A table mutex guards the name -> source table; each source's reader-writer lock
// guards its listener list (listen writes, emit reads); each context's mutex guards its queue;
// each message's refCountMutex guards its count. Callbacks run on the context's own thread
// with none of these held, one message at a time, in queue order.
// Register listeners before starting the threads that emit: a signal emitted while nobody
// listens is destroyed unseen.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using QVSigSlotCallback = std::function<void(void* userData)>;
using QVDestroyNotify = void (*)(void* userData);

struct QVSigSlotMessage {
  std::string sigName;
  void* userData = nullptr;
  QVDestroyNotify destroy = nullptr;  // called with userData when the message is freed
  int refCount = 0;                   // listeners still to run it
  std::mutex refCountMutex;
};

// One handling thread's queue.
class QVThreadContext {
 public:
  QVThreadContext() = default;
  // Removes the context's listeners from every signal and releases the messages still queued.
  ~QVThreadContext();
  QVThreadContext(const QVThreadContext&) = delete;
  QVThreadContext& operator=(const QVThreadContext&) = delete;

  struct Entry {
    QVSigSlotMessage* message;
    QVSigSlotCallback callback;  // the one listener this entry was queued for
  };
  // Guarded by queueMutex.
  std::deque<Entry> asyncQueue;
  bool stopRequested = false;
  std::mutex queueMutex;
  std::condition_variable queueReady;
};

using QVThreadContextPtr = std::unique_ptr<QVThreadContext>;

// Creates the source table; called once by the process entry before any thread starts
// (later calls do nothing).
void qv_sigslot_init();
QVThreadContextPtr qv_thread_context_new();
void qv_thread_context_delete(QVThreadContextPtr threadContext);
// Appends a listener {threadContext, cb} to the signal's list, creating the signal when
// missing. The context must outlive its registration (deleting it unregisters it).
void qv_sigslot_listen(QVThreadContext* threadContext, const char* sigName, QVSigSlotCallback cb);
// Queues one message for every listener of sigName; with none, destroys userData at once.
void qv_sigslot_emit(const char* sigName, void* userData, QVDestroyNotify destroyUserData);
// The handling loop: waits for messages and runs each entry's listener, then releases the
// message once. Returns only after qv_thread_context_stop (the daemon never stops it).
void qv_sigslot_run(QVThreadContext* threadContext);
// Makes qv_sigslot_run return after the callback it is running; queued entries stay queued.
// Touches the context no more once it returns, so the handling thread may own the context and
// free it right after qv_sigslot_run returns.
void qv_thread_context_stop(QVThreadContext* threadContext);

// Message lifetime: a new message owns nothing but the name copy; unref frees it (and
// destroys the user data) when the count reaches 0.
QVSigSlotMessage* qv_sigslot_message_new(const char* sigName, void* data, QVDestroyNotify destroy,
                                         int refCount);
void qv_sigslot_message_unref(QVSigSlotMessage* message);
