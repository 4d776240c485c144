// Locked list: positions, ownership of nodes and contents, walks and searches.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MIO/MIO_ZList.h"

namespace {

// Contents are tagged ints; disposals are counted so that ownership faults show up.
int gDisposed = 0;
void CountingDispose(void* p) {
  ++gDisposed;
  ZNodeNodeContentCommonDispose(p);
}

ZNodePtr Tagged(int tag) {
  auto* v = static_cast<int*>(ZNodeContentAlloc(sizeof(int)));
  *v = tag;
  return ZNodeClassCreateSimple(v, CountingDispose);
}

std::vector<int> Tags(ZListClass& l) {
  std::vector<int> out;
  l.Foreach(&out, nullptr, [](ZListClass*, ZNodeClass* n, int, void* owner, void*) {
    static_cast<std::vector<int>*>(owner)->push_back(*ZNodeContent<int>(n));
    return 0;
  });
  return out;
}

class ZListTest : public ::testing::Test {
 protected:
  void SetUp() override { gDisposed = 0; }
  ZListPtr ListOf(std::initializer_list<int> tags) {
    ZListPtr l = ZListClassCreateSimple();
    for (int t : tags) l->AppendNode(Tagged(t));
    return l;
  }
};

TEST_F(ZListTest, InsertAfterPositionOrAppend) {
  struct Case { std::vector<int> before; int index; std::vector<int> after; } cases[] = {
      {{1, 2}, 0, {1, 99, 2}}, {{1, 2}, 1, {1, 2, 99}}, {{1, 2}, 5, {1, 2, 99}},
      {{1, 2}, -1, {1, 2, 99}}, {{}, 0, {99}},
  };
  for (const auto& c : cases) {
    ZListPtr l = ZListClassCreateSimple();
    for (int t : c.before) l->AppendNode(Tagged(t));
    ZNodeClass* n = l->InsertNode(Tagged(99), &c.index);
    EXPECT_EQ(*ZNodeContent<int>(n), 99);
    EXPECT_EQ(Tags(*l), c.after) << "index " << c.index;
    EXPECT_EQ(l->count, static_cast<int>(c.after.size()));
    l->Clear();
  }
}

TEST_F(ZListTest, RemoveHandsBackUndisposedNode) {
  ZListPtr l = ListOf({1, 2});
  EXPECT_EQ(l->RemoveNode(2), nullptr);
  EXPECT_EQ(l->RemoveNode(-1), nullptr);
  EXPECT_EQ(l->count, 2);

  ZNodePtr a = l->RemoveNode(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(*ZNodeContent<int>(a.get()), 1);
  EXPECT_EQ(gDisposed, 0);
  EXPECT_EQ(Tags(*l), std::vector<int>{2});
  EXPECT_EQ(l->count, 1);

  // A node taken out of one list and appended to another brings only itself.
  ZListPtr other = ListOf({7});
  ZNodePtr seven = other->RemoveNode(0);
  seven->next = l->head->next;  // as left by an unlink in the middle of a list
  l->AppendNode(std::move(seven));
  EXPECT_EQ(Tags(*l), (std::vector<int>{2, 7}));
  l->AppendNode(std::move(a));
  EXPECT_EQ(Tags(*l), (std::vector<int>{2, 7, 1}));
  EXPECT_EQ(l->count, 3);
  l->Clear();
  EXPECT_EQ(gDisposed, 3);
}

TEST_F(ZListTest, DeleteDisposesOnlyMembers) {
  ZListPtr l = ListOf({1, 2, 3});
  ZNodePtr stranger = Tagged(9);
  EXPECT_EQ(l->DeleteNode(stranger.get()), nullptr);
  EXPECT_EQ(l->count, 3);
  EXPECT_EQ(gDisposed, 0);

  EXPECT_EQ(l->DeleteNode(l->SearchNode(1)), nullptr);
  EXPECT_EQ(Tags(*l), (std::vector<int>{1, 3}));
  EXPECT_EQ(gDisposed, 1);
  EXPECT_EQ(l->SearchNode(2), nullptr);
  EXPECT_EQ(l->SearchNode(-1), nullptr);
}

TEST_F(ZListTest, ClearDisposeAndDestruction) {
  ZListPtr l = ZListClassCreateSimple();
  l->Clear();
  EXPECT_EQ(l->count, 0);
  l->AppendNode(Tagged(1));
  l->AppendNode(Tagged(2));
  l->Clear();
  EXPECT_EQ(l->count, 0);
  EXPECT_EQ(gDisposed, 2);
  l->Dispose();
  l.reset();

  // A list dropped while still holding elements disposes them instead of leaking them.
  ZListPtr forgotten = ListOf({1, 2, 3});
  forgotten.reset();
  EXPECT_EQ(gDisposed, 5);

  // Without a callback the content belongs to someone else and is left alone.
  int outside = 5;
  ZListPtr borrowed = ZListClassCreateSimple();
  borrowed->AppendNode(ZNodeClassCreateSimple(&outside, nullptr));
  borrowed->Clear();
  EXPECT_EQ(outside, 5);
}

TEST_F(ZListTest, UnusableBeforeInit) {
  ZListPtr l = ZListClassCreate();
  EXPECT_EQ(l->AppendNode(Tagged(1)), nullptr);
  EXPECT_EQ(gDisposed, 1);  // the refused node was not leaked
  l->Init();
  EXPECT_NE(l->AppendNode(Tagged(2)), nullptr);
  EXPECT_EQ(l->count, 1);
}

TEST_F(ZListTest, SearchesAndFind) {
  ZListPtr l = ListOf({10, 20, 30});
  auto byId = [](ZNodeClass* n, int id) {
    int v = *ZNodeContent<int>(n);
    if (v != id) return 0;
    return v == 20 ? 2 : 1;  // 20 answers 2, which is not a match
  };
  EXPECT_EQ(*ZNodeContent<int>(l->ForeachSearchID(byId, 30)), 30);
  EXPECT_EQ(l->ForeachSearchID(byId, 20), nullptr);  // 2 is not a match
  EXPECT_EQ(l->ForeachSearchID(nullptr, 10), nullptr);
  auto inRange = [](ZNodeClass* n, int lo, int hi) {
    int v = *ZNodeContent<int>(n);
    return v >= lo && v <= hi ? 1 : 0;
  };
  EXPECT_EQ(*ZNodeContent<int>(l->ForeachSearchXY(inRange, 15, 35)), 20);
  EXPECT_EQ(l->ForeachSearchXY(inRange, 40, 50), nullptr);

  ZNodeClass* second = l->SearchNode(1);
  EXPECT_EQ(l->FindNode(second->content), second);
  int stranger = 20;
  EXPECT_EQ(l->FindNode(&stranger), nullptr);
  EXPECT_EQ(l->FindNode(nullptr), nullptr);
  l->CallbackFindContent = [](void* src, void* des) {
    return *static_cast<int*>(src) == *static_cast<int*>(des) ? 0 : -1;
  };
  EXPECT_EQ(l->FindNode(&stranger), second);
  l->CallbackFindContent = nullptr;
  EXPECT_EQ(l->FindNode(second->content), nullptr);
}

TEST_F(ZListTest, ForeachVisitsAllIgnoringResults) {
  ZListPtr l = ListOf({1, 2, 3, 4});
  std::vector<int> seen;
  std::vector<int> positions;
  l->Foreach(&seen, &positions, [](ZListClass*, ZNodeClass* n, int index, void* o, void* p) {
    static_cast<std::vector<int>*>(o)->push_back(*ZNodeContent<int>(n));
    static_cast<std::vector<int>*>(p)->push_back(index);
    return 0;  // a "stop" result does not end the walk
  });
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3}));

  int sum = 0;
  int factor = 10;
  std::string tag = "x";
  l->Foreach1(&sum, &factor, &tag,
              [](ZListClass* list, ZNodeClass* n, int, void* o, void* p, void* p1) {
                EXPECT_NE(list, nullptr);
                EXPECT_EQ(*static_cast<std::string*>(p1), "x");
                *static_cast<int*>(o) += *ZNodeContent<int>(n) * *static_cast<int*>(p);
                return -1;
              });
  EXPECT_EQ(sum, 100);
  l->Foreach(nullptr, nullptr, nullptr);  // no callback: nothing happens
}

TEST_F(ZListTest, OwnedTypedContent) {
  ZListPtr l = ZListClassCreateSimple();
  l->AppendNode(ZNodeClassCreateOwned(std::make_unique<std::string>("layer0.json")));
  EXPECT_EQ(*ZNodeContent<std::string>(l->SearchNode(0)), "layer0.json");
  l->Clear();  // ASan reports a leak or a mismatched free if ownership is wrong
}

TEST_F(ZListTest, ConcurrentAppendsKeepCount) {
  ZListPtr l = ZListClassCreateSimple();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&l, t] {
      for (int i = 0; i < 200; ++i) l->AppendNode(Tagged(t * 1000 + i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(l->count, 800);
  int walked = 0;
  l->Foreach(&walked, nullptr, [](ZListClass*, ZNodeClass*, int, void* o, void*) {
    ++*static_cast<int*>(o);
    return 0;
  });
  EXPECT_EQ(walked, 800);
}

}  // namespace
