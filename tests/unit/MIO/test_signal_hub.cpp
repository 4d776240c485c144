// Signal/slot hub: delivery per listener and thread, order, and one destruction per message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "MIO/MIO_SignalHub.h"

namespace {

// Shared record of what happened, with a wait that ends on a condition (never a fixed sleep).
struct Journal {
  // Guards the fields below while handling threads run. Tests read them without it only once no
  // other thread can still change them, or after WaitFor has seen the last expected event.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  int destroyed = 0;
  // Number of callbacks finished when the latest destruction ran; -1 until there has been one. It
  // shows whether the message outlived its listeners.
  int callbacksAtDestroy = -1;
  int callbacks = 0;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    events.push_back(e);
    ++callbacks;
    cv.notify_all();
  }
  // The predicate runs with m held, so it may read the fields directly but must not call Add.
  // Returns false if the condition still does not hold after ten seconds.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), pred);
  }
};
// CountDestroy is passed as a plain function and its argument is the message data, so it reaches
// the current test's journal through this pointer. Handling threads must be joined before TearDown
// clears it.
Journal* gJournal = nullptr;

void CountDestroy(void*) {
  std::lock_guard<std::mutex> g(gJournal->m);
  ++gJournal->destroyed;
  gJournal->callbacksAtDestroy = gJournal->callbacks;
  gJournal->cv.notify_all();
}

// A handling thread with its own context.
class EventThread {
 public:
  // The context exists before the thread does, so listeners can be registered and signals queued
  // ahead of Start.
  EventThread() : ctx_(qv_thread_context_new()) {}
  void Start() {
    thread_ = std::thread([this] {
      // Stored before the loop starts, so id() is valid for anyone who has seen a callback run.
      id_ = std::this_thread::get_id();
      qv_sigslot_run(ctx_.get());
    });
  }
  ~EventThread() { Stop(); }
  // May run twice, from the test and again from the destructor; joinable() skips the join the
  // second time, or if the thread was never started.
  void Stop() {
    qv_thread_context_stop(ctx_.get());
    if (thread_.joinable()) thread_.join();
  }
  QVThreadContext* ctx() { return ctx_.get(); }
  // Gives out the owning pointer itself so that a test can move it away and delete the context
  // early.
  QVThreadContextPtr& owned() { return ctx_; }
  std::thread::id id() const { return id_; }

 private:
  QVThreadContextPtr ctx_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
};

class SignalHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_sigslot_init();
    gJournal = &journal_;
  }
  void TearDown() override { gJournal = nullptr; }
  Journal journal_;
};

TEST_F(SignalHubTest, NobodyListeningDestroysAtOnce) {
  // With no listener the destructor runs inside the emit call, so the count can be checked right
  // after it.
  qv_sigslot_emit("test-nobody", nullptr, CountDestroy);
  EXPECT_EQ(journal_.destroyed, 1);
  qv_sigslot_emit("test-nobody", nullptr, nullptr);  // no destructor: nothing to do
  EXPECT_EQ(journal_.destroyed, 1);
}

TEST_F(SignalHubTest, ListenersOnTwoThreadsRunOnceEachThenDestroyOnce) {
  EventThread a, b;
  std::atomic<std::thread::id> ranA{}, ranB{};
  qv_sigslot_listen(a.ctx(), "test-two", [&](void*) {
    // The id is stored before Add, so it is already set when the journal shows the callback.
    ranA = std::this_thread::get_id();
    journal_.Add("a");
  });
  qv_sigslot_listen(b.ctx(), "test-two", [&](void*) {
    ranB = std::this_thread::get_id();
    journal_.Add("b");
  });
  a.Start();
  b.Start();
  qv_sigslot_emit("test-two", nullptr, CountDestroy);
  ASSERT_TRUE(journal_.WaitFor([&] { return journal_.destroyed == 1; }));
  // Joining both threads before the checks lets a surplus callback or second destruction show up
  // in the counts.
  a.Stop();
  b.Stop();
  EXPECT_EQ(journal_.callbacks, 2);
  // Both callbacks had finished when the destructor ran, so neither saw released data.
  EXPECT_EQ(journal_.callbacksAtDestroy, 2);
  EXPECT_EQ(ranA.load(), a.id());
  EXPECT_EQ(ranB.load(), b.id());
  EXPECT_EQ(journal_.destroyed, 1);
}

TEST_F(SignalHubTest, SignalsArriveInEmitOrder) {
  EventThread t;
  // The data pointer carries a plain integer and is never dereferenced, which is why these emits
  // pass no destructor.
  qv_sigslot_listen(t.ctx(), "test-first", [&](void* d) {
    journal_.Add("first" + std::to_string(reinterpret_cast<intptr_t>(d)));
  });
  qv_sigslot_listen(t.ctx(), "test-second", [&](void* d) {
    journal_.Add("second" + std::to_string(reinterpret_cast<intptr_t>(d)));
  });
  t.Start();
  for (intptr_t i = 0; i < 50; ++i) {
    qv_sigslot_emit("test-first", reinterpret_cast<void*>(i), nullptr);
    qv_sigslot_emit("test-second", reinterpret_cast<void*>(i), nullptr);
  }
  ASSERT_TRUE(journal_.WaitFor([&] { return journal_.callbacks == 100; }));
  // Order holds across signal names on one context, not just within a name: for i = 3, events[6]
  // is "first3" and events[7] is "second3".
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(journal_.events[2 * i], "first" + std::to_string(i));
    EXPECT_EQ(journal_.events[2 * i + 1], "second" + std::to_string(i));
  }
}

