// Shared containers and small helpers: see containers.h.
#include "frame/containers.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <pthread.h>

#include "frame/codecs.h"
#include "frame/error.h"
#include "frame/thd.h"

// ---- paged arrays -----------------------------------------------------------

void xvec_add_page(void ***table, int *cap, int per_page, size_t elem_size) {
  if (*cap > INT_MAX - per_page) raise_mem_err(ERR_MEM_ALLOC);
  MemCtx *ctx = curr_mem();
  int npages = *cap / per_page;
  // A table left behind by an earlier failed growth is reused as it is.
  // The table is not zeroed: only its first cap / per_page slots are ever
  // read, and each is set as its page is made (for a 1024-element page that
  // spares clearing 8 KiB every time an array gets its first element).
  if (!*table) {
    *table = static_cast<void **>(mc_alloc(ctx, sizeof(void *) * per_page));
  } else if (npages > 0 && npages % per_page == 0) {
    size_t bytes = sizeof(void *) * (size_t)(npages + per_page);
    if (mc_owner(*table) == ctx) {
      *table = static_cast<void **>(mc_realloc(ctx, *table, bytes));
    } else {
      // The table was made while another context was current: a context
      // can only resize its own blocks, so move the table into this one.
      void **grown = static_cast<void **>(mc_alloc(ctx, bytes));
      std::memcpy(grown, *table, sizeof(void *) * (size_t)npages);
      mc_free(*table);
      *table = grown;
    }
  }
  (*table)[npages] = mc_alloc0(ctx, elem_size * per_page);
  *cap += per_page;
}

void xvec_free_pages(void ***table, int *cap, int *cnt, int per_page) {
  if (*table) {
    int npages = *cap / per_page;
    for (int i = 0; i < npages; i++) mc_free((*table)[i]);
    mc_free(*table);
  }
  *table = nullptr;
  *cap = 0;
  *cnt = 0;
}

// ---- XString ----------------------------------------------------------------

namespace {
void xstr_add_page(XString *x) {
  char *page = static_cast<char *>(mc_alloc(curr_mem(), XSTR_PAGE));
  try {
    x->pages.add(page);
  } catch (...) {
    mc_free(page);
    throw;
  }
  x->cap += XSTR_PAGE;
}
}  // namespace

XString::~XString() {
  for (int i = 0; i < pages.count; i++) mc_free(pages[i]);
  pages.clear();
  len = 0;
  cap = 0;
}

XString &XString::operator+=(const char *s) { return append(s, std::strlen(s)); }

XString &XString::append(const char *s, size_t slen) {
  // tostr() needs len + 2 bytes in one block.
  if (slen > (size_t)(INT_MAX - 2 - len)) raise_mem_err(ERR_MEM_ALLOC);
  if (cap == 0) xstr_add_page(this);
  // Take all the pages first, so a failed growth leaves the text unchanged.
  int need = len + (int)slen;
  while (cap < need) xstr_add_page(this);
  int off = len;
  while (slen > 0) {
    int room = XSTR_PAGE - off % XSTR_PAGE;
    size_t n = slen < (size_t)room ? slen : (size_t)room;
    std::memcpy(pages[off / XSTR_PAGE] + off % XSTR_PAGE, s, n);
    s += n;
    slen -= n;
    off += (int)n;
  }
  len = off;
  return *this;
}

char *XString::tostr() const {
  char *out = static_cast<char *>(mc_alloc(curr_mem(), (size_t)len + 2));
  int full = len / XSTR_PAGE;
  for (int i = 0; i < full; i++) std::memcpy(out + (size_t)i * XSTR_PAGE, pages[i], XSTR_PAGE);
  if (len % XSTR_PAGE) std::memcpy(out + (size_t)full * XSTR_PAGE, pages[full], len % XSTR_PAGE);
  out[len] = 0;
  out[len + 1] = 0;
  return out;
}

// ---- XList ------------------------------------------------------------------

void xlist_append(XList *head, XList *node) {
  node->next = head;
  node->prev = head->prev;
  head->prev->next = node;
  head->prev = node;
}

void xlist_unlink(XList *node) {
  if (!node->next) return;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = node->next = nullptr;
}

void ListMov2List(XList *dst, XList *src) {
  if (src->next == src) return;
  XList *first = src->next, *last = src->prev;
  first->prev = dst->prev;
  dst->prev->next = first;
  last->next = dst;
  dst->prev = last;
  src->prev = src->next = src;
}

