// Shared containers and small helpers.
//
// Paged arrays (XVector, XVector1K, XVector2), the paged text builder
// (XString), the intrusive ring (XList), the chained table of sequence values
// and a handful of string, integer and floating-point helpers. Containers take their
// memory from the calling thread's current memory context when they grow, so
// they live and die with the work that fills them; none of them locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/memctx.h"

struct Thd;

// ---- paged arrays -----------------------------------------------------------

// Adds one zeroed page of `per_page` elements of `elem_size` bytes to a paged
// array whose page table is *table and whose capacity is *cap elements. The
// page table is made (per_page slots) the first time and grown by per_page
// slots when it is full. On a failed allocation the memory error is raised
// and the array keeps its capacity.
void xvec_add_page(void ***table, int *cap, int per_page, size_t elem_size);
// Frees every page of the capacity and the page table; zeroes the fields.
void xvec_free_pages(void ***table, int *cap, int *cnt, int per_page);

// A paged growable array of P elements a page. Element addresses stay valid
// while the array grows. Starts zeroed; has no destructor: its pages belong to
// the context that was current when they were added, or go with clear().
template <class T, int P>
struct XPagedVec {
  T **pages = nullptr;  // page table
  int cap = 0;          // capacity in elements, a whole number of pages
  int count = 0;        // element count

  int add(const T &x) {
    if (count == cap)
      xvec_add_page(reinterpret_cast<void ***>(&pages), &cap, P, sizeof(T));
    at(count) = x;
    return ++count;
  }
  void clear() { xvec_free_pages(reinterpret_cast<void ***>(&pages), &cap, &count, P); }
  // Indexes are never negative: taken as unsigned, the page and the place in
  // it are a shift and a mask, without the sign fix-ups of signed division.
  T &at(int i) const { return pages[static_cast<unsigned>(i) / P][static_cast<unsigned>(i) % P]; }
  T &operator[](int i) { return at(i); }
  const T &operator[](int i) const { return at(i); }
};

template <class T> struct XVector : XPagedVec<T, 256> {};
template <class T> struct XVector1K : XPagedVec<T, 1024> {};
template <class T> struct XVector2 : XPagedVec<T, 8192> {};

// ---- paged text builder -----------------------------------------------------

enum { XSTR_PAGE = 1024 };

// Text appended page by page (1024 bytes a page, not terminated inside the
// pages); already written text never moves.
struct XString {
  XVector<char *> pages;  // text pages
  int len = 0;            // text length in bytes
  int cap = 0;            // byte capacity, 1024 times the page count

  XString() = default;
  XString(const XString &) = delete;
  XString &operator=(const XString &) = delete;
  ~XString();

  // Appends the NUL-terminated text s.
  XString &operator+=(const char *s);
  // Appends n bytes from s (zero bytes included).
  XString &append(const char *s, size_t n);
  // A fresh contiguous copy of the text in len + 2 bytes of the current
  // context, followed by two zero bytes.
  char *tostr() const;
};

// ---- intrusive ring ---------------------------------------------------------

// A ring head {previous, next}; the same pair is embedded at the start of
// every node that can be linked into a ring. An empty ring points to itself;
// a node whose next is null is not linked.
struct XList {
  XList *prev;
  XList *next;
};

inline void xlist_init(XList *head) { head->prev = head->next = head; }
inline bool xlist_empty(const XList *head) { return head->next == head; }
// Links node at the end of the ring.
void xlist_append(XList *head, XList *node);
// Unlinks node when it is linked; both its pointers become null.
void xlist_unlink(XList *node);
// Moves all nodes of src, in order, to the end of dst; src ends up empty.
void ListMov2List(XList *dst, XList *src);

// ---- sequence-value table ---------------------------------------------------

// The payload a caller of the sequence-value table sees.
struct SeqHashVal {
  int32_t key;
  int8_t flag;
  void *slot;
};

struct SeqHashItem {
  SeqHashItem *next;
  uint32_t hash;
  SeqHashVal val;
};

// Integer keys to caller payloads (find-or-insert).
struct SeqHashTable {
  int64_t n;  // bucket count
  SeqHashItem **buckets;
};

// The bucket count of a hash table sized from a count that may be 0: at
// least one bucket; a count whose bucket array could not be allocated raises
// the memory error.
int64_t hash_bucket_count(int64_t n);
SeqHashTable *create_seq_hash_table(MemCtx *ctx, int64_t n);
// The payload of key; a new one (key, flag 0, null slot) made in ctx when the
// key is absent.
SeqHashVal *search_seq_hash_item(MemCtx *ctx, SeqHashTable *table, int32_t key);
void delete_seq_hash_table(SeqHashTable *table);

// ---- small helpers ----------------------------------------------------------

// Compare NUL-terminated texts byte by byte as signed bytes (astricmp after
// folding a-z to upper case): -1, 0 or 1.
int astricmp(const char *a, const char *b);
int astrcmp(const char *a, const char *b);
// Decimal text to a 64-bit integer: leading blanks, optional '-', digits.
int64_t atoi8(const char *s);
// Decimal text of an integer with a terminating NUL into buf (12 and 21
// bytes are always enough); returns buf.
char *i4toa(int32_t v, char *buf);
char *i8toa(int64_t v, char *buf);

// Equality where NaN equals NaN.
inline bool double_eq(double a, double b) {
  const bool na = a != a, nb = b != b;
  if (na || nb) return na && nb;
  return a == b;
}
// Raises ERR_FPE (level 3).
[[noreturn, gnu::cold]] void double_fpe();
// Arithmetic that raises ERR_FPE (level 3) on overflow (and, for the
// product, on underflow to zero). Inline: the geometric operators run them
// several times per row.
inline double double_pl(double a, double b) {
  const double r = a + b;
  if (__builtin_isinf(r) && !__builtin_isinf(a) && !__builtin_isinf(b)) double_fpe();
  return r;
}
inline double double_mi(double a, double b) {
  const double r = a - b;
  if (__builtin_isinf(r) && !__builtin_isinf(a) && !__builtin_isinf(b)) double_fpe();
  return r;
}
inline double double_mul(double a, double b) {
  const double r = a * b;
  if (__builtin_isinf(r) && !__builtin_isinf(a) && !__builtin_isinf(b)) double_fpe();
  if (r == 0 && a != 0 && b != 0) double_fpe();
  return r;
}

// Empties the thread's stack of held resources from the top, releasing each.
void FreeAllRs(Thd *thd);
// The same down to mark entries: what a step took after the caller noted
// held_num goes, what was held before stays.
void FreeRsAbove(Thd *thd, int mark);
