// The order of JSON values under SQL (the type's compare slot and the six
// comparison operators) and the aggregates over JSON: JSON_ARRAYAGG in five
// variants by argument type, JSON_OBJECTAGG, MAX and MIN.
//
// Every aggregate keeps its state in one 32-byte value cell, all zero for
// SQL NULL (no row seen). JSON_ARRAYAGG, MAX and MIN keep a JSON value: the
// cell holds an owned descriptor whose text is the aggregate so far.
// JSON_ARRAYAGG's text block grows by doubling: its size is always
// array_block_size(length), which the length alone determines because the
// text only grows, so an append copies only the new element. JSON_OBJECTAGG
// keeps its members as texts (key and value, as they print) in key order
// and the members added since in arrival order (a block of ObjAggState, the
// cell by pointer and not an object), and prints the object when its value
// is asked for.
//
// A partial state travels as 16 + L bytes: bytes 0-3 the text length L
// (host order), byte 4 0x08 when the state is not NULL but its text empty,
// bytes 5-15 zero, then the text. L = 0 with flags 0 is a NULL state.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/error.h"
#include "frame/memctx.h"
#include "types/json/json_fn.h"
#include "types/json/json_sql.h"
#include "types/registry.h"
#include "types/string/lob_desc.h"
#include "types/type_table.h"

