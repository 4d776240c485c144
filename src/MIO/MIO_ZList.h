// ZListClass: the system's one list type, a singly linked list behind a sentinel head with a
// mutex held for every operation, including the callbacks it makes.
//
// Ownership: the list owns its nodes once they are linked; a node owns its content when it has
// a dispose callback. RemoveNode hands the node back to the caller; DeleteNode and Clear
// dispose nodes and, through their callbacks, their contents.
//
// Locking: `mutex` guards head, every link and `count`'s changes. It is not recursive: a
// Foreach/Foreach1/ForeachSearchID/ForeachSearchXY/FindNode callback, and a content dispose
// callback run by DeleteNode or Clear, runs with the lock held and must not call any operation
// of the same list. Callbacks may take other locks (the list comes first in the lock order).
// Nodes returned by SearchNode, FindNode, the searches and RemoveNode are used after the lock
// is released: keeping them valid is the owner's job (its manager lock). Any thread may call
// any operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class ZListClass;

// Disposer of a node's content; runs with the owning list's lock held.
using ZNodeDisposeFn = void (*)(void* content);

class ZNodeClass {
 public:
  ZNodeClass() = default;
  // A node still holding content with a dispose callback disposes it when destroyed.
  ~ZNodeClass() { Dispose(); }
  ZNodeClass(const ZNodeClass&) = delete;
  ZNodeClass& operator=(const ZNodeClass&) = delete;

  void* content = nullptr;
  ZNodeClass* next = nullptr;  // following node; the list owns it
  // Does nothing (kept for symmetry with the other records).
  void Init() {}
  // Calls CallbackDisposeContent on the content when set, then clears the content. The record
  // itself is freed by whoever owns it (the list, or the caller after RemoveNode).
  void Dispose();
  ZNodeDisposeFn CallbackDisposeContent = nullptr;
};

using ZNodePtr = std::unique_ptr<ZNodeClass>;

// A zeroed node.
ZNodePtr ZNodeClassCreate();
// A node holding `content`, disposed by `callbackDisposeContent` (may be null: not owned).
ZNodePtr ZNodeClassCreateSimple(void* content, ZNodeDisposeFn callbackDisposeContent);

// Content blocks for ZNodeNodeContentCommonDispose: zeroed, `size` bytes.
void* ZNodeContentAlloc(size_t size);
// Frees a block from ZNodeContentAlloc; ignores null.
void ZNodeNodeContentCommonDispose(void* content);

// A node that owns a typed object; the object is deleted with the node.
template <class T>
ZNodePtr ZNodeClassCreateOwned(std::unique_ptr<T> object) {
  return ZNodeClassCreateSimple(object.release(),
                                [](void* p) { std::unique_ptr<T> drop(static_cast<T*>(p)); });
}

// Typed view of a node's content (null for a null node).
template <class T>
T* ZNodeContent(const ZNodeClass* node) {
  return node ? static_cast<T*>(node->content) : nullptr;
}

class ZListClass {
 public:
  // Walk callback: (list, node, position from 0, owner, parameter). Its result is ignored.
  using ForeachFn = std::function<int(ZListClass*, ZNodeClass*, int, void*, void*)>;
  using Foreach1Fn = std::function<int(ZListClass*, ZNodeClass*, int, void*, void*, void*)>;
  // Search predicates: an element matches when they return exactly 1.
  using SearchIDFn = std::function<int(ZNodeClass*, int)>;
  using SearchXYFn = std::function<int(ZNodeClass*, int, int)>;
  // Content comparison for FindNode: 0 means equal.
  using FindContentFn = std::function<int(void* src, void* des)>;

  ZListClass() = default;
  // Disposes the nodes still linked (contents through their callbacks) and the sentinel.
  ~ZListClass();
  ZListClass(const ZListClass&) = delete;
  ZListClass& operator=(const ZListClass&) = delete;

  ZNodePtr head;  // sentinel, no content; the first element is head->next
  // Number of elements; callers read it without the lock.
  std::atomic<int32_t> count{0};
  std::mutex mutex;

  // Creates the sentinel. The list is unusable before (operations then do nothing).
  void Init();
  // Releases every node still linked and the sentinel; the owner drops the record afterwards.
  void Dispose();
  // Unlinks and disposes every element; count ends at 0.
  void Clear();
  // Links `node` at the tail (its `next` is reset); returns the node, now owned by the list.
  ZNodeClass* AppendNode(ZNodePtr node);
  // Unlinks the element at `nodeindex` (0 <= nodeindex < count) and hands it back, undisposed;
  // null when out of range. Dropping the node disposes its content; to keep the content, take
  // it out (set `content` to null) first.
  ZNodePtr RemoveNode(int nodeindex);
  // Unlinks and disposes `node` when it is in the list; always returns null.
  ZNodeClass* DeleteNode(ZNodeClass* node);
  // Links `node` directly after the element at position *index; appends when there is none.
  ZNodeClass* InsertNode(ZNodePtr node, const int* index);
  // The element at `nodeindex`, or null.
  ZNodeClass* SearchNode(int nodeindex);
  // First element for which assert_node(node, ID) returns 1.
  ZNodeClass* ForeachSearchID(const SearchIDFn& assert_node, int ID);
  ZNodeClass* ForeachSearchXY(const SearchXYFn& assert_node, int X, int Y);
  // First element whose content CallbackFindContent(content, element content) calls equal.
  ZNodeClass* FindNode(void* content);
  // Default comparison: 0 when the pointers are equal. Owners may replace it after creation.
  FindContentFn CallbackFindContent = DefaultFindContent;
  // Calls dosomething for every element in order; results are ignored, all are visited.
  void Foreach(void* owner, void* parameter, const ForeachFn& dosomething);
  void Foreach1(void* owner, void* parameter, void* parameter1, const Foreach1Fn& dosomething);

  static int DefaultFindContent(void* src, void* des) { return src == des ? 0 : -1; }

 private:
  // Unlinks znode (the successor of preznode); caller holds the mutex.
  ZNodePtr deletenode(ZNodeClass* preznode, ZNodeClass* znode);
  void ReleaseAll();
};

using ZListPtr = std::unique_ptr<ZListClass>;

// A list before Init.
ZListPtr ZListClassCreate();
// A usable list: ZListClassCreate followed by Init.
ZListPtr ZListClassCreateSimple();
