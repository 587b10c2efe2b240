// Reading JSON text: the tree builder and the validity check over the
// event-driven reader, and the two standard handlers.
#include <algorithm>
#include <atomic>
#include <new>

#include "frame/bigmem.h"
#include "frame/error.h"
#include "frame/thd.h"
#include "types/json/json_dom.h"
#include "types/json/json_rj.h"

#if defined(ZP_SANITIZE) && (defined(__SANITIZE_ADDRESS__) || defined(ADDRESS_SANITIZER))
#include <sanitizer/asan_interface.h>
#define ARENA_SIZED 1
#define ARENA_POISON(a, n) ASAN_POISON_MEMORY_REGION((a), (n))
#define ARENA_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#else
#define ARENA_SIZED 0
#define ARENA_POISON(a, n) ((void)(a), (void)(n))
#define ARENA_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

namespace {

enum { READER_STACK = 256 };

// ---- the memory of a parsed document -----------------------------------------
//
// The nodes of one parsed document, their texts and their containers' storage
// are cut from a few large chunks instead of being taken one by one from the
// current context: each is still a block of a memory context (the document's
// arena) behind its 8-byte owner header, and is freed through that header
// wherever and whenever it is destroyed, like any other node. The arena counts
// the blocks it handed out and did not get back; when the last one comes back
// after the parse has ended, it gives its chunks and its own record back to
// the context that was current at the parse, which owns them all along (a
// reset of that context takes them with it). The space of a block freed
// earlier is not reused, so a tree changed in place holds at most the size of
// the document it was read from beside its new nodes, which come from the
// context current when they are made. The pages of a chunk of 1 MiB or more
// (the largest ordinary size, or one made for a single large block) are
// backed at once as it is taken (big_populate). The reader's working stack
// and the tree builder's own stacks stay in the current context.
//
// In the sanitizer build every block carries its size in front of it, so that
// a freed block is poisoned and a use after its free is caught.

struct ArenaChunk {
  ArenaChunk *next;
  size_t size;  // bytes of data behind this header
  char *data() { return reinterpret_cast<char *>(this + 1); }
};

struct alignas(8) DocArena {
  MemCtx head;  // first: the context the owner headers name
  char *cur;
  char *end;
  ArenaChunk *chunks;  // newest first
  size_t next_size;    // the size of the next ordinary chunk
  size_t first_size;   // the first chunk's, which follows the record in its block
  size_t text_len;     // bytes of the text read
  size_t print_extra;  // 2 per member and 1 per element read (json_doc_print_size)
  bool open;           // the parse still runs: an empty arena stays
  bool whole;          // every live block belongs to the tree under root
  JsonDom *root;       // the tree the parse returned
  std::atomic<int64_t> live;  // blocks handed out and not freed
  MemCtx *head_ctx() { return &head; }
};

constexpr size_t ARENA_MIN_CHUNK = 256;
constexpr size_t ARENA_FIRST_MAX = 64 * 1024;
constexpr size_t ARENA_MAX_CHUNK = 1024 * 1024;
// A parsed document takes about six bytes of nodes per byte of text.
constexpr size_t ARENA_BYTES_PER_TEXT = 6;

inline DocArena *as_arena(MemCtx *c) { return reinterpret_cast<DocArena *>(c); }

// Gives every chunk and the record back to the parent.
void arena_release(DocArena *a) {
  for (ArenaChunk *c = a->chunks; c;) {
    ArenaChunk *next = c->next;
    ARENA_UNPOISON(c->data(), c->size);
    mc_free(c);
    c = next;
  }
  a->live.~atomic();
  ARENA_UNPOISON(a + 1, a->first_size);
  mc_free(a);
}

ArenaChunk *arena_new_chunk(DocArena *a, size_t size) {
  auto *c = static_cast<ArenaChunk *>(mc_alloc(a->head.parent, sizeof(ArenaChunk) + size));
  c->size = size;
  c->next = a->chunks;
  a->chunks = c;
  // A chunk this large is filled through (but the last), so its pages are
  // backed at once rather than faulted in one by one as the cut reaches
  // them.
  if (size >= ARENA_MAX_CHUNK) big_populate(c->data(), size);
  return c;
}

// The slot of arena_take when the chunk being filled has no room.
__attribute__((noinline)) char *arena_take_chunk(DocArena *a, size_t need) {
  if (need > a->next_size / 4) {
    // A large block (the storage of a long array, a long text) gets a chunk
    // of its own, and the chunk being filled stays.
    return arena_new_chunk(a, need)->data();
  }
  ArenaChunk *c = arena_new_chunk(a, a->next_size);
  a->next_size = std::min(a->next_size * 2, ARENA_MAX_CHUNK);
  char *p = c->data();
  a->cur = p + need;
  a->end = p + c->size;
  return p;
}

// Raw slot: n bytes with room for the owner header; raises the memory error
// of the parent when it has no memory.
__attribute__((always_inline)) inline void *arena_take(DocArena *a, uint32_t n) {
  size_t need = (static_cast<size_t>(n) + (ARENA_SIZED ? 8 : 0) + 7) & ~static_cast<size_t>(7);
  char *p;
  if (__builtin_expect(need <= static_cast<size_t>(a->end - a->cur), 1)) {
    p = a->cur;
    a->cur += need;
  } else {
    p = arena_take_chunk(a, need);
  }
  a->live.store(a->live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
#if ARENA_SIZED
  *reinterpret_cast<size_t *>(p) = need;
  p += 8;
#endif
  return p;
}

// A block taken through the context once the parse is over (a change to
// the tree, or a caller that allocates from a node's owner) is no part of
// the tree as read: the document no longer frees at once.
void *arena_alloc(MemCtx *mc, uint32_t n) {
  DocArena *a = as_arena(mc);
  if (!a->open) a->whole = false;
  return arena_take(a, n);
}

// In the sanitizer build a freed block is poisoned, size word included.
inline void arena_forget(void *raw) {
#if ARENA_SIZED
  char *b = static_cast<char *>(raw) - 8;
  ARENA_POISON(b, *reinterpret_cast<size_t *>(b));
#else
  (void)raw;
#endif
}

// The free of an arena under a context that one thread uses at a time.
void arena_free(MemCtx *mc, void *raw) {
  DocArena *a = as_arena(mc);
  arena_forget(raw);
  int64_t left = a->live.load(std::memory_order_relaxed) - 1;
  a->live.store(left, std::memory_order_relaxed);
  if (left == 0 && !a->open) arena_release(a);
}

// The free of an arena under a thread-safe context: blocks of one document
// may then be freed by several threads.
void arena_free_l(MemCtx *mc, void *raw) {
  DocArena *a = as_arena(mc);
  arena_forget(raw);
  if (a->live.fetch_sub(1, std::memory_order_acq_rel) == 1 && !a->open) arena_release(a);
}

// A resized block is a new block holding the old contents.
void *arena_realloc(MemCtx *mc, void *raw, uint32_t n) {
  if (!raw) return arena_alloc(mc, n);
  char *old = static_cast<char *>(raw);
  size_t have = 0;
#if ARENA_SIZED
  have = *reinterpret_cast<size_t *>(old - 8) - 8;
#else
  // The block's size is not kept: what lies between it and the end of its
  // chunk is copied, which covers it.
  DocArena *a = as_arena(mc);
  char *first = reinterpret_cast<char *>(a + 1);
  if (old >= first && old < first + a->first_size) have = static_cast<size_t>(first + a->first_size - old);
  for (ArenaChunk *c = a->chunks; c && have == 0; c = c->next) {
    if (old >= c->data() && old < c->data() + c->size) have = static_cast<size_t>(c->data() + c->size - old);
  }
#endif
  void *nr = arena_alloc(mc, n);
  std::memcpy(nr, old, std::min<size_t>(have, n));
  mc->free(mc, raw);
  return nr;
}

// Nothing: the arena goes when its last block does.
void arena_reset(MemCtx *) {}

// The arena a node was cut from, or null for a node of any other context.
inline DocArena *arena_of(const JsonDom *node) {
  MemCtx *m = mc_owner(node);
  return m->alloc == arena_alloc ? as_arena(m) : nullptr;
}

// Makes the arena of one parse under the current context; when the scope
// ends the parse is over, and an arena without live blocks (a failed parse,
// or an empty one) is released at once.
class DocArenaScope {
 public:
  explicit DocArenaScope(size_t text_len) {
    MemCtx *parent = curr_mem();
    // The first chunk, sized for the text, shares the record's block.
    size_t first = text_len < ARENA_FIRST_MAX ? text_len * ARENA_BYTES_PER_TEXT + ARENA_MIN_CHUNK : ARENA_FIRST_MAX;
    first = (std::min(first, ARENA_FIRST_MAX) + 7) & ~static_cast<size_t>(7);
    a_ = static_cast<DocArena *>(mc_alloc(parent, sizeof(DocArena) + first));
    std::memset(static_cast<void *>(a_), 0, sizeof(DocArena));
    new (&a_->live) std::atomic<int64_t>(0);
    bool safe = parent->alloc != parent->alloc_nl;
    a_->head.alloc = arena_alloc;
    a_->head.alloc_nl = arena_alloc;
    a_->head.realloc = arena_realloc;
    a_->head.free = safe ? arena_free_l : arena_free;
    a_->head.reset = arena_reset;
    a_->head.clear = arena_reset;
    a_->head.parent = parent;
    a_->head.tag = parent->tag;
    a_->first_size = first;
    a_->text_len = text_len;
    a_->cur = reinterpret_cast<char *>(a_ + 1);
    a_->end = a_->cur + first;
    a_->next_size = std::max<size_t>(2 * first, 4096);
    a_->open = true;
  }
  ~DocArenaScope() {
    a_->open = false;
    if (a_->live.load(std::memory_order_acquire) == 0) arena_release(a_);
  }
  DocArenaScope(const DocArenaScope &) = delete;
  DocArenaScope &operator=(const DocArenaScope &) = delete;
  MemCtx *ctx() { return &a_->head; }

 private:
  DocArena *a_;
};

// Makes ctx current for one step of the tree builder, however it ends.
struct ArenaTurn {
  Thd *thd;
  MemCtx *saved;
  ArenaTurn(Thd *t, MemCtx *ctx) : thd(t), saved(t->curr_mem) { t->curr_mem = ctx; }
  ~ArenaTurn() { thd->curr_mem = saved; }
};

// A stack of the tree builder whose first N entries live in the stack object
// itself, so that a small document needs no block for it; past them the
// entries move to a block of the current context, doubling as they grow.
template <class T, size_t N>
class SmallStack {
 public:
  SmallStack() : data_(reinterpret_cast<T *>(inline_)) {}
  ~SmallStack() {
    shrink(0);
    if (data_ != reinterpret_cast<T *>(inline_)) mc_free(data_);
  }
  SmallStack(const SmallStack &) = delete;
  SmallStack &operator=(const SmallStack &) = delete;

  T *data() { return data_; }
  size_t size() const { return size_; }
  bool full() const { return size_ == cap_; }
  T &back() { return data_[size_ - 1]; }
  T &operator[](size_t i) { return data_[i]; }
  void push_back(T &&v) {
    if (full()) grow();
    new (data_ + size_++) T(std::move(v));
  }
  // In-place construction: the caller builds the entry at the slot (room
  // made beforehand, see full and grow) and then counts it with commit.
  T *slot() { return data_ + size_; }
  void commit() { size_++; }
  // Drops the entries from n on.
  void shrink(size_t n) {
    while (size_ > n) data_[--size_].~T();
  }
  // Drops the entries from n on without destroying them: only for entries
  // whose destructor does nothing, such as owning pointers moved from.
  void forget(size_t n) { size_ = n; }
  // Makes room for one more entry, moving them all to a block twice as large.
  void grow() {
    size_t nc = cap_ * 2;
    T *nd = static_cast<T *>(mc_alloc(curr_mem(), nc * sizeof(T)));
    for (size_t i = 0; i < size_; i++) {
      new (nd + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    if (data_ != reinterpret_cast<T *>(inline_)) mc_free(data_);
    data_ = nd;
    cap_ = nc;
  }

 private:
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T *data_;
  size_t size_ = 0;
  size_t cap_ = N;
};

// The place of a member name in key order, read once as the name arrives:
// one word holding its length (255 for any longer name) above its first
// seven bytes, big-endian, so that most pairs of names are ordered by one
// comparison of words; and the member's position among the object's
// members in reading order.
struct KeyRank {
  uint64_t word;
  size_t pos;
};

// The word of a name, read from the member's key: its buffer holds at least
// capacity() + 1 bytes, so eight bytes can be loaded whenever the capacity
// reaches seven, and the bytes past the name are masked off.
inline uint64_t key_word(const ZPStdString &key) {
  size_t len = key.size();
  if (len >= 255) return uint64_t(255) << 56;
  const char *s = key.data();
  uint64_t w = 0;
  if (len >= 8 || key.capacity() >= 7) {
    std::memcpy(&w, s, 8);
    w = __builtin_bswap64(w);
    if (len < 8) w = len ? w & (~uint64_t(0) << (64 - 8 * len)) : 0;
  } else {
    for (size_t i = 0; i < len; i++) w |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  }
  return (static_cast<uint64_t>(len) << 56) | (w >> 8);
}

// Key order of two names whose words are equal (their members at m): below
// zero when a comes first, zero for equal names.
__attribute__((noinline)) int rank_tie(const KeyRank &a, const KeyRank &b, const JsonMember *m) {
  const ZPStdString &x = m[a.pos].key, &y = m[b.pos].key;
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return std::memcmp(x.data(), y.data(), x.size());
}

// Key order of two names, ties left to the caller.
inline int rank_cmp(const KeyRank &a, const KeyRank &b, const JsonMember *m) {
  if (a.word != b.word) return a.word < b.word ? -1 : 1;
  return rank_tie(a, b, m);
}

// Builds a tree from the reader's events. The children of the open
// containers wait on two stacks (members and elements) and move into their
// container, its storage allocated once, when it closes; so a failed read
// frees every node with the handler, placed or not. Nodes, texts and
// container storage are made in the document's arena; the stacks are the
// builder's own and stay in the context current at the parse. The state
// follows the reader: expecting the root, inside an array, expecting a
// member name, expecting a member value, done.
class RapidJsonHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidJsonHandler> {
 public:
  enum State : int32_t { EXPECT_ROOT, IN_ARRAY, EXPECT_NAME, EXPECT_VALUE, DONE };

  RapidJsonHandler(const JsonDepthHandler &dh, MemCtx *arena)
      : thd_(curr_thd()), arena_(as_arena(arena)), depth_handler_(dh) {
    for (OrderMemo &o : memo_) o.n = 0;
  }

  bool Null() { return seeing_value(make<JsonNull>()); }
  bool Bool(bool b) { return seeing_value(make<JsonBoolean>(b)); }
  bool Int(int i) { return seeing_value(make<JsonInt>(i)); }
  bool Uint(unsigned u) { return seeing_value(make<JsonInt>(static_cast<int64_t>(u))); }
  bool Int64(int64_t i) { return seeing_value(make<JsonInt>(i)); }
  bool Uint64(uint64_t u) { return seeing_value(make<JsonUint>(u)); }
  bool Double(double d) { return seeing_value(make<JsonDouble>(d)); }
  // A text longer than the string's own buffer takes a block: the arena is
  // made current while the node is built.
  bool String(const char *s, rapidjson::SizeType len, bool) {
    JsonDom *node;
    {
      ArenaTurn turn(thd_, arena_->head_ctx());
      node = make<JsonString>(s, len);
    }
    return seeing_value(node);
  }
  // The member waits on the stack, its key built there in the arena, for
  // its value.
  bool Key(const char *s, rapidjson::SizeType len, bool) {
    if (members_.full()) members_.grow();
    {
      ArenaTurn turn(thd_, arena_->head_ctx());
      new (members_.slot()) JsonMember{ZPStdString(s, len), nullptr};
    }
    members_.commit();
    state_ = EXPECT_VALUE;
    return true;
  }
  bool StartObject() { return start_container(make<JsonObject>(), EXPECT_NAME); }
  bool StartArray() {
    open_arrays_++;
    return start_container(make<JsonArray>(), IN_ARRAY);
  }
  __attribute__((always_inline)) bool EndObject(rapidjson::SizeType) {
    Frame f = frames_[depth_ - 1];
    size_t n = members_.size() - f.start;
    JsonMember *first = members_.data() + f.start;
    size_t kept = 0;
    const uint32_t *order = n > 1 ? key_order(first, n, open_arrays_ > 0, &kept) : nullptr;
    arena_->print_extra += 2 * n;
    {
      ArenaTurn turn(thd_, arena_->head_ctx());
      if (order)
        static_cast<JsonObject *>(f.container)->adopt_members(first, order, kept);
      else
        static_cast<JsonObject *>(f.container)->adopt_members(first, n);
    }
    members_.shrink(f.start);
    return end_container();
  }
  bool EndArray(rapidjson::SizeType) {
    open_arrays_--;
    Frame f = frames_[depth_ - 1];
    arena_->print_extra += elems_.size() - f.start;
    {
      ArenaTurn turn(thd_, arena_->head_ctx());
      static_cast<JsonArray *>(f.container)->adopt_elements(elems_.data() + f.start, elems_.size() - f.start);
    }
    // Every element has moved into the array: the entries left hold nothing.
    elems_.forget(f.start);
    return end_container();
  }

  // The finished tree, marked as the whole of its document's memory: the
  // blocks of members that a repeated name replaced, and every stack of the
  // builder, are gone or elsewhere by now.
  ZPStdUniquePtr<JsonDom> take() {
    if (document_) {
      arena_->root = document_.get();
      arena_->whole = true;
    }
    return std::move(document_);
  }

 private:
  // An open container, whether it is an object, and where its children
  // start on their stack.
  struct Frame {
    JsonContainer *container;
    size_t start;
    bool object;
  };

  // A node as JsonDom::operator new makes it under the arena, one block of
  // the arena with its owner header, cut here without the detour through
  // the current context. A constructor that raises gives its block back.
  // The caller owns the node and hands it to seeing_value at once.
  template <class T, class... A>
  JsonDom *make(A &&...args) {
    char *b = static_cast<char *>(arena_take(arena_, static_cast<uint32_t>(sizeof(T) + 8)));
    *reinterpret_cast<MemCtx **>(b) = arena_->head_ctx();
    try {
      return ::new (b + 8) T(std::forward<A>(args)...);
    } catch (...) {
      mc_free(b + 8);
      throw;
    }
  }

  // Contract: null when the n members read (at m) are already in key
  // order with no name repeated; else the positions of the members to
  // keep, in key order, the last of repeated names kept, *kept of them.
  // Inside an array (in_array), names that match those of a remembered
  // object (memo_) take its outcome.
  const uint32_t *key_order(const JsonMember *m, size_t n, bool in_array, size_t *kept) {
    if (in_array && n <= MEMO_KEYS) return key_order_memo(m, n, kept);
    return rank_order(m, n, kept);
  }

  // key_order through the slot of n names: its outcome when the names
  // match the slot's word for word; else the ranking's, which the slot
  // keeps when every name is shorter than eight bytes.
  __attribute__((noinline)) const uint32_t *key_order_memo(const JsonMember *m, size_t n, size_t *kept) {
    OrderMemo &memo = memo_[n % MEMO_SLOTS];
    if (memo.n == n) {
      size_t k = 0;
      while (k < n && m[k].key.size() < 8 && key_word(m[k].key) == memo.words[k]) k++;
      if (k == n) {
        *kept = memo.kept;
        return memo.kept == 0 ? nullptr : memo.order;
      }
    }
    memo.n = 0;
    const uint32_t *order = rank_order(m, n, kept);
    for (size_t k = 0; k < n; k++) {
      if (m[k].key.size() >= 8) return order;
      memo.words[k] = key_word(m[k].key);
    }
    memo.kept = order ? static_cast<uint32_t>(*kept) : 0;
    if (order) std::memcpy(memo.order, order, *kept * sizeof(uint32_t));
    memo.n = static_cast<uint32_t>(n);
    return order;
  }

  // key_order by ranking the names. The members' ranks are made here, on a
  // stack of their own that only this call uses.
  const uint32_t *rank_order(const JsonMember *m, size_t n, size_t *kept) {
    ranks_.forget(0);
    for (size_t k = 0; k < n; k++) {
      if (ranks_.full()) ranks_.grow();
      new (ranks_.slot()) KeyRank{key_word(m[k].key), k};
      ranks_.commit();
    }
    KeyRank *r = ranks_.data();
    size_t i = 1;
    while (i < n && rank_cmp(r[i - 1], r[i], m) < 0) i++;
    if (i >= n) return nullptr;
    // Equal names sort by position, so each run of a repeated name ends
    // with its last member.
    auto less = [m](const KeyRank &x, const KeyRank &y) {
      if (x.word != y.word) return x.word < y.word;
      int c = rank_tie(x, y, m);
      return c != 0 ? c < 0 : x.pos < y.pos;
    };
    if (n <= 32) {
      // The first i are in order; the others are put in place one by one.
      for (; i < n; i++) {
        KeyRank x = r[i];
        size_t j = i;
        for (; j > 0 && less(x, r[j - 1]); j--) r[j] = r[j - 1];
        r[j] = x;
      }
    } else {
      std::sort(r, r + n, less);
    }
    order_.shrink(0);
    for (size_t k = 0; k < n; k++) {
      if (k + 1 < n && r[k].word == r[k + 1].word && rank_tie(r[k], r[k + 1], m) == 0) continue;
      order_.push_back(static_cast<uint32_t>(r[k].pos));
    }
    *kept = order_.size();
    return order_.data();
  }

  // Places a new node, which it owns from now on, where the state says;
  // false (the node freed) when no value may come here.
  __attribute__((always_inline)) bool seeing_value(JsonDom *node) {
    switch (state_) {
      case IN_ARRAY:
        if (__builtin_expect(elems_.full(), 0)) grow_elems(node);
        new (elems_.slot()) ZPStdUniquePtr<JsonDom>(node);
        elems_.commit();
        return true;
      case EXPECT_VALUE:
        state_ = EXPECT_NAME;
        members_.back().value.reset(node);
        return true;
      case EXPECT_ROOT:
        document_.reset(node);
        state_ = DONE;
        return true;
      default:
        delete node;
        return false;
    }
  }

  // Makes room for one more element; node, not yet placed, is freed if
  // that raises.
  __attribute__((noinline)) void grow_elems(JsonDom *node) {
    ZPStdUniquePtr<JsonDom> held(node);
    elems_.grow();
    held.release();
  }

  bool start_container(JsonDom *node, State next) {
    JsonContainer *c = static_cast<JsonContainer *>(node);
    if (!seeing_value(node)) return false;
    // Its children start after the container itself, which may sit on a stack.
    bool object = next == EXPECT_NAME;
    frames_[depth_++] = Frame{c, object ? members_.size() : elems_.size(), object};
    state_ = next;
    if (depth_ > JSON_MAX_DEPTH) {
      depth_handler_();
      return false;
    }
    return true;
  }

  bool end_container() {
    if (--depth_ == 0)
      state_ = DONE;
    else
      state_ = frames_[depth_ - 1].object ? EXPECT_NAME : IN_ARRAY;
    return true;
  }

  Thd *thd_;
  DocArena *arena_;
  State state_ = EXPECT_ROOT;
  ZPStdUniquePtr<JsonDom> document_;
  // The open containers, innermost last; a container past the limit is
  // refused as it opens, so the stack never holds more.
  Frame frames_[JSON_MAX_DEPTH + 1];
  size_t depth_ = 0;
  size_t open_arrays_ = 0;  // the arrays among the open containers
  // Each open container keeps at least its first child waiting here while
  // a deeper one is read, so a nest up to the depth limit, with room for
  // the children of its innermost containers, needs no block for them.
  static constexpr size_t STACK_INLINE = 128;
  SmallStack<JsonMember, STACK_INLINE> members_;
  SmallStack<KeyRank, 32> ranks_;
  SmallStack<ZPStdUniquePtr<JsonDom>, STACK_INLINE> elems_;
  SmallStack<uint32_t, 32> order_;
  // The outcome of key_order for the last object read inside an array with
  // a given number of names (up to MEMO_KEYS, one slot per count modulo
  // MEMO_SLOTS), kept when every name is shorter than eight bytes, so that
  // its word is the name itself. The objects of a long array mostly repeat
  // the same names in the same order; an object whose names match a slot's
  // word for word takes the slot's order without ranking them again.
  static constexpr size_t MEMO_KEYS = 16;
  static constexpr size_t MEMO_SLOTS = 4;
  struct OrderMemo {
    uint32_t n;     // the names; 0 for an empty slot
    uint32_t kept;  // entries of order; 0 when the names were in order, none repeated
    uint64_t words[MEMO_KEYS];
    uint32_t order[MEMO_KEYS];
  };
  OrderMemo memo_[MEMO_SLOTS];
  const JsonDepthHandler &depth_handler_;
};

// Counts nesting only; accepts every scalar.
class ValidHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValidHandler> {
 public:
  explicit ValidHandler(const JsonDepthHandler &dh) : depth_handler_(dh) {}
  bool StartObject() { return StartObjectOrArrary(); }
  bool StartArray() { return StartObjectOrArrary(); }
  bool EndObject(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
  bool EndArray(rapidjson::SizeType n) { return EndObjectOrArrary(n); }
  bool StartObjectOrArrary() {
    if (++depth_ > JSON_MAX_DEPTH) {
      depth_handler_();
      return false;
    }
    return true;
  }
  bool EndObjectOrArrary(rapidjson::SizeType) {
    depth_--;
    return true;
  }

 private:
  uint32_t depth_ = 0;
  const JsonDepthHandler &depth_handler_;
};

// Runs the reader over (text, len) with no parse flags; a fault goes to
// the error handler with the reader's message and byte offset. True when
// the text was read without a fault.
template <class Handler>
bool run_reader(const char *text, size_t len, Handler &h, const JsonErrorHandler &error_handler) {
  ZPRjAllocator stack_alloc;
  ZPRjReader reader(&stack_alloc, READER_STACK);
  rapidjson::MemoryStream ms(text, len);
  rapidjson::ParseResult r = reader.Parse<rapidjson::kParseDefaultFlags>(ms, h);
  if (!r.IsError()) return true;
  error_handler(rapidjson::GetParseError_En(r.Code()), r.Offset());
  return false;
}

}  // namespace

// Contract: one pass of the reader builds the tree, one node per value; on
// any fault the error handler is called once and, when it returns, the
// result is empty with every node made so far freed. A handler that raises
// frees the same way as the exception passes.
ZPStdUniquePtr<JsonDom> JsonDom::parse(const char *text, size_t len, const JsonErrorHandler &error_handler,
                                       const JsonDepthHandler &depth_handler) {
  DocArenaScope arena(len);
  RapidJsonHandler h(depth_handler, arena.ctx());
  if (!run_reader(text, len, h, error_handler)) return nullptr;
  return h.take();
}

ZPStdUniquePtr<JsonDom> JsonDom::parse(const ZPStdString &text) {
  static const JsonErrorHandler eh = json_parse_error_handler;
  static const JsonDepthHandler dh = json_depth_error_handler;
  return parse(text.data(), text.size(), eh, dh);
}

void is_valid_json(const char *text, uint32_t len, const JsonErrorHandler &error_handler,
                   const JsonDepthHandler &depth_handler) {
  ValidHandler h(depth_handler);
  run_reader(text, len, h, error_handler);
}

void json_doc_touched(const JsonDom *node) noexcept {
  if (!node) return;
  if (DocArena *a = arena_of(node)) a->whole = false;
}

// Contract: true when root is the root the parse returned and its tree has
// not been changed since (no container of it gained, lost or moved a child
// or grew its storage): every live block of the arena is then part of that
// tree, and none holds anything to release but memory, so the arena's
// chunks go back to its parent at once without a destructor run or a block
// freed one by one. False, changing nothing, for any other node.
bool json_doc_drop(JsonDom *root) noexcept {
  DocArena *a = arena_of(root);
  if (!a || !a->whole || a->root != root || a->open) return false;
  arena_release(a);
  return true;
}

// Contract: for the unchanged root of a parsed document (as json_doc_drop
// takes it), the length of its text plus two bytes for each member and one
// for each element: the blanks the compact text puts after each member
// colon and each separator (one more than it has), give or take the text's
// own blanks and what a number's or an escape's text changes. 0 for any
// other node.
size_t json_doc_print_size(const JsonDom *root) noexcept {
  DocArena *a = arena_of(root);
  if (!a || !a->whole || a->root != root || a->open) return 0;
  return a->text_len + a->print_extra;
}

void json_parse_error_handler(const char *msg, size_t offset) {
  zp_raise(ZP_ERROR, ERR_INVALID_JSON, msg, static_cast<int>(offset));
}

void json_depth_error_handler() { zp_raise(ZP_ERROR, ERR_TOO_DEEP_JSON, static_cast<int>(JSON_MAX_DEPTH)); }