namespace json_aggr_impl {

constexpr uint32_t kPartialHead = 16;
constexpr uint8_t kPartialEmpty = 0x08;

[[noreturn]] void json_tree_failed() { zp_raise(ZP_MEMER, ERR_MEM_ALLOC); }

// The parsed tree of canonical text (raising 1302 or 1303 if it is not).
ZPStdUniquePtr<JsonDom> parse_text(const char *p, size_t n) { return JsonDom::parse(ZPStdString(p, n)); }

// ---- comparison ------------------------------------------------------------------------

JsonWrapper tree_of_blob(const Blob *b) {
  ZPVar cell{};
  cell.len = sizeof(Blob);
  cell.flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  cell.val.ptr = const_cast<Blob *>(b);
  JsonWrapper w = load_json_data(&cell);
  w.to_dom();
  return w;
}

bool cells_compare(SysFuncArgs *args, ZPVar *result, int *cmp) {
  if (var_is_null(&args->args[0]) || var_is_null(&args->args[1])) {
    var_set_null(result);
    return false;
  }
  *cmp = json_compare(static_cast<const char *>(args->args[0].val.ptr), 0,
                      static_cast<const char *>(args->args[1].val.ptr), 0);
  return true;
}

void set_bool(ZPVar *r, bool v) {
  char b = v ? 1 : 0;
  var_set_bytes(r, &b, 1);
}

// ---- the state cell -------------------------------------------------------------------

// One member JSON_OBJECTAGG collected: the key's UTF-8 bytes, its print
// with quotes (null when that is the bytes between two quotes) and the
// value's canonical text, all in the state's text blocks.
struct ObjMember {
  const char *key, *quoted, *val;
  uint32_t klen, qlen, vlen;
};

// The object JSON_OBJECTAGG builds: members[0, ordered) in key order, one
// per key; the members after them arrived since, in arrival order (they
// are ordered once, when the value is asked for, the last of a key
// winning); the text blocks the members point into; once asked for, the
// print.
struct ObjAggState {
  ZPStdVector<ObjMember> *members;
  size_t ordered;
  ZPStdVector<char *> *blocks;
  char *room;  // the free bytes of the last block
  size_t room_left, block_size;
  Blob *text;  // null when members were added since the last print
};

bool is_tree_state(const ZPVar *s) {
  return !var_is_null(s) && !(s->flags & VAR_OBJECT) && (s->flags & VAR_BYPTR) && s->val.ptr != nullptr &&
         s->buf == nullptr;
}

ObjAggState *tree_state(ZPVar *s) { return static_cast<ObjAggState *>(s->val.ptr); }

// The text of a state holding a JSON value (not NULL).
void state_text(const ZPVar *s, const char **p, size_t *n) {
  const Blob *b = var_blob(s);
  const char *t = b ? blob_bytes(b) : nullptr;
  *p = t ? t : "";
  *n = t ? b->len : 0;
}

// The size of JSON_ARRAYAGG's text block for a text of n bytes: the next
// power of two above n, at least 64.
size_t array_block_size(size_t n) {
  size_t c = 64;
  while (c <= n) c <<= 1;
  return c;
}

// Makes the state a JSON value holding a copy of [p, p + n) in a block of
// array_block_size(n) bytes. The old value is released first.
void state_take_text(ZPVar *s, const char *p, size_t n) {
  if (n > UINT32_MAX - 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  const size_t cap = array_block_size(n);
  char *blk = static_cast<char *>(mc_alloc(curr_mem(), cap));
  if (n) std::memcpy(blk, p, n);
  Blob *b = static_cast<Blob *>(mc_alloc0(curr_mem(), sizeof(Blob)));
  blob_set_kind(b, LOB_OWNED);
  b->len = static_cast<uint32_t>(n);
  b->ref.ptr = blk;
  json_agg_ini(s);
  var_set_blob(s, b);
}

// Appends one element text to the array text of the state (or starts it).
void array_append(ZPVar *s, const char *elem, size_t n) {
  if (var_is_null(s)) {
    ZPStdString t;
    t.reserve(n + 2);
    t.push_back('[');
    t.append(elem, n);
    t.push_back(']');
    state_take_text(s, t.data(), t.size());
    return;
  }
  Blob *b = var_blob(s);
  const size_t old = b->len;  // ends with ']'
  const size_t sep = old > 2 ? 2 : 0;  // none after the '[' of an empty array
  const size_t want = old - 1 + sep + n + 1;
  if (want > UINT32_MAX - 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (array_block_size(old) <= want) {
    const size_t cap = array_block_size(want);
    char *blk = static_cast<char *>(mc_alloc(curr_mem(), cap));
    std::memcpy(blk, b->ref.ptr, old);
    mc_free(b->ref.ptr);
    b->ref.ptr = blk;
  }
  char *t = b->ref.ptr + old - 1;
  if (sep) {
    *t++ = ',';
    *t++ = ' ';
  }
  std::memcpy(t, elem, n);
  t[n] = ']';
  b->len = static_cast<uint32_t>(want);
}

// The depth of a canonical JSON text by a bracket scan outside strings: 1
// for a scalar and an empty container, as JsonDom::depth counts.
size_t text_depth(const char *p, size_t n) {
  size_t depth = 0, deepest = 0;
  bool in_str = false;
  for (size_t i = 0; i < n; i++) {
    const char c = p[i];
    if (in_str) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_str = false;
      continue;
    }
    if (c == '"') {
      in_str = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return deepest > 0 ? deepest : 1;
}

// A partial image's text; false for a NULL partial.
bool partial_text(const void *partial, const char **p, size_t *n) {
  if (!partial) return false;
  const char *h = static_cast<const char *>(partial);
  uint32_t len;
  std::memcpy(&len, h, 4);
  if (len == 0 && !(static_cast<uint8_t>(h[4]) & kPartialEmpty)) return false;
  *p = h + kPartialHead;
  *n = len;
  return true;
}

ObjAggState *tree_state_start(ZPVar *s) {
  auto *st = static_cast<ObjAggState *>(mc_alloc0(curr_mem(), sizeof(ObjAggState)));
  try {
    st->members = new (mc_alloc(curr_mem(), sizeof(ZPStdVector<ObjMember>))) ZPStdVector<ObjMember>();
    st->blocks = new (mc_alloc(curr_mem(), sizeof(ZPStdVector<char *>))) ZPStdVector<char *>();
  } catch (...) {
    if (st->members) {
      st->members->~ZPStdVector<ObjMember>();
      mc_free(st->members);
    }
    mc_free(st);
    throw;
  }
  s->len = sizeof(ObjAggState);
  s->flags = VAR_NOTNULL | VAR_BYPTR;
  s->flags2 = 0;
  s->val.ptr = st;
  return st;
}

void tree_state_free(ObjAggState *st) {
  st->members->~ZPStdVector<ObjMember>();
  mc_free(st->members);
  for (char *b : *st->blocks) mc_free(b);
  st->blocks->~ZPStdVector<char *>();
  mc_free(st->blocks);
  blob_free(st->text);
  mc_free(st);
}

// A copy of [p, p + n) in the state's text blocks: blocks of 1 KB doubling
// to 256 KB, a text longer than that in a block of its own.
const char *tree_state_keep(ObjAggState *st, const char *p, size_t n) {
  if (n > UINT32_MAX - 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  if (n > st->room_left) {
    st->block_size = st->block_size ? std::min<size_t>(256 * 1024, 2 * st->block_size) : 1024;
    const size_t size = std::max(st->block_size, n);
    ZPStdVector<char *> &blocks = *st->blocks;
    if (blocks.size() == blocks.capacity()) blocks.reserve(std::max<size_t>(8, 2 * blocks.capacity()));
    char *blk = static_cast<char *>(mc_alloc(curr_mem(), size));
    st->blocks->push_back(blk);
    st->room = blk;
    st->room_left = size;
  }
  char *out = st->room;
  if (n) std::memcpy(out, p, n);
  st->room += n;
  st->room_left -= n;
  return out;
}

// Adds a member: key (UTF-8 bytes), its print with quotes or null when
// that is the key between quotes, and the value's canonical text; a later
// one of the same key wins.
void tree_state_push(ObjAggState *st, const char *key, size_t klen, const char *quoted, size_t qlen, const char *val,
                     size_t vlen) {
  if (klen > UINT32_MAX - 3 || qlen > UINT32_MAX - 1 || vlen > UINT32_MAX - 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  // Room for the member before its texts are kept, so that the push below
  // cannot fail (doubling: reserve alone would grow by one).
  ZPStdVector<ObjMember> &all = *st->members;
  if (all.size() == all.capacity()) all.reserve(std::max<size_t>(16, 2 * all.capacity()));
  ObjMember m;
  m.key = tree_state_keep(st, key, klen);
  m.klen = static_cast<uint32_t>(klen);
  m.quoted = quoted ? tree_state_keep(st, quoted, qlen) : nullptr;
  m.qlen = static_cast<uint32_t>(quoted ? qlen : klen + 2);
  m.val = tree_state_keep(st, val, vlen);
  m.vlen = static_cast<uint32_t>(vlen);
  all.push_back(m);
  if (st->text) {
    blob_free(st->text);
    st->text = nullptr;
  }
}

// Adds a member of a tree: key and value printed.
void tree_state_push_node(ObjAggState *st, const ZPStdString &key, const JsonDom *value) {
  ZPStdString q, v;
  if (double_quote(key.data(), key.size(), &q)) json_tree_failed();
  v = json_print(JsonWrapper(const_cast<JsonDom *>(value), true), true);
  const bool plain = q.size() == key.size() + 2 && std::memcmp(q.data() + 1, key.data(), key.size()) == 0;
  tree_state_push(st, key.data(), key.size(), plain ? nullptr : q.data(), q.size(), v.data(), v.size());
}

// Adds every member of obj to the state's object.
void tree_state_add(ObjAggState *st, const JsonObject *obj) {
  for (const JsonMember &m : *obj)
    if (m.value) tree_state_push_node(st, m.key, m.value.get());
}

// The key of a member as a sort item: its length, its first sixteen bytes
// as two big-endian words (zero beyond the key) and its arrival place, so
// that most comparisons need no key bytes.
struct KeyItem {
  uint64_t w0, w1;
  uint32_t len, at;
};

uint64_t key_word(const char *p, size_t n) {
  uint64_t w = 0;
  for (size_t i = 0; i < 8; i++) w = w << 8 | (i < n ? static_cast<unsigned char>(p[i]) : 0u);
  return w;
}

// Puts the members that arrived since the last print in key order: ordered
// in one sort (the later of equal keys after the earlier), the last of a
// key kept, then merged with the ordered ones, a new member replacing an
// ordered one of the same key.
void tree_state_flush(ObjAggState *st) {
  ZPStdVector<ObjMember> &all = *st->members;
  const size_t n0 = st->ordered, n = all.size();
  if (n == n0) return;
  ZPStdVector<KeyItem> items(n - n0);
  for (size_t i = n0; i < n; i++) {
    const ObjMember &m = all[i];
    items[i - n0] = KeyItem{key_word(m.key, m.klen), m.klen > 8 ? key_word(m.key + 8, m.klen - 8) : 0, m.klen,
                            static_cast<uint32_t>(i - n0)};
  }
  const ObjMember *fresh = all.data() + n0;
  std::sort(items.begin(), items.end(), [fresh](const KeyItem &a, const KeyItem &b) {
    if (a.len != b.len) return a.len < b.len;
    if (a.w0 != b.w0) return a.w0 < b.w0;
    if (a.w1 != b.w1) return a.w1 < b.w1;
    if (a.len > 16) {
      const int c = std::memcmp(fresh[a.at].key + 16, fresh[b.at].key + 16, a.len - 16);
      if (c != 0) return c < 0;
    }
    return a.at < b.at;
  });
  auto same_key = [](const ObjMember &a, const ObjMember &b) {
    return a.klen == b.klen && std::memcmp(a.key, b.key, a.klen) == 0;
  };
  ZPStdVector<ObjMember> out;
  out.reserve(n);
  size_t i = 0;
  for (size_t k = 0; k < items.size(); k++) {
    // The last of a run of equal keys.
    if (k + 1 < items.size() && same_key(fresh[items[k].at], fresh[items[k + 1].at])) continue;
    const ObjMember &m = fresh[items[k].at];
    while (i < n0 && json_key_less(all[i].key, all[i].klen, m.key, m.klen)) out.push_back(all[i++]);
    if (i < n0 && same_key(all[i], m)) i++;
    out.push_back(m);
  }
  while (i < n0) out.push_back(all[i++]);
  all.swap(out);
  st->ordered = all.size();
}

// The state's print: made when members were added since the last one.
const Blob *tree_state_text(ObjAggState *st) {
  if (st->text) return st->text;
  tree_state_flush(st);
  const ZPStdVector<ObjMember> &all = *st->members;
  size_t len = 2;
  for (const ObjMember &m : all) len += m.qlen + 2 + m.vlen;
  if (all.size() > 1) len += 2 * (all.size() - 1);
  if (len > UINT32_MAX - 1) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  Blob *b = blob_new_owned(curr_mem(), nullptr, static_cast<uint32_t>(len));
  char *t = b->ref.ptr;
  *t++ = '{';
  for (size_t i = 0; i < all.size(); i++) {
    const ObjMember &m = all[i];
    if (i) {
      *t++ = ',';
      *t++ = ' ';
    }
    if (m.quoted) {
      std::memcpy(t, m.quoted, m.qlen);
      t += m.qlen;
    } else {
      *t++ = '"';
      std::memcpy(t, m.key, m.klen);
      t += m.klen;
      *t++ = '"';
    }
    *t++ = ':';
    *t++ = ' ';
    std::memcpy(t, m.val, m.vlen);
    t += m.vlen;
  }
  *t = '}';
  st->text = b;
  return b;
}

}  // namespace json_aggr_impl

using namespace json_aggr_impl;

// ---- comparison ----------------------------------------------------------------------

// Contract: left and right are the descriptors of two non-NULL JSON values;
// their texts are parsed and ordered by JsonWrapper::compare without a
// collation. A text that is not JSON raises 1302.
int json_compare(const char *left, int, const char *right, int) {
  JsonWrapper a = tree_of_blob(reinterpret_cast<const Blob *>(left));
  JsonWrapper b = tree_of_blob(reinterpret_cast<const Blob *>(right));
  return a.compare(b, nullptr);
}

#define JSON_CMP_OP(name, test)                        \
  void name(SysFuncArgs *args, ZPVar *result) {        \
    int c = 0;                                         \
    if (cells_compare(args, result, &c)) set_bool(result, test); \
  }
JSON_CMP_OP(op_json_eq, c == 0)
JSON_CMP_OP(op_json_ne, c != 0)
JSON_CMP_OP(op_json_gt, c > 0)
JSON_CMP_OP(op_json_ge, c >= 0)
JSON_CMP_OP(op_json_lt, c < 0)
JSON_CMP_OP(op_json_le, c <= 0)
#undef JSON_CMP_OP

// ---- shared aggregate functions --------------------------------------------------------

// Contract: releases what the state holds (descriptor, owned buffer or
// JSON_OBJECTAGG's tree and print) and zeroes the 32 bytes.
void json_agg_ini(void *state) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (is_tree_state(s)) {
    tree_state_free(tree_state(s));
    s->val.ptr = nullptr;
  }
  var_free(s);
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
}

void json_agg_final(void *) {}

// Contract: the partial image of the state in a buffer owned by out.
void json_agg2var(void *state, ZPVar *out) {
  ZPVar *s = static_cast<ZPVar *>(state);
  const bool null_state = var_is_null(s);
  const char *p = "";
  size_t n = 0;
  if (is_tree_state(s)) {
    const Blob *b = tree_state_text(tree_state(s));
    if (b) {
      p = b->ref.ptr;
      n = b->len;
    }
  } else if (!null_state) {
    state_text(s, &p, &n);
  }
  char *tmp = static_cast<char *>(mc_alloc0(curr_mem(), kPartialHead + n));
  const uint32_t len = static_cast<uint32_t>(n);
  std::memcpy(tmp, &len, 4);
  if (!null_state && n == 0) tmp[4] = static_cast<char>(kPartialEmpty);
  if (n) std::memcpy(tmp + kPartialHead, p, n);
  var_set_bytes(out, tmp, static_cast<uint32_t>(kPartialHead + n));
  out->flags |= VAR_NOTNULL;
  mc_free(tmp);
}

// Contract: out refers to the state's JSON value without owning it (the
// owned-object flag cleared, out's own buffer kept); it stays valid until
// the state's next init or change.
void json_agg_result(void *state, ZPVar *out) {
  ZPVar *s = static_cast<ZPVar *>(state);
  var_clear(out);
  if (var_is_null(s)) return;
  const Blob *b = nullptr;
  if (is_tree_state(s)) {
    b = tree_state_text(tree_state(s));
    if (!b) return;
  } else {
    b = var_blob(s);
  }
  out->len = sizeof(Blob);
  out->flags = VAR_NOTNULL | VAR_BYPTR | VAR_OBJECT;
  out->flags2 = 0;
  out->val.ptr = const_cast<Blob *>(b);
}

// ---- JSON_ARRAYAGG --------------------------------------------------------------------

// Contract (every variant): an SQL NULL argument is the element null; the
// element text is appended to the state's array text without parsing.
void json_arrrayagg(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return array_append(s, "null", 4);
  ZPVar tmp{};
  try {
    const char *p;
    size_t n;
    json_cell_text(v, &p, &n, &tmp);
    // A 100-deep element would make an array no reader accepts.
    if (text_depth(p, n) >= JSON_MAX_DEPTH) json_depth_error_handler();
    array_append(s, p, n);
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
}

void json_arrrayagg_bool(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return array_append(s, "null", 4);
  if (var_data(v)[0] != 0)
    array_append(s, "true", 4);
  else
    array_append(s, "false", 5);
}

void json_arrrayagg_number(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return array_append(s, "null", 4);
  char txt[DEC_STR_SIZE];
  int n = numeric2str(reinterpret_cast<const Decimal *>(var_data(v)), static_cast<int>(v->len), txt);
  array_append(s, txt, static_cast<size_t>(n));
}

void json_arrrayagg_double(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return array_append(s, "null", 4);
  double d;
  std::memcpy(&d, var_data(v), 8);
  char txt[40];
  int n = std::snprintf(txt, sizeof txt, "%.16g", d);
  array_append(s, txt, static_cast<size_t>(n));
}

void json_arrrayagg_char(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return array_append(s, "null", 4);
  ZPStdString utf8 = json_text_to_utf8(var_data(v), v->len);
  ZPStdString q;
  if (double_quote(utf8.data(), utf8.size(), &q)) json_tree_failed();
  array_append(s, q.data(), q.size());
}

// Contract: a NULL partial changes nothing; a NULL state takes the
// partial's text; otherwise the partial's elements are appended.
void json_arrayagg_merge(void *state, void *partial) {
  ZPVar *s = static_cast<ZPVar *>(state);
  const char *p;
  size_t n;
  if (!partial_text(partial, &p, &n)) return;
  if (var_is_null(s)) return state_take_text(s, p, n);
  if (n <= 2) return;  // an empty array adds no element
  array_append(s, p + 1, n - 2);
}

// ---- JSON_OBJECTAGG -------------------------------------------------------------------

namespace json_aggr_impl {

// The one member of the canonical text {"key": value} taken without
// parsing: the key's bytes when it holds no escape, and the value's text.
// False when the text is of another shape and the parse must answer.
bool objectagg_from_text(ZPVar *s, ZPVar *v) {
  ZPVar tmp{};
  try {
    const char *p;
    size_t n;
    json_cell_text(v, &p, &n, &tmp);
    const char *e = p + n;
    if (n < 7 || p[0] != '{' || p[1] != '"' || e[-1] != '}') {
      var_free(&tmp);
      return false;
    }
    const char *k = p + 2, *q = k;
    while (q < e && *q != '"' && *q != '\\') q++;
    if (q + 3 >= e || *q != '"' || q[1] != ':' || q[2] != ' ') {
      var_free(&tmp);
      return false;
    }
    const char *vb = q + 3, *ve = e - 1;
    ObjAggState *st = var_is_null(s) ? tree_state_start(s) : tree_state(s);
    tree_state_push(st, k, static_cast<size_t>(q - k), nullptr, 0, vb, static_cast<size_t>(ve - vb));
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  return true;
}

}  // namespace json_aggr_impl

// Contract: the argument is the one-member object JSON_OBJECT(key, value)
// made; its member joins the state's object, a key already there taking the
// new value (the last row wins). The object is printed when asked for.
void json_objectagg(void *state, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(state);
  if (var_is_null(v)) return;
  if (objectagg_from_text(s, v)) return;
  JsonWrapper w = load_json_data(v);
  const JsonDom *d = w.to_dom();
  if (d == nullptr || d->json_type() != JSON_OBJECT) return;
  const auto *obj = static_cast<const JsonObject *>(d);
  ObjAggState *st = var_is_null(s) ? tree_state_start(s) : tree_state(s);
  if (obj->cardinality() == 0) return;
  const JsonMember &m = *obj->begin();
  if (m.value) tree_state_push_node(st, m.key, m.value.get());
}

void json_objectagg_merge(void *state, void *partial) {
  ZPVar *s = static_cast<ZPVar *>(state);
  const char *p;
  size_t n;
  if (!partial_text(partial, &p, &n) || n == 0) return;
  ZPStdUniquePtr<JsonDom> d = parse_text(p, n);
  if (d->json_type() != JSON_OBJECT) return;
  ObjAggState *st = var_is_null(s) ? tree_state_start(s) : tree_state(s);
  tree_state_add(st, static_cast<const JsonObject *>(d.get()));
}

// ---- MAX and MIN -------------------------------------------------------------------

namespace {

// Contract: a NULL argument records notice 964 and is skipped; a NULL state
// takes a private copy; otherwise the argument replaces the state only when
// it sorts strictly after (MAX, dir 1) or before (MIN, dir -1) it, so the
// first of equal values stays.
void json_minmax(ZPVar *s, ZPVar *v, int dir) {
  if (var_is_null(v)) {
    set_error(1, ERR_AGGR_NULL_SKIP);
    return;
  }
  const Blob *b = var_blob(v);
  if (!var_is_null(s)) {
    int c = json_compare(static_cast<const char *>(s->val.ptr), 0, reinterpret_cast<const char *>(b), 0);
    if (c * dir >= 0) return;
  }
  ZPVar tmp{};
  Blob *copy = nullptr;
  try {
    const char *p;
    size_t n;
    json_cell_text(v, &p, &n, &tmp);
    copy = blob_new_owned(curr_mem(), p, static_cast<uint32_t>(n));
  } catch (...) {
    var_free(&tmp);
    throw;
  }
  var_free(&tmp);
  json_agg_ini(s);
  var_set_blob(s, copy);
}

void json_minmax_merge(ZPVar *s, void *partial, int dir) {
  const char *p;
  size_t n;
  if (!partial_text(partial, &p, &n) || n == 0) return;
  if (!var_is_null(s)) {
    const char *t;
    size_t tn;
    state_text(s, &t, &tn);
    JsonWrapper a(parse_text(t, tn).release(), false);
    JsonWrapper b(parse_text(p, n).release(), false);
    if (a.compare(b, nullptr) * dir >= 0) return;
  }
  Blob *copy = blob_new_owned(curr_mem(), p, static_cast<uint32_t>(n));
  json_agg_ini(s);
  var_set_blob(s, copy);
}

}  // namespace

void json_max(void *state, ZPVar *v) { json_minmax(static_cast<ZPVar *>(state), v, 1); }
void json_min(void *state, ZPVar *v) { json_minmax(static_cast<ZPVar *>(state), v, -1); }
void json_maxagg_merge(void *state, void *partial) { json_minmax_merge(static_cast<ZPVar *>(state), partial, 1); }
void json_minagg_merge(void *state, void *partial) { json_minmax_merge(static_cast<ZPVar *>(state), partial, -1); }

#define JSON_AGG(sql, arg, acc, merge)                                                                          \
  Aggre {                                                                                                       \
    sql, arg, "JSON", json_agg_ini, acc, json_agg_final, json_agg2var, merge, json_agg_result,                  \
        static_cast<int32_t>(sizeof(ZPVar)), 0, 0, nullptr, 0, 0                                                \
  }
Aggre agg_json_arrrayagg = JSON_AGG("JSON_ARRAYAGG", "JSON", json_arrrayagg, json_arrayagg_merge);
Aggre agg_json_arrrayagg_bool = JSON_AGG("JSON_ARRAYAGG", "BOOLEAN", json_arrrayagg_bool, json_arrayagg_merge);
Aggre agg_json_arrrayagg_number = JSON_AGG("JSON_ARRAYAGG", "NUMERIC", json_arrrayagg_number, json_arrayagg_merge);
Aggre agg_json_arrrayagg_double = JSON_AGG("JSON_ARRAYAGG", "DOUBLE", json_arrrayagg_double, json_arrayagg_merge);
Aggre agg_json_arrrayagg_char = JSON_AGG("JSON_ARRAYAGG", "CHAR", json_arrrayagg_char, json_arrayagg_merge);
Aggre agg_json_objectagg = JSON_AGG("JSON_OBJECTAGG", "JSON", json_objectagg, json_objectagg_merge);
Aggre agg_json_max = JSON_AGG("MAX", "JSON", json_max, json_maxagg_merge);
Aggre agg_json_min = JSON_AGG("MIN", "JSON", json_min, json_minagg_merge);
#undef JSON_AGG
