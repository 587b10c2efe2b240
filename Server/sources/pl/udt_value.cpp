// Values of catalog object, VARRAY and nested-table types (pl/udt_value.h).
#include "pl/udt_value.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "charset/charset.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/sysvars.h"
#include "pl/pls_coll.h"
#include "pl/pls_obj.h"
#include "pl/udt_cmp_iface.h"
#include "sql/plcoll_calls.h"
#include "types/cast.h"
#include "types/numeric/decimal.h"
#include "types/registry.h"
#include "types/reply.h"
#include "types/string/char_type.h"
#include "types/ttype.h"
#include "types/type_table.h"
#include "types/udt_calls.h"
#include "types/udt_flat.h"
#include "types/zpvar.h"

namespace udt_value_impl {

bool is_udt_kind(int32_t k) { return k == TID_OBJECT || k == TID_VARRAY || k == TID_NTABLE; }

// The descriptor of a member type id (bit 0x8000 of a small id cleared).
TType *type_of_id(int32_t id) {
  if (id <= 0) return nullptr;
  return get_type(id);
}

// The id a member or element of type t is recorded with: a catalog type's
// own id, else the type id.
int32_t member_id_of(const TType *t) {
  if (t == nullptr) return 0;
  return is_udt_kind(t->type_id) && t->udt_id > 0 ? t->udt_id : t->type_id;
}

// The composite of kind 1001, 1004 or 1005 a cell holds, or null.
PlsObj *udt_obj_of(const ZPVar *v) {
  PlsObj *o = var_pls_obj(v);
  return o != nullptr && is_udt_kind(pls_kind(o)) ? o : nullptr;
}

// ---- walking the members of a PL value ----------------------------------------------------

int32_t pl_count(const PlsObj *o) {
  switch (pls_kind(o)) {
    case TID_OBJECT: return reinterpret_cast<const PlsObject *>(o)->count;
    case TID_VARRAY: return reinterpret_cast<const PlsVarray *>(o)->count;
    case TID_NTABLE: return reinterpret_cast<const PlsTab *>(o)->count;
    default: return 0;
  }
}

// Calls fn(cell) for each existing member in order.
template <class Fn>
void for_members(PlsObj *o, Fn &&fn) {
  switch (pls_kind(o)) {
    case TID_OBJECT: {
      auto *ob = reinterpret_cast<PlsObject *>(o);
      for (int i = 0; i < ob->count; i++) fn(ob->attrs[i]);
      break;
    }
    case TID_VARRAY: {
      auto *va = reinterpret_cast<PlsVarray *>(o);
      for (int32_t i = 1; i <= va->last; i++) {
        ZPVar *c = pls_varray_slot(va, i);
        if (!(c->flags2 & VAR2_DELETED)) fn(c);
      }
      break;
    }
    case TID_NTABLE: {
      auto *t = reinterpret_cast<PlsTab *>(o);
      for (int32_t i = 1; i <= t->last; i++) {
        ZPVar *c = pls_tab_slot(t, i);
        if (!(c->flags2 & VAR2_DELETED)) fn(c);
      }
      break;
    }
    default: break;
  }
}

int64_t member_len(const ZPVar *c);

int64_t flat_len_of(PlsObj *o, int *members = nullptr, int64_t *sum_out = nullptr) {
  const int32_t k = pls_kind(o);
  if (!is_udt_kind(k)) return 0;
  int64_t n = 0, sum = 0;
  for_members(o, [&](ZPVar *c) {
    n++;
    sum += member_len(c);
  });
  int32_t w;
  int64_t total;
  udt_flat_size(k == TID_OBJECT ? kUdtObjHead : kUdtCollHead, n, sum, &w, &total);
  if (members != nullptr) *members = static_cast<int>(n);
  if (sum_out != nullptr) *sum_out = sum;
  return total;
}

// Contract: NULL 0; a nested object or collection its flat length; another
// composite (a record, an index-by table, a large value) cannot be stored
// in a flat form (245); else the value's bytes.
int64_t member_len(const ZPVar *c) {
  if (var_is_null(c)) return 0;
  if (c->flags & VAR_OBJECT) {
    PlsObj *o = udt_obj_of(c);
    if (o == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    return flat_len_of(o);
  }
  return c->len;
}

void write_w(char *p, int w, uint32_t v) {
  switch (w) {
    case 1: p[0] = static_cast<char>(v); break;
    case 2:
      p[0] = static_cast<char>(v & 0xFF);
      p[1] = static_cast<char>(v >> 8);
      break;
    default: std::memcpy(p, &v, 4); break;
  }
}

void pack_into(PlsObj *o, char *dst, int64_t len) {
  const int32_t k = pls_kind(o);
  int n = 0;
  int64_t sum = 0;
  const int64_t total = flat_len_of(o, &n, &sum);
  if (len <= 0) len = total;
  if (len != total) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  const int head = k == TID_OBJECT ? kUdtObjHead : kUdtCollHead;
  int32_t w;
  int64_t t2;
  udt_flat_size(head, n, sum, &w, &t2);
  const int nib = k == TID_OBJECT ? 0 : k == TID_VARRAY ? 1 : 2;
  // An empty value has no length fields; its kind byte still names width 1.
  dst[0] = static_cast<char>(nib << 4 | (n > 0 ? w : 1));
  if (k == TID_OBJECT) {
    const int16_t c16 = static_cast<int16_t>(n);
    std::memcpy(dst + 1, &c16, 2);
  } else {
    const int32_t et = k == TID_VARRAY ? reinterpret_cast<PlsVarray *>(o)->elem_type : reinterpret_cast<PlsTab *>(o)->elem_type;
    const int32_t c32 = n;
    std::memcpy(dst + 1, &et, 4);
    std::memcpy(dst + 5, &c32, 4);
  }
  if (n == 0) return;
  write_w(dst + head, w, static_cast<uint32_t>(total));
  char *data = dst + head + w * n;
  int64_t s = 0;
  int i = 0;
  for_members(o, [&](ZPVar *c) {
    if (i > 0) write_w(dst + head + w * i, w, static_cast<uint32_t>(s));
    const int64_t ml = member_len(c);
    if (ml > 0) {
      if (c->flags & VAR_OBJECT)
        pack_into(udt_obj_of(c), data + s, ml);
      else
        std::memcpy(data + s, var_data(c), static_cast<size_t>(ml));
    }
    s += ml;
    i++;
  });
}

// ---- rebuilding ---------------------------------------------------------------------------

MemCtx *ctx_of(bool global) { return global ? proc_gmem : curr_mem(); }

// Bytes into a cell of ctx: up to 8 inline, else a buffer of the cell's own.
void set_cell_bytes(MemCtx *ctx, ZPVar *c, const uint8_t *p, uint32_t n, bool global) {
  c->flags2 = static_cast<uint8_t>(c->flags2 | (global ? 0x01 : 0));
  if (n == 0) {
    c->flags = 0;
    c->len = 0;
    c->val.i8 = 0;
    return;
  }
  c->len = n;
  if (n <= 8) {
    c->val.i8 = 0;
    std::memcpy(c->val.bytes, p, n);
    c->flags = VAR_NOTNULL;
    return;
  }
  if (c->buf == nullptr || c->cap < n + 1) {
    c->buf = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(n) + 1));
    c->cap = n + 1;
  }
  std::memcpy(c->buf, p, n);
  c->buf[n] = 0;
  c->val.ptr = c->buf;
  c->flags = VAR_NOTNULL | VAR_BYPTR;
}