// ---- sequence-value table ---------------------------------------------------

int64_t hash_bucket_count(int64_t n) {
  if (n < 1) return 1;
  if ((uint64_t)n > UINT32_MAX / sizeof(void *)) raise_mem_err(ERR_MEM_ALLOC);
  return n;
}

SeqHashTable *create_seq_hash_table(MemCtx *ctx, int64_t n) {
  n = hash_bucket_count(n);
  SeqHashItem **buckets = static_cast<SeqHashItem **>(mc_alloc0(ctx, sizeof(SeqHashItem *) * n));
  SeqHashTable *t = static_cast<SeqHashTable *>(mc_alloc(ctx, sizeof(SeqHashTable)));
  t->n = n;
  t->buckets = buckets;
  return t;
}

SeqHashVal *search_seq_hash_item(MemCtx *ctx, SeqHashTable *table, int32_t key) {
  uint32_t hash = uint32_hash(&key, sizeof key);
  SeqHashItem **bucket = &table->buckets[hash % (uint64_t)table->n];
  for (SeqHashItem *it = *bucket; it; it = it->next)
    if (it->hash == hash && it->val.key == key) return &it->val;
  SeqHashItem *item = static_cast<SeqHashItem *>(mc_alloc0(ctx, sizeof(SeqHashItem)));
  item->hash = hash;
  item->val.key = key;
  item->next = *bucket;
  *bucket = item;
  return &item->val;
}

void delete_seq_hash_table(SeqHashTable *table) {
  if (!table) return;
  for (int64_t i = 0; i < table->n; i++) {
    SeqHashItem *it = table->buckets[i];
    while (it) {
      SeqHashItem *next = it->next;
      mc_free(it);
      it = next;
    }
  }
  mc_free(table->buckets);
  mc_free(table);
}

// ---- small helpers ----------------------------------------------------------

namespace {
inline int str_cmp(const char *a, const char *b, bool fold) {
  for (;; a++, b++) {
    signed char ca = (signed char)*a, cb = (signed char)*b;
    // A proper prefix sorts first, whatever the next byte of the longer text.
    if (ca == 0) return cb == 0 ? 0 : -1;
    if (cb == 0) return 1;
    if (fold) {
      if (ca >= 'a' && ca <= 'z') ca = (signed char)(ca - 32);
      if (cb >= 'a' && cb <= 'z') cb = (signed char)(cb - 32);
    }
    if (ca != cb) return ca > cb ? 1 : -1;
  }
}
}  // namespace

int astricmp(const char *a, const char *b) { return str_cmp(a, b, true); }

int astrcmp(const char *a, const char *b) { return str_cmp(a, b, false); }

int64_t atoi8(const char *s) {
  while (*s == ' ') s++;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    s++;
  }
  uint64_t v = 0;  // wraps like the 64-bit accumulator it stands for
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (uint64_t)(*s - '0');
  if (neg) v = 0 - v;
  return (int64_t)v;
}

namespace {
char *utoa_signed(uint64_t mag, bool neg, char *buf) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + mag % 10);
    mag /= 10;
  } while (mag);
  char *p = buf;
  if (neg) *p++ = '-';
  while (n) *p++ = tmp[--n];
  *p = 0;
  return buf;
}
}  // namespace

char *i4toa(int32_t v, char *buf) {
  uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  return utoa_signed(mag, v < 0, buf);
}

char *i8toa(int64_t v, char *buf) {
  uint64_t mag = v < 0 ? 0u - (uint64_t)v : (uint64_t)v;
  return utoa_signed(mag, v < 0, buf);
}

void double_fpe() { zp_raise(ZP_ERROR, ERR_FPE); }

void (*held_buffer_release)(void *buf) = nullptr;

void FreeAllRs(Thd *thd) { FreeRsAbove(thd, 0); }

void FreeRsAbove(Thd *thd, int mark) {
  // Each entry is popped before it is released, so the stack stays
  // consistent should a release raise.
  while (thd->held_num > mark) {
    int i = --thd->held_num;
    HeldRes r = thd->held[i];
    thd->held[i].kind = 0;
    thd->held[i].ptr = nullptr;
    if (r.kind == 1) {
      pthread_mutex_unlock(static_cast<pthread_mutex_t *>(r.ptr));
    } else if (r.kind == 2 && held_buffer_release) {
      held_buffer_release(r.ptr);
    }
  }
}
