// ZListClass and ZNodeClass: the locked singly linked list.
#include "MIO/MIO_ZList.h"

#include <cstdlib>

void ZNodeClass::Dispose() {
  if (CallbackDisposeContent && content) CallbackDisposeContent(content);
  content = nullptr;
}

ZNodePtr ZNodeClassCreate() { return std::make_unique<ZNodeClass>(); }

ZNodePtr ZNodeClassCreateSimple(void* content, ZNodeDisposeFn callbackDisposeContent) {
  ZNodePtr node = ZNodeClassCreate();
  node->Init();
  node->content = content;
  node->CallbackDisposeContent = callbackDisposeContent;
  return node;
}

void* ZNodeContentAlloc(size_t size) { return std::calloc(1, size ? size : 1); }

void ZNodeNodeContentCommonDispose(void* content) {
  if (content) std::free(content);
}

ZListPtr ZListClassCreate() { return std::make_unique<ZListClass>(); }

ZListPtr ZListClassCreateSimple() {
  ZListPtr list = ZListClassCreate();
  list->Init();
  return list;
}

ZListClass::~ZListClass() { ReleaseAll(); }

void ZListClass::Init() {
  std::lock_guard<std::mutex> guard(mutex);
  if (head) return;
  head = ZNodeClassCreate();
  head->Init();
}

void ZListClass::ReleaseAll() {
  if (!head) return;
  ZNodeClass* n = head->next;
  head->next = nullptr;
  while (n) {
    ZNodePtr own(n);
    n = n->next;
  }
  head.reset();
  count = 0;
}

void ZListClass::Dispose() {
  std::lock_guard<std::mutex> guard(mutex);
  ReleaseAll();
}

ZNodePtr ZListClass::deletenode(ZNodeClass* preznode, ZNodeClass* znode) {
  if (!preznode || !znode) return nullptr;
  preznode->next = znode->next;
  count.fetch_sub(1, std::memory_order_relaxed);
  return ZNodePtr(znode);
}

void ZListClass::Clear() {
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return;
  while (head->next) deletenode(head.get(), head->next);  // the returned node is disposed here
}

ZNodeClass* ZListClass::AppendNode(ZNodePtr node) {
  if (!node) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return nullptr;
  ZNodeClass* last = head.get();
  while (last->next) last = last->next;
  // A node handed back by RemoveNode still points at its old successors; never drag them in.
  node->next = nullptr;
  last->next = node.release();
  count.fetch_add(1, std::memory_order_relaxed);
  return last->next;
}

ZNodeClass* ZListClass::InsertNode(ZNodePtr node, const int* index) {
  if (!node) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return nullptr;
  ZNodeClass* after = nullptr;
  ZNodeClass* last = head.get();
  int pos = 0;
  for (ZNodeClass* n = head->next; n; n = n->next, ++pos) {
    if (index && pos == *index) {
      after = n;
      break;
    }
    last = n;
  }
  if (!after) after = last;
  node->next = after->next;
  after->next = node.release();
  count.fetch_add(1, std::memory_order_relaxed);
  return after->next;
}

ZNodePtr ZListClass::RemoveNode(int nodeindex) {
  std::lock_guard<std::mutex> guard(mutex);
  if (!head || nodeindex < 0 || nodeindex >= count.load(std::memory_order_relaxed)) return nullptr;
  ZNodeClass* prev = head.get();
  for (int pos = 0; pos < nodeindex && prev->next; ++pos) prev = prev->next;
  return deletenode(prev, prev->next);
}

ZNodeClass* ZListClass::DeleteNode(ZNodeClass* node) {
  if (!node) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return nullptr;
  for (ZNodeClass* prev = head.get(); prev->next; prev = prev->next) {
    if (prev->next == node) {
      deletenode(prev, node);  // disposed as the returned owner goes out of scope
      break;
    }
  }
  return nullptr;
}

ZNodeClass* ZListClass::SearchNode(int nodeindex) {
  std::lock_guard<std::mutex> guard(mutex);
  if (!head || nodeindex < 0) return nullptr;
  int pos = 0;
  for (ZNodeClass* n = head->next; n; n = n->next, ++pos) {
    if (pos == nodeindex) return n;
  }
  return nullptr;
}

ZNodeClass* ZListClass::ForeachSearchID(const SearchIDFn& assert_node, int ID) {
  if (!assert_node) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return nullptr;
  for (ZNodeClass* n = head->next; n; n = n->next) {
    if (assert_node(n, ID) == 1) return n;
  }
  return nullptr;
}

ZNodeClass* ZListClass::ForeachSearchXY(const SearchXYFn& assert_node, int X, int Y) {
  if (!assert_node) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return nullptr;
  for (ZNodeClass* n = head->next; n; n = n->next) {
    if (assert_node(n, X, Y) == 1) return n;
  }
  return nullptr;
}

ZNodeClass* ZListClass::FindNode(void* content) {
  if (!content) return nullptr;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head || !CallbackFindContent) return nullptr;
  for (ZNodeClass* n = head->next; n; n = n->next) {
    if (CallbackFindContent(content, n->content) == 0) return n;
  }
  return nullptr;
}

void ZListClass::Foreach(void* owner, void* parameter, const ForeachFn& dosomething) {
  if (!dosomething) return;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return;
  int index = 0;
  for (ZNodeClass* n = head->next; n; n = n->next, ++index) {
    dosomething(this, n, index, owner, parameter);
  }
}

void ZListClass::Foreach1(void* owner, void* parameter, void* parameter1,
                          const Foreach1Fn& dosomething) {
  if (!dosomething) return;
  std::lock_guard<std::mutex> guard(mutex);
  if (!head) return;
  int index = 0;
  for (ZNodeClass* n = head->next; n; n = n->next, ++index) {
    dosomething(this, n, index, owner, parameter, parameter1);
  }
}