PlsObj *unpack_form(bool global, const UdtFlat &f, int type_id);

void fill_member(bool global, ZPVar *c, const uint8_t *d, uint32_t n, int32_t member_type) {
  if (n > 0 && member_type > 78 && !tid_is_array(member_type) && member_type != TID_REFCUR) {
    UdtFlat sub;
    udt_flat_open_checked(d, n, sub);
    PlsObj *o = unpack_form(global, sub, member_type);
    pls_set_cell(c, o, global);
    return;
  }
  set_cell_bytes(ctx_of(global), c, d, n, global);
}

// Contract: see udt_unpack; the member types come from the catalog type
// (objects) or the form's element type (collections).
PlsObj *unpack_form(bool global, const UdtFlat &f, int type_id) {
  TType *t = type_id > 0 ? get_udt(type_id, 0) : nullptr;
  switch (f.kind) {
    case TID_OBJECT: {
      if (t == nullptr || t->type_id != TID_OBJECT) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      auto *ot = static_cast<TObject *>(t);
      if (f.count != ot->member_count) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      PlsObject *o = make_pls_object(f.count, global);
      try {
        for (int i = 0; i < f.count; i++) {
          o->attr_types[i] = member_id_of(ot->members[i].type);
          const uint8_t *d;
          uint32_t n;
          udt_flat_member(f, i, &d, &n);
          fill_member(global, o->attrs[i], d, n, o->attr_types[i]);
        }
      } catch (...) {
        free_obj(reinterpret_cast<PlsObj *>(o));
        throw;
      }
      return reinterpret_cast<PlsObj *>(o);
    }
    case TID_VARRAY: {
      const int32_t max = t != nullptr && t->type_id == TID_VARRAY ? static_cast<TVarrayType *>(t)->max_count : f.count;
      if (f.count > max) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      PlsVarray *v = make_pls_varray(max, global, f.elem_type);
      try {
        v->count = v->last = f.count;
        for (int i = 0; i < f.count; i++) {
          const uint8_t *d;
          uint32_t n;
          udt_flat_member(f, i, &d, &n);
          fill_member(global, pls_varray_slot(v, i + 1), d, n, f.elem_type);
        }
      } catch (...) {
        free_obj(reinterpret_cast<PlsObj *>(v));
        throw;
      }
      return reinterpret_cast<PlsObj *>(v);
    }
    case TID_NTABLE: {
      PlsTab *tb = make_pls_tab(-1, global, f.elem_type);
      try {
        // Grown as EXTEND grows it, so any count the form holds fits.
        if (f.count > 0) tab_append(tb, f.count, global);
        for (int i = 0; i < f.count; i++) {
          const uint8_t *d;
          uint32_t n;
          udt_flat_member(f, i, &d, &n);
          fill_member(global, pls_tab_slot(tb, i + 1), d, n, f.elem_type);
        }
      } catch (...) {
        free_obj(reinterpret_cast<PlsObj *>(tb));
        throw;
      }
      return reinterpret_cast<PlsObj *>(tb);
    }
    default: zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
}

// ---- comparison -----------------------------------------------------------------------------

// A member of a value: its bytes (flat member or scalar cell) or a nested
// PL value, with the length it has in the flat form (0: NULL).
// Trivially constructible: a list's sixteen inline entries cost nothing
// until filled (each entry is built value-initialised, Member{}).
struct Member {
  const char *data;
  uint32_t len;
  PlsObj *obj;
};

// A list of members kept on the stack up to 16, on the heap beyond.
class Members {
 public:
  void push_back(const Member &m) {
    if (n_ < kInline) {
      inline_[n_++] = m;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(m);
    n_++;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Member &operator[](size_t i) const { return n_ <= kInline ? inline_[i] : heap_[i]; }
  const Member *begin() const { return n_ <= kInline ? inline_ : heap_.data(); }
  const Member *end() const { return begin() + n_; }

 private:
  static constexpr size_t kInline = 16;
  Member inline_[kInline];
  std::vector<Member> heap_;
  size_t n_ = 0;
};

// The members of a cell holding a PL value or a flat form, and its kind;
// false for NULL or a value of no user-defined kind.
bool members_of(const ZPVar *v, int32_t &kind, int32_t &elem_type, Members &out) {
  if (var_is_null(v)) return false;
  if (v->flags & VAR_OBJECT) {
    PlsObj *o = udt_obj_of(v);
    if (o == nullptr) return false;
    kind = pls_kind(o);
    elem_type = kind == TID_VARRAY ? reinterpret_cast<PlsVarray *>(o)->elem_type
                : kind == TID_NTABLE ? reinterpret_cast<PlsTab *>(o)->elem_type
                                     : 0;
    for_members(o, [&](ZPVar *c) {
      Member m{};
      m.len = static_cast<uint32_t>(member_len(c));
      if (m.len > 0) {
        if (c->flags & VAR_OBJECT)
          m.obj = udt_obj_of(c);
        else
          m.data = var_data(c);
      }
      out.push_back(m);
    });
    return true;
  }
  UdtFlat f;
  udt_flat_open_checked(var_data(v), v->len, f);
  kind = f.kind;
  elem_type = f.elem_type;
  for (int i = 0; i < f.count; i++) {
    const uint8_t *d;
    uint32_t n;
    udt_flat_member(f, i, &d, &n);
    Member m{};
    m.data = reinterpret_cast<const char *>(d);
    m.len = n;
    out.push_back(m);
  }
  return true;
}

// A cell viewing a member (a nested PL value by pointer, bytes by pointer).
ZPVar member_cell(const Member &m) {
  ZPVar c{};
  if (m.len == 0) return c;
  c.len = m.len;
  if (m.obj != nullptr) {
    c.len = 8;
    c.flags = VAR_COMPOSITE;
    c.val.ptr = m.obj;
  } else {
    c.flags = VAR_NOTNULL | VAR_BYPTR;
    c.val.ptr = const_cast<char *>(m.data);
  }
  return c;
}

// The type of member i of a value of type t (null when not known).
TType *member_type(TType *t, int i, int32_t elem_type, const PlsObj *obj) {
  if (t != nullptr) {
    if (t->type_id == TID_OBJECT) {
      auto *o = static_cast<TObject *>(t);
      return i < o->member_count ? o->members[i].type : nullptr;
    }
    if (t->type_id == TID_VARRAY) return static_cast<TVarrayType *>(t)->elem_type;
    if (t->type_id == TID_NTABLE) return static_cast<TTableType *>(t)->elem_type;
  }
  if (pls_kind(obj) == TID_OBJECT) {
    const auto *o = reinterpret_cast<const PlsObject *>(obj);
    return i < o->count ? type_of_id(o->attr_types[i]) : nullptr;
  }
  return type_of_id(elem_type);
}

// Contract: see udt_compare. Either side without members, or with every
// member NULL, is unknown; different kinds, counts or flat lengths are
// unequal; then member by member: different lengths unequal (a NULL
// against a value included), two NULLs unknown, nested values
// recursively, scalars by their type's compare (bytes when the type is
// unknown). The first non-zero result is the answer.
int compare_cells(const ZPVar *a, const ZPVar *b, TType *type) {
  int32_t ka = 0, kb = 0, ea = 0, eb = 0;
  Members ma, mb;
  if (!members_of(a, ka, ea, ma) || !members_of(b, kb, eb, mb)) return -2;
  if (ka != kb) return 1;
  if (ma.empty() || mb.empty()) return -2;
  int64_t sa = 0, sb = 0;
  for (const Member &m : ma) sa += m.len;
  for (const Member &m : mb) sb += m.len;
  if (sa == 0 || sb == 0) return -2;
  if (ma.size() != mb.size() || sa != sb) return 1;
  // Without the type, the member types come from the side in PL form.
  const PlsObj *pa = (a->flags & VAR_OBJECT) ? udt_obj_of(a) : (b->flags & VAR_OBJECT) ? udt_obj_of(b) : nullptr;
  for (size_t i = 0; i < ma.size(); i++) {
    if (ma[i].len != mb[i].len) return 1;
    if (ma[i].len == 0) return -2;
    TType *mt = member_type(type, static_cast<int>(i), ea, pa);
    int r;
    if ((mt != nullptr && is_udt_kind(mt->type_id)) || ma[i].obj != nullptr || mb[i].obj != nullptr) {
      ZPVar ca = member_cell(ma[i]), cb = member_cell(mb[i]);
      r = compare_cells(&ca, &cb, mt != nullptr && is_udt_kind(mt->type_id) ? mt : nullptr);
    } else if (mt != nullptr && mt->compare != nullptr) {
      r = mt->compare(ma[i].data, static_cast<int>(ma[i].len), mb[i].data, static_cast<int>(mb[i].len));
    } else {
      r = std::memcmp(ma[i].data, mb[i].data, ma[i].len);
    }
    if (r != 0) return r;
  }
  return 0;
}

// ---- text form ------------------------------------------------------------------------------

// The decimal text of an integer member of the type's width, as the
// integer types' own text output writes it; false for any other member.
bool append_int_text(int32_t type_id, const char *d, uint32_t len, std::string &out) {
  int64_t x;
  if (type_id == TID_I4 && len == 4) {
    int32_t v;
    std::memcpy(&v, d, 4);
    x = v;
  } else if (type_id == TID_I8 && len == 8) {
    std::memcpy(&x, d, 8);
  } else if (type_id == TID_I2 && len == 2) {
    int16_t v;
    std::memcpy(&v, d, 2);
    x = v;
  } else {
    return false;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
  return true;
}

void text_of(const ZPVar *v, TType *type, std::string &out) {
  int32_t kind = 0, et = 0;
  Members ms;
  if (!members_of(v, kind, et, ms)) return;
  const PlsObj *po = (v->flags & VAR_OBJECT) ? udt_obj_of(v) : nullptr;
  out.push_back('[');
  for (size_t i = 0; i < ms.size(); i++) {
    if (i > 0) out.push_back(',');
    if (ms[i].len == 0) continue;
    TType *mt = member_type(type, static_cast<int>(i), et, po);
    ZPVar c = member_cell(ms[i]);
    if (ms[i].obj != nullptr || (mt != nullptr && is_udt_kind(mt->type_id))) {
      text_of(&c, mt != nullptr && is_udt_kind(mt->type_id) ? mt : nullptr, out);
      continue;
    }
    if (mt == nullptr) {
      out.append(ms[i].data, ms[i].len);
      continue;
    }
    if (append_int_text(mt->type_id, ms[i].data, ms[i].len, out)) continue;
    ZPVar text{};
    if (mt->type_id == TID_CHAR || !convert_data(&c, mt->type_id, &text, TID_CHAR, -1)) {
      out.append(ms[i].data, ms[i].len);
    } else {
      if (!var_is_null(&text)) out.append(var_data(&text), strnlen(var_data(&text), text.len));
    }
    var_free(&text);
  }
  out.push_back(']');
}

// ---- fitting --------------------------------------------------------------------------------

void fit_members(PlsObj *o, TType *type);

void fit_cell(ZPVar *c, TType *t, int32_t word) {
  if (t == nullptr || var_is_null(c)) return;
  if (is_udt_kind(t->type_id)) {
    if (PlsObj *o = udt_obj_of(c)) fit_members(o, t);
    return;
  }
  check_udt_member(c, t->type_id, word);
}

void fit_members(PlsObj *o, TType *type) {
  switch (pls_kind(o)) {
    case TID_OBJECT: {
      if (type == nullptr || type->type_id != TID_OBJECT) return;
      auto *ob = reinterpret_cast<PlsObject *>(o);
      auto *ot = static_cast<TObject *>(type);
      for (int i = 0; i < ob->count && i < ot->member_count; i++)
        fit_cell(ob->attrs[i], ot->members[i].type, ot->members[i].modifier);
      break;
    }
    case TID_VARRAY:
    case TID_NTABLE: {
      TType *et = nullptr;
      int32_t word = -1;
      if (type != nullptr && type->type_id == TID_VARRAY) {
        et = static_cast<TVarrayType *>(type)->elem_type;
        word = static_cast<TVarrayType *>(type)->elem_modifier;
      } else if (type != nullptr && type->type_id == TID_NTABLE) {
        et = static_cast<TTableType *>(type)->elem_type;
        word = static_cast<TTableType *>(type)->elem_modifier;
      }
      for_members(o, [&](ZPVar *c) { fit_cell(c, et, word); });
      break;
    }
    default: break;
  }
}

// ---- the operators --------------------------------------------------------------------------

void cmp_result(SysFuncArgs *args, ZPVar *result, bool eq) {
  var_clear(result);
  ZPVar *a = &args->args[0], *b = &args->args[1];
  if (var_is_null(a) || var_is_null(b)) {
    var_set_null(result);
    return;
  }
  // Two flat forms carry no member types: the type gives them. A value in
  // PL form carries its own.
  TType *t = nullptr;
  if (!(a->flags & VAR_OBJECT) && !(b->flags & VAR_OBJECT) && args->types != nullptr) {
    t = type_of_id(args->types[0]);
    if (t != nullptr && !is_udt_kind(t->type_id)) t = nullptr;
  }
  const int r = compare_cells(a, b, t);
  if (r == -2) {
    var_set_null(result);
    return;
  }
  result->len = 1;
  result->flags = VAR_NOTNULL;
  result->val.i8 = 0;
  result->val.bytes[0] = static_cast<char>((r == 0) == eq ? 1 : 0);
}

void udt_e_cmp(SysFuncArgs *args, ZPVar *result) { cmp_result(args, result, true); }
void udt_ne_cmp(SysFuncArgs *args, ZPVar *result) { cmp_result(args, result, false); }

Operator op_udt_e_cmp = {"=", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN", nullptr, nullptr, nullptr,
                         nullptr, nullptr, udt_e_cmp, 0, 0};
Operator op_udt_ne_cmp = {"<>", "UDT_TYPE_NAME", "UDT_TYPE_NAME", "BOOLEAN", nullptr, nullptr, nullptr,
                          nullptr, nullptr, udt_ne_cmp, 0, 0};

// Contract: two types of the same catalog id: "=" and "<>"; anything else
// has no operator.
Operator *udt_operator(const char *symbol, TType *l, TType *r) {
  if (l == nullptr || r == nullptr || symbol == nullptr) return nullptr;
  if (l->type_id != r->type_id || l->udt_id != r->udt_id || l->db_id != r->db_id) return nullptr;
  Operator *op = nullptr;
  if (std::strcmp(symbol, "=") == 0) op = &op_udt_e_cmp;
  if (std::strcmp(symbol, "<>") == 0 || std::strcmp(symbol, "!=") == 0) op = &op_udt_ne_cmp;
  if (op == nullptr) return nullptr;
  if (op_udt_e_cmp.ret_type == nullptr) {
    TType *b = get_type(TID_BOOL);
    op_udt_e_cmp.ret_type = op_udt_ne_cmp.ret_type = b;
    op_udt_e_cmp.commutator = &op_udt_e_cmp;
    op_udt_e_cmp.negator = &op_udt_ne_cmp;
    op_udt_ne_cmp.commutator = &op_udt_ne_cmp;
    op_udt_ne_cmp.negator = &op_udt_e_cmp;
  }
  // The operand types are the caller's; the record is shared, so they are
  // read from the call's arguments, not from here.
  return op;
}

void output(ZPVar *v, SessionState *dbc) {
  if (dbc == nullptr) return;
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  std::string s;
  text_of(v, nullptr, s);
  reply_text(dbc, s.c_str());
}

void output_typed(ZPVar *v, TType *type, SessionState *dbc) {
  if (dbc == nullptr) return;
  if (var_is_null(v)) {
    send_len(dbc, 0);
    return;
  }
  std::string s;
  text_of(v, type != nullptr && is_udt_kind(type->type_id) ? type : nullptr, s);
  reply_text(dbc, s.c_str());
}

int flat_len_call(PlsObj *o) { return static_cast<int>(flat_len_of(o)); }
void pack_call(PlsObj *o, char *dst, int len) { pack_into(o, dst, len); }

}  // namespace udt_value_impl

// ---- the public calls -------------------------------------------------------------------------

int udt_flat_len(PlsObj *obj) { return obj != nullptr ? static_cast<int>(udt_value_impl::flat_len_of(obj)) : 0; }

void udt_pack(PlsObj *obj, char *dst, int len) {
  if (obj == nullptr || !udt_value_impl::is_udt_kind(pls_kind(obj))) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  udt_value_impl::pack_into(obj, dst, len);
}

PlsObj *udt_unpack(bool global, const void *flat, uint32_t len, int type_id) {
  UdtFlat f;
  udt_flat_open_checked(flat, len, f);
  return udt_value_impl::unpack_form(global, f, type_id);
}

int udt_compare(const ZPVar *a, const ZPVar *b, TType *type) { return udt_value_impl::compare_cells(a, b, type); }

// The comparisons the PL equality instructions use.
int udt_cmp(PlsObj *a, PlsObj *b) {
  if (a == nullptr || b == nullptr) return -2;
  ZPVar ca{}, cb{};
  pls_set_cell(&ca, a, false);
  pls_set_cell(&cb, b, false);
  ca.flags2 = cb.flags2 = 0;
  return udt_value_impl::compare_cells(&ca, &cb, nullptr);
}

int udt_cmp(PlsObj *a, void *data, unsigned length) {
  if (a == nullptr || data == nullptr) return -2;
  ZPVar ca{}, cb{};
  pls_set_cell(&ca, a, false);
  ca.flags2 = 0;
  cb.len = length;
  cb.flags = VAR_NOTNULL | VAR_BYPTR;
  cb.val.ptr = data;
  return udt_value_impl::compare_cells(&ca, &cb, nullptr);
}

int udt_cmp(void *a, void *b, unsigned length) {
  if (a == nullptr || b == nullptr) return -2;
  ZPVar ca{}, cb{};
  ca.len = cb.len = length;
  ca.flags = cb.flags = VAR_NOTNULL | VAR_BYPTR;
  ca.val.ptr = a;
  cb.val.ptr = b;
  return udt_value_impl::compare_cells(&ca, &cb, nullptr);
}

void udt2str(const ZPVar *v, TType *type, std::string &out) { udt_value_impl::text_of(v, type, out); }

// Contract: arguments are copied (composites deep); a VARRAY takes at most
// its maximum (810); any other kind gives null.
PlsObj *udt_construct(TType *type, ZPVar *args, int argc) {
  if (type == nullptr) return nullptr;
  MemCtx *ctx = curr_mem();
  switch (type->type_id) {
    case TID_OBJECT: {
      auto *ot = static_cast<TObject *>(type);
      PlsObject *o = make_pls_object(ot->member_count, false);
      for (int i = 0; i < ot->member_count; i++) {
        o->attr_types[i] = udt_value_impl::member_id_of(ot->members[i].type);
        if (i < argc) pls_copy_cell(ctx, o->attrs[i], &args[i], false);
      }
      return reinterpret_cast<PlsObj *>(o);
    }
    case TID_VARRAY: {
      auto *vt = static_cast<TVarrayType *>(type);
      if (argc > vt->max_count) zp_raise(ZP_ERROR, PLS_ERR_VARRAY_FULL);
      PlsVarray *v = make_pls_varray(vt->max_count, false, udt_value_impl::member_id_of(vt->elem_type));
      for (int i = 0; i < argc; i++) pls_copy_cell(ctx, pls_varray_slot(v, i + 1), &args[i], false);
      v->count = v->last = argc;
      return reinterpret_cast<PlsObj *>(v);
    }
    case TID_NTABLE: {
      auto *tt = static_cast<TTableType *>(type);
      PlsTab *t = make_pls_tab(-1, false, udt_value_impl::member_id_of(tt->elem_type));
      if (argc > 0) tab_append(t, argc, false);
      for (int i = 0; i < argc; i++) pls_copy_cell(ctx, pls_tab_slot(t, i + 1), &args[i], false);
      return reinterpret_cast<PlsObj *>(t);
    }
    default: return nullptr;
  }
}

namespace {
void view_of(ZPVar *out, const udt_value_impl::Member &m) {
  var_clear(out);
  if (m.len == 0) {
    var_set_null(out);
    return;
  }
  if (m.obj != nullptr) {
    out->len = 8;
    out->flags = VAR_COMPOSITE;
    out->flags2 = 0;
    out->val.ptr = m.obj;
    return;
  }
  out->len = m.len;
  if (m.len <= 8) {
    out->val.i8 = 0;
    std::memcpy(out->val.bytes, m.data, m.len);
    out->flags = VAR_NOTNULL;
  } else {
    out->val.ptr = const_cast<char *>(m.data);
    out->flags = VAR_NOTNULL | VAR_BYPTR;
  }
}
}  // namespace

void udt_attr(const ZPVar *v, int n, ZPVar *out) {
  if (!var_is_null(v) && !(v->flags & VAR_OBJECT)) {
    // A flat form: the one member, read in place.
    UdtFlat f;
    udt_flat_open_checked(var_data(v), v->len, f);
    udt_value_impl::Member m{};
    if (f.kind == TID_OBJECT && n >= 0 && n < f.count) {
      const uint8_t *d;
      udt_flat_member(f, n, &d, &m.len);
      m.data = reinterpret_cast<const char *>(d);
    }
    view_of(out, m);
    return;
  }
  // A PL record (a function's result read in SQL): field n.
  if (!var_is_null(v) && (v->flags & VAR_OBJECT)) {
    PlsObj *o = var_pls_obj(v);
    if (o != nullptr && pls_kind(o) == TID_RECORD) {
      auto *r = reinterpret_cast<PlsRec *>(o);
      const ZPVar *c = n >= 0 && n < r->count ? &pls_rec_fields(r)[n] : nullptr;
      var_clear(out);
      if (c == nullptr || var_is_null(c)) {
        var_set_null(out);
        return;
      }
      // A view of the field (a composite or large value by its pointer,
      // never owned by the view).
      out->len = c->len;
      out->flags = c->flags;
      out->flags2 = 0;
      out->val = c->val;
      return;
    }
  }
  int32_t kind = 0, et = 0;
  udt_value_impl::Members ms;
  if (!udt_value_impl::members_of(v, kind, et, ms) || kind != TID_OBJECT || n < 0 ||
      n >= static_cast<int>(ms.size())) {
    var_clear(out);
    var_set_null(out);
    return;
  }
  view_of(out, ms[static_cast<size_t>(n)]);
}

void udt_elem(const ZPVar *v, int index, ZPVar *out) {
  // A PL collection: the element at its own position (deleted ones keep
  // theirs and are refused as PL refuses them: 806); an element of any
  // kind, a record included, is lent as it stands.
  if (!var_is_null(v) && (v->flags & VAR_OBJECT)) {
    PlsObj *o = var_pls_obj(v);
    const int32_t k = o != nullptr ? pls_kind(o) : 0;
    if (k == TID_NTABLE || k == TID_VARRAY) {
      var_clear(out);
      var_set_null(out);
      if (k == TID_NTABLE)
        get_pls_tab_member(reinterpret_cast<PlsTab *>(o), index, out);
      else
        get_pls_varray_member(reinterpret_cast<PlsVarray *>(o), index, out);
      return;
    }
  }
  int32_t kind = 0, et = 0;
  udt_value_impl::Members ms;
  if (!udt_value_impl::members_of(v, kind, et, ms) || kind == TID_OBJECT) {
    var_clear(out);
    var_set_null(out);
    return;
  }
  if (index < 1 || index > static_cast<int>(ms.size())) zp_raise(ZP_ERROR, ERR_SUBSCRIPT_RANGE, index);
  view_of(out, ms[static_cast<size_t>(index - 1)]);
}

void check_udt_value(PlsObj *obj, TType *type) { udt_value_impl::fit_members(obj, type); }

// Contract: CHAR: trailing blanks and zero bytes go; longer than word
// characters is cut with 963 (a notice when str_trunc_warning is on).
// NUMERIC: rescaled to the word's scale and checked against its precision
// (73); a NULL stays NULL. Other types as they are.
void check_udt_member(ZPVar *v, int32_t type_id, int32_t word) {
  if (var_is_null(v)) return;
  if (type_id == TID_CHAR) {
    const char *b = var_data(v);
    int len = static_cast<int>(v->len);
    while (len > 0 && (b[len - 1] == ' ' || b[len - 1] == '\0')) len--;
    if (word > 0 && len > word) {
      const CharSet *cs = str_db_cset();
      const int bytes = static_cast<int>(cs->charset_ops->charpos(cs, b, b + len, static_cast<size_t>(word)));
      if (bytes < len) {
        if (!str_trunc_warning) zp_raise(ZP_ERROR, ERR_STR_TOO_LONG);
        zp_notice(ERR_STR_TOO_LONG);
        len = bytes;
      }
    }
    if (len == static_cast<int>(v->len)) return;
    std::string s(b, static_cast<size_t>(len));
    var_set_bytes(v, s.data(), static_cast<uint32_t>(len));
    if (len == 0) v->flags |= VAR_NOTNULL;
    return;
  }
  if (type_id == TID_NUM && word != -1) {
    const auto *d = reinterpret_cast<const Decimal *>(var_data(v));
    int len = static_cast<int>(v->len);
    if ((word & 0xFF) != dec_scale(d)) {
      Decimal out{};
      if (numeric_adj_scale(d, len, word, &out) != DEC_OK) zp_raise(ZP_ERROR, ERR_DATA_LEN);
      len = dec_fix_len(&out);
      var_set_bytes(v, &out, static_cast<uint32_t>(len));
      d = reinterpret_cast<const Decimal *>(var_data(v));
    }
    if (check_numeric(d, len, word) == DEC_OUT_OF_RANGE) zp_raise(ZP_ERROR, ERR_DATA_LEN);
  }
}

void check_udt_cell(ZPVar *v, TType *type) {
  if (var_is_null(v) || type == nullptr) return;
  if (!(v->flags & VAR_OBJECT)) {
    PlsObj *o = udt_unpack(false, var_data(v), v->len, type->udt_id);
    var_clear(v);
    pls_set_cell(v, o, false);
  }
  PlsObj *o = udt_value_impl::udt_obj_of(v);
  if (o == nullptr) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  const int32_t k = pls_kind(o);
  if (k != type->type_id) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  check_udt_value(o, type);
}

namespace {
PlsObj *unpack_call(bool global, const void *flat, uint32_t len, int type_id) {
  return udt_unpack(global, flat, len, type_id);
}
}  // namespace

void install_udt_value_calls() {
  udt_value_calls.flat_len = udt_value_impl::flat_len_call;
  udt_value_calls.pack = udt_value_impl::pack_call;
  udt_value_calls.output = udt_value_impl::output;
  udt_value_calls.output_typed = udt_value_impl::output_typed;
  udt_value_calls.op = udt_value_impl::udt_operator;
  udt_value_calls.unpack = unpack_call;
  udt_value_calls.construct = udt_construct;
  udt_value_calls.attr = udt_attr;
  udt_value_calls.elem = udt_elem;
  udt_value_calls.check_cell = check_udt_cell;
  udt_value_calls.compare = udt_compare;
}
[[maybe_unused]] const bool udt_value_calls_installed = (install_udt_value_calls(), true);
