// Node allocation, literal values and the list operations.
#include "parser/nodes.h"

#include "frame/error.h"
#include "frame/memctx.h"

// ---- allocation ------------------------------------------------------------------

Node *mcNewNode(MemCtx *ctx, uint32_t size, NodeTag tag) {
  if (ctx == nullptr) ctx = &g_mem.head;
  Node *n = static_cast<Node *>(mc_alloc0(ctx, size));
  n->tag = tag;
  return n;
}

Node *newNode(uint32_t size, NodeTag tag) { return mcNewNode(curr_mem(), size, tag); }
Node *gNewNode(uint32_t size, NodeTag tag) { return mcNewNode(&g_mem.head, size, tag); }
Node *cataNewNode(uint32_t size, NodeTag tag) { return mcNewNode(&cata_mem.head, size, tag); }

// ---- values ------------------------------------------------------------------------

namespace {
Value *make_text_value(NodeTag tag, char *text) {
  Value *v = reinterpret_cast<Value *>(newNode(sizeof(Value), tag));
  v->val.str = text;
  return v;
}
}  // namespace

Value *makeInteger(int iv) {
  Value *v = reinterpret_cast<Value *>(newNode(sizeof(Value), T_Integer));
  v->val.ival = iv;
  return v;
}
Value *makeNumeric(char *text) { return make_text_value(T_Numeric, text); }
Value *makeString(char *text) { return make_text_value(T_String, text); }
Value *makeHexString(char *text) { return make_text_value(T_HexString, text); }
Value *makeBitString(char *text) { return make_text_value(T_BitString, text); }

// Any '-' anywhere makes the result negative; a character other than a digit
// or '-' makes the whole text read as 0.
int64_t longVal(const Value *v) {
  if (v->tag == T_Integer) return v->val.ival;
  const char *s = v->val.str;
  if (s == nullptr) return 0;
  uint64_t acc = 0;
  bool neg = false;
  for (; *s; ++s) {
    if (*s == '-') {
      neg = true;
    } else if (*s >= '0' && *s <= '9') {
      acc = acc * 10 + static_cast<uint64_t>(*s - '0');  // wraps like 64-bit arithmetic
    } else {
      return 0;
    }
  }
  return neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
}

// ---- lists --------------------------------------------------------------------------

namespace {
// A zeroed cell; its three words are written rather than cleared by a
// call (lists are built cell by cell, one per item of every clause).
inline List *new_cell(MemCtx *ctx) {
  List *c = static_cast<List *>(mc_alloc(ctx, sizeof(List)));
  c->next = nullptr;
  c->tail = nullptr;
  c->data.lval = 0;
  return c;
}

List *cons_cell(List *cell, List *list) {
  if (list == nullptr) {
    cell->tail = cell;
  } else {
    cell->tail = list->tail;
    list->tail = nullptr;
  }
  cell->next = list;
  return cell;
}

// Appends after the last cell; a null tail (a list kept by linserti) is found
// by walking the chain.
List *append_cell(List *cell, List *list) {
  if (list == nullptr) {
    cell->tail = cell;
    return cell;
  }
  List *last = list->tail;
  if (last == nullptr)
    for (last = list; last->next; last = last->next) {
    }
  last->next = cell;
  list->tail = cell;
  return list;
}

inline List *ptr_cell(MemCtx *ctx, void *p) {
  List *c = new_cell(ctx);
  c->data.ptr = p;
  return c;
}
inline List *int_cell(MemCtx *ctx, int v) {
  List *c = new_cell(ctx);
  c->data.lval = static_cast<int64_t>(static_cast<uint32_t>(v));
  return c;
}
inline List *long_cell(MemCtx *ctx, int64_t v) {
  List *c = new_cell(ctx);
  c->data.lval = v;
  return c;
}
}  // namespace

List *lcons(void *ptr, List *list) { return cons_cell(ptr_cell(curr_mem(), ptr), list); }
List *lconsi(int v, List *list) { return cons_cell(int_cell(curr_mem(), v), list); }
List *mc_lcons(MemCtx *ctx, void *ptr, List *list) { return cons_cell(ptr_cell(ctx, ptr), list); }
List *cata_lcons(void *ptr, List *list) { return cons_cell(ptr_cell(&cata_mem.head, ptr), list); }