TEST_F(SignalHubTest, AuxErrSlotReachesTheEventThread) {
  EventThread t;
  std::atomic<intptr_t> slot{-1};
  std::atomic<std::thread::id> where{};
  qv_sigslot_listen(t.ctx(), "aux-err", [&](void* d) {
    // Add comes last in this callback because it wakes the test, which then reads slot and where.
    slot = reinterpret_cast<intptr_t>(d);
    where = std::this_thread::get_id();
    journal_.Add("aux-err");
  });
  t.Start();
  qv_sigslot_emit("aux-err", reinterpret_cast<void*>(intptr_t{23}), nullptr);
  ASSERT_TRUE(journal_.WaitFor([&] { return journal_.callbacks == 1; }));
  EXPECT_EQ(slot.load(), 23);
  EXPECT_EQ(where.load(), t.id());
}

TEST_F(SignalHubTest, TwoListenersOnOneContextAndLateListener) {
  EventThread t;
  qv_sigslot_listen(t.ctx(), "test-same", [&](void*) { journal_.Add("one"); });
  qv_sigslot_listen(t.ctx(), "test-same", [&](void*) { journal_.Add("two"); });
  // The thread is not running yet, so the message waits in the context's queue for the two
  // listeners known at this point.
  qv_sigslot_emit("test-same", nullptr, CountDestroy);
  // Registered after the emit, before the thread runs: it must not see that message, and the
  // message must still be released exactly as often as it was queued.
  qv_sigslot_listen(t.ctx(), "test-same", [&](void*) { journal_.Add("late"); });
  t.Start();
  ASSERT_TRUE(journal_.WaitFor([&] { return journal_.destroyed == 1; }));
  t.Stop();
  EXPECT_EQ(journal_.events, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(journal_.destroyed, 1);
}

TEST_F(SignalHubTest, DeletedContextReleasesQueueAndUnregisters) {
  {
    EventThread t;  // never started: its messages stay queued
    qv_sigslot_listen(t.ctx(), "test-gone", [&](void*) { journal_.Add("never"); });
    qv_sigslot_emit("test-gone", nullptr, CountDestroy);
    qv_sigslot_emit("test-gone", nullptr, CountDestroy);
    EXPECT_EQ(journal_.destroyed, 0);
    // Deleting the context destroys both queued messages without running their callback, and
    // removes its listener.
    qv_thread_context_delete(std::move(t.owned()));
    EXPECT_EQ(journal_.destroyed, 2);
  }
  // Destroyed at once, like any signal nobody listens to, which takes the count from 2 to 3.
  qv_sigslot_emit("test-gone", nullptr, CountDestroy);  // no listener left
  EXPECT_EQ(journal_.destroyed, 3);
  EXPECT_EQ(journal_.callbacks, 0);
}

TEST_F(SignalHubTest, ManyEmittersWhileListenersRegister) {
  EventThread a, b;
  std::atomic<int> runs{0};
  qv_sigslot_listen(a.ctx(), "test-busy", [&](void*) { ++runs; });
  a.Start();
  b.Start();
  std::vector<std::thread> emitters;
  for (int e = 0; e < 4; ++e) {
    emitters.emplace_back([] {
      for (int i = 0; i < 250; ++i) qv_sigslot_emit("test-busy", nullptr, CountDestroy);
    });
  }
  // Registered while the emitters are running, so b may receive anything from none to all of the
  // 1000 messages. Listener a was there from the start and gets each one, hence the range 1000 to
  // 2000 below.
  qv_sigslot_listen(b.ctx(), "test-busy", [&](void*) { ++runs; });
  qv_sigslot_listen(b.ctx(), "test-busy-other", [&](void*) { ++runs; });
  for (auto& th : emitters) th.join();
  // Four emitters with 250 signals each make 1000 messages, and each is destroyed once however
  // many listeners it had.
  ASSERT_TRUE(journal_.WaitFor([&] { return journal_.destroyed == 1000; }));
  a.Stop();
  b.Stop();
  EXPECT_GE(runs.load(), 1000);
  EXPECT_LE(runs.load(), 2000);
  EXPECT_EQ(journal_.destroyed, 1000);
}

// The handling thread owns its context and frees it as soon as the run loop returns (as the
// device manager's thread does); the stop call must be done with the context by then. Under
// ThreadSanitizer a late notify shows as a race with the destruction.
TEST_F(SignalHubTest, StopLeavesAContextItsThreadFreesAtOnce) {
  // Repeated because the overlap of stop and destruction depends on timing.
  for (int i = 0; i < 50; ++i) {
    QVThreadContextPtr owned = qv_thread_context_new();
    // The raw pointer is taken before ownership moves into the thread; it may dangle as soon as
    // the stop call below lets the loop return.
    QVThreadContext* ctx = owned.get();
    std::atomic<bool> running{false};
    std::thread t([ctx = std::move(owned), &running]() mutable {
      // Set before the loop is entered, so the stop may arrive first; the loop must still return
      // then, or the join would hang.
      running = true;
      qv_sigslot_run(ctx.get());
      ctx.reset();
    });
    while (!running) std::this_thread::yield();
    qv_thread_context_stop(ctx);
    t.join();
  }
}

TEST_F(SignalHubTest, MessageReferenceCount) {
  // Starts with three references: the first two releases leave the data alone, the third runs the
  // destructor, and m is not used after that.
  QVSigSlotMessage* m = qv_sigslot_message_new("test-msg", nullptr, CountDestroy, 3);
  EXPECT_EQ(m->sigName, "test-msg");
  qv_sigslot_message_unref(m);
  qv_sigslot_message_unref(m);
  EXPECT_EQ(journal_.destroyed, 0);
  qv_sigslot_message_unref(m);
  EXPECT_EQ(journal_.destroyed, 1);
}

}  // namespace
