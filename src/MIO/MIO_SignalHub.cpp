// Signal/slot hub over standard-library queues, maps and locks.
#include "MIO/MIO_SignalHub.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace {

// One listener.
struct QVSigSlotContext {
  QVThreadContext* threadContext;
  QVSigSlotCallback callback;
};

// One signal name: its listeners in registration order.
struct QVSigSource {
  std::vector<QVSigSlotContext> sigslotContextList;
  std::shared_mutex lock;
};

struct SourceTable {
  std::mutex tableMutex;  // guards the map itself; sources are never removed
  std::unordered_map<std::string, std::unique_ptr<QVSigSource>> sigSourceMap;
};

// Lives for the whole process, so that contexts destroyed at exit can still unregister.
SourceTable& Table() {
  static SourceTable* const table = std::make_unique<SourceTable>().release();
  return *table;
}

QVSigSource* FindSource(const std::string& name, bool create) {
  SourceTable& t = Table();
  std::lock_guard<std::mutex> guard(t.tableMutex);
  auto it = t.sigSourceMap.find(name);
  if (it != t.sigSourceMap.end()) return it->second.get();
  if (!create) return nullptr;
  auto inserted = t.sigSourceMap.emplace(name, std::make_unique<QVSigSource>());
  return inserted.first->second.get();
}

}  // namespace

void qv_sigslot_init() { Table(); }

QVThreadContextPtr qv_thread_context_new() { return std::make_unique<QVThreadContext>(); }

void qv_thread_context_delete(QVThreadContextPtr threadContext) { threadContext.reset(); }

QVThreadContext::~QVThreadContext() {
  {
    SourceTable& t = Table();
    std::lock_guard<std::mutex> guard(t.tableMutex);
    for (auto& [name, source] : t.sigSourceMap) {
      std::unique_lock<std::shared_mutex> w(source->lock);
      auto& list = source->sigslotContextList;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [this](const QVSigSlotContext& l) { return l.threadContext == this; }),
                 list.end());
    }
  }
  // No emitter can reach this queue any more; release what nobody will run.
  std::deque<Entry> left;
  {
    std::lock_guard<std::mutex> guard(queueMutex);
    left.swap(asyncQueue);
  }
  for (Entry& e : left) qv_sigslot_message_unref(e.message);
}

void qv_sigslot_listen(QVThreadContext* threadContext, const char* sigName, QVSigSlotCallback cb) {
  if (!threadContext || !sigName) return;
  QVSigSource* source = FindSource(sigName, true);
  std::unique_lock<std::shared_mutex> w(source->lock);
  source->sigslotContextList.push_back({threadContext, std::move(cb)});
}

void qv_sigslot_emit(const char* sigName, void* userData, QVDestroyNotify destroyUserData) {
  QVSigSource* source = sigName ? FindSource(sigName, false) : nullptr;
  if (!source) {
    if (destroyUserData) destroyUserData(userData);
    return;
  }
  std::shared_lock<std::shared_mutex> r(source->lock);
  const auto& listeners = source->sigslotContextList;
  if (listeners.empty()) {
    if (destroyUserData) destroyUserData(userData);
    return;
  }
  QVSigSlotMessage* message = qv_sigslot_message_new(sigName, userData, destroyUserData,
                                                     static_cast<int>(listeners.size()));
  for (const QVSigSlotContext& l : listeners) {
    QVThreadContext* ctx = l.threadContext;
    {
      std::lock_guard<std::mutex> guard(ctx->queueMutex);
      ctx->asyncQueue.push_back({message, l.callback});
    }
    ctx->queueReady.notify_one();
  }
}

void qv_sigslot_run(QVThreadContext* threadContext) {
  if (!threadContext) return;
  for (;;) {
    QVThreadContext::Entry entry;
    {
      std::unique_lock<std::mutex> lock(threadContext->queueMutex);
      threadContext->queueReady.wait(lock, [threadContext] {
        return threadContext->stopRequested || !threadContext->asyncQueue.empty();
      });
      if (threadContext->stopRequested) return;
      entry = std::move(threadContext->asyncQueue.front());
      threadContext->asyncQueue.pop_front();
    }
    if (entry.callback) entry.callback(entry.message->userData);
    qv_sigslot_message_unref(entry.message);
  }
}

void qv_thread_context_stop(QVThreadContext* threadContext) {
  if (!threadContext) return;
  // Notified under the lock: the handling thread may own the context and free it as soon as
  // it sees the flag, so nothing here may touch the context after the unlock.
  std::lock_guard<std::mutex> guard(threadContext->queueMutex);
  threadContext->stopRequested = true;
  threadContext->queueReady.notify_all();
}

QVSigSlotMessage* qv_sigslot_message_new(const char* sigName, void* data, QVDestroyNotify destroy,
                                         int refCount) {
  auto message = std::make_unique<QVSigSlotMessage>();
  message->sigName = sigName ? sigName : "";
  message->userData = data;
  message->destroy = destroy;
  message->refCount = refCount;
  return message.release();  // owned by its reference count from here on
}

void qv_sigslot_message_unref(QVSigSlotMessage* message) {
  if (!message) return;
  {
    std::lock_guard<std::mutex> guard(message->refCountMutex);
    if (--message->refCount > 0) return;
  }
  std::unique_ptr<QVSigSlotMessage> own(message);
  if (own->destroy) own->destroy(own->userData);
}