List *lappend(List *list, void *ptr) { return append_cell(ptr_cell(curr_mem(), ptr), list); }
List *lappendi(List *list, int v) { return append_cell(int_cell(curr_mem(), v), list); }
List *lappendl(List *list, int64_t v) { return append_cell(long_cell(curr_mem(), v), list); }
List *mc_lappend(MemCtx *ctx, List *list, void *ptr) { return append_cell(ptr_cell(ctx, ptr), list); }
List *mc_lappendi(MemCtx *ctx, List *list, int v) { return append_cell(int_cell(ctx, v), list); }
List *mc_lappendl(MemCtx *ctx, List *list, int64_t v) { return append_cell(long_cell(ctx, v), list); }
List *cata_lappend(List *list, void *ptr) { return append_cell(ptr_cell(&cata_mem.head, ptr), list); }
List *cata_lappendi(List *list, int v) { return append_cell(int_cell(&cata_mem.head, v), list); }

// Equal values go in front of their equals; the tail is not kept.
List *linserti(List *list, int v) {
  List *c = int_cell(curr_mem(), v);
  if (list == nullptr || lfirsti(list) >= v) {
    c->next = list;
    if (list) list->tail = nullptr;
    return c;
  }
  List *prev = list;
  while (prev->next && lfirsti(prev->next) < v) prev = prev->next;
  c->next = prev->next;
  prev->next = c;
  return list;
}

List *lconc(List *a, List *b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (a == b) zp_raise(ZP_ERROR, ERR_NCONC);
  List *last = a->tail;
  if (last == nullptr)
    for (last = a; last->next; last = last->next) {
    }
  last->next = b;
  a->tail = b->tail;
  b->tail = nullptr;
  return a;
}

void *nth(int n, const List *list) {
  if (n < 0) return nullptr;
  for (; list && n > 0; --n) list = list->next;
  return list ? list->data.ptr : nullptr;
}

int nthi(int n, const List *list) {
  for (; n > 0; --n) list = list->next;
  return list->data.ival;
}

int64_t nthl(int n, const List *list) {
  for (; n > 0; --n) list = list->next;
  return list->data.lval;
}

int length(const List *list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

int member(const void *ptr, const List *list) { return member_no(ptr, list) >= 0 ? 1 : 0; }
int int_member(int v, const List *list) { return int_member_no(v, list) >= 0 ? 1 : 0; }

int long_member(int64_t v, const List *list) {
  for (; list; list = list->next)
    if (list->data.lval == v) return 1;
  return 0;
}

int member_no(const void *ptr, const List *list) {
  for (int i = 0; list; list = list->next, ++i)
    if (list->data.ptr == ptr) return i;
  return -1;
}

int int_member_no(int v, const List *list) {
  for (int i = 0; list; list = list->next, ++i)
    if (list->data.ival == v) return i;
  return -1;
}

namespace {
template <class Match>
List *remove_first(List *list, Match match) {
  if (list == nullptr) return nullptr;
  if (match(list)) {
    List *second = list->next;
    if (second) second->tail = list->tail;
    mc_free(list);
    return second;
  }
  List *prev = list;
  List *c = list->next;
  while (c && !match(c)) {
    prev = c;
    c = c->next;
  }
  if (c == nullptr) return list;
  prev->next = c->next;
  if (c->next == nullptr) list->tail = prev;
  mc_free(c);
  return list;
}
}  // namespace

List *lremove(const void *ptr, List *list) {
  return remove_first(list, [ptr](const List *c) { return c->data.ptr == ptr; });
}

List *lremovei(int v, List *list) {
  return remove_first(list, [v](const List *c) { return c->data.ival == v; });
}

List *ltruncate(int n, List *list) {
  if (n <= 0 || list == nullptr) return nullptr;
  List *c = list;
  for (int i = 1; i < n && c; ++i) c = c->next;
  if (c == nullptr || c->next == nullptr) return list;
  c->next = nullptr;
  list->tail = c;
  return list;
}

int is_subseti(const List *a, const List *b) {
  for (; a; a = a->next)
    if (!int_member(a->data.ival, b)) return 0;
  return 1;
}

void freeList(List *list) {
  while (list) {
    List *next = list->next;
    mc_free(list);
    list = next;
  }
}

void freeListD(List *list) {
  while (list) {
    List *next = list->next;
    if (list->data.ptr) mc_free(list->data.ptr);
    mc_free(list);
    list = next;
  }
}
