// The type table: built once at boot from the builders of the type modules,
// read without locks afterwards.
#include "types/type_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "charset/charset.h"
#include "types/array_iface.h"
#include "types/numeric/decimal.h"
#include "types/type_errors.h"

TType *sys_dtypes[SYS_DTYPE_SLOTS];
TType *sys_arr_dtypes[SYS_DTYPE_SLOTS];

#define ZP_DEF_GLOBAL(fn, glob) TType *glob;
ZP_TYPE_BUILDERS(ZP_DEF_GLOBAL)
#undef ZP_DEF_GLOBAL
TType *SysTypeRefCur;
TType *SysTypeStream;
TType *SysTypeSibling;

namespace {

inline char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool ascii_ieq(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (up(*a) != up(*b)) return false;
  return *a == *b;
}

MemCtx *cata_ctx() { return &cata_mem.head; }

Node *no_clone_tree(MemCtx *, Node *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

TType *new_scalar_desc(MemCtx *ctx) { return static_cast<TType *>(mc_alloc0(ctx, sizeof(TType))); }

// "TIMESTAMP" and "TIMESTAMP ... WITH ..." spellings of DATETIME and
// DATETIME WITH TIME ZONE; only names beginning with a capital T.
TType *timestamp_alias(const char *name, bool arr) {
  if (name[0] != 'T') return nullptr;
  static const char ts[] = "TIMESTAMP";
  size_t i = 0;
  for (; ts[i]; ++i) {
    if (up(name[i]) != ts[i]) break;
  }
  if (!ts[i] && !name[9]) return arr ? sys_arr_dtypes[TID_DT] : sys_dtypes[TID_DT];
  // Sorting after "TIMESTAMP": equal prefix and longer, or a larger byte.
  int c = 0;
  for (size_t k = 0;; ++k) {
    char x = up(name[k]), y = ts[k];
    if (x != y || !y) {
      c = (static_cast<unsigned char>(x) > static_cast<unsigned char>(y)) ? 1 : (x == y ? 0 : -1);
      break;
    }
  }
  if (c > 0 && std::strlen(name) >= 14 && up(name[10]) == 'W' && up(name[11]) == 'I' &&
      up(name[12]) == 'T' && up(name[13]) == 'H')
    return arr ? sys_arr_dtypes[TID_DTZ] : sys_dtypes[TID_DTZ];
  return nullptr;
}

TType *anon_record(MemCtx *ctx);

}  // namespace

TType *make_scalar_desc(const TypeSlots &s) {
  MemCtx *ctx = &cata_mem.head;
  TType *t = new_scalar_desc(ctx);
  t->name = mc_strdup(ctx, s.name);
  t->type_id = s.type_id;
  t->fixed_size = s.size;
  t->compare = s.compare;
  t->output = s.output;
  t->in = s.in;
  t->out = s.out;
  t->import = s.import;
  t->modify = s.modify;
  t->restore = s.restore;
  return t;
}

TType *make_array_desc(const TypeSlots &s, bool elem_text) {
  MemCtx *ctx = &cata_mem.head;
  TArrType *t = static_cast<TArrType *>(mc_alloc0(ctx, sizeof(TArrType)));
  char name[64];
  std::snprintf(name, sizeof name, "%s[]", s.name);
  t->name = mc_strdup(ctx, name);
  t->base_type_id = TID_ARRAY;
  t->type_id = TID_ARR_BASE + s.type_id;
  t->fixed_size = 16;
  t->is_large = 1;
  t->delimiter = ',';
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  if (elem_text) {
    t->in = s.in;
    t->out = s.out;
  }
  t->import = s.import_arr;
  t->restore = s.restore_arr;
  t->cast_from_text = s.cast_from_text;
  return t;
}

Node *(*type_clone_tree)(MemCtx *, Node *) = no_clone_tree;

bool type_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? ascii_ieq(a, b) : std::strcmp(a, b) == 0;
}

void dtype_tab_reset() {
  std::memset(sys_dtypes, 0, sizeof sys_dtypes);
  std::memset(sys_arr_dtypes, 0, sizeof sys_arr_dtypes);
#define ZP_CLR_GLOBAL(fn, glob) glob = nullptr;
  ZP_TYPE_BUILDERS(ZP_CLR_GLOBAL)
#undef ZP_CLR_GLOBAL
  SysTypeRefCur = SysTypeStream = SysTypeSibling = nullptr;
}

void dtype_tab_file(TType *t) {
  if (!t) return;
  const char *nm = t->name ? t->name : "";
  if (!t->import) zp_raise(ZP_ERROR, ERR_TAB_NO_IMPORT, nm);
  if (!t->modify) zp_raise(ZP_ERROR, ERR_TAB_NO_MODIFY, nm);
  if (!t->restore) zp_raise(ZP_ERROR, ERR_TAB_NO_RESTORE, nm);
  int32_t id = t->type_id;
  if (tid_is_array(id)) {
    if (id % 10000 < SYS_DTYPE_SLOTS) sys_arr_dtypes[id % 10000] = t;
  } else if (id >= 0 && id < SYS_DTYPE_SLOTS) {
    sys_dtypes[id] = t;
  }
}

void init_dtype_tab() {
  dtype_tab_reset();
#define ZP_CALL_BUILDER(fn, glob) glob = fn(); dtype_tab_file(glob);
  ZP_TYPE_BUILDERS(ZP_CALL_BUILDER)
#undef ZP_CALL_BUILDER
  MemCtx *ctx = cata_ctx();
  TCursorType *rc = static_cast<TCursorType *>(mc_alloc0(ctx, sizeof(TCursorType)));
  rc->tag = TT_TAG_CURSOR;
  rc->type_id = TID_REFCUR;
  rc->name = mc_strdup(ctx, "REFCUR");
  SysTypeRefCur = rc;

  TType *st = new_scalar_desc(ctx);
  st->type_id = TID_STREAM;
  st->name = mc_strdup(ctx, "");
  st->import = type_import_none;
  st->modify = stream_modify;
  st->restore = stream_restore;
  SysTypeStream = st;

  TType *sib = new_scalar_desc(ctx);
  sib->modify = sibling_modify;
  SysTypeSibling = sib;

  dtype_tab_file(SysTypeStream);
}

TType *get_sys_type(const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i)
    if (sys_dtypes[i] && type_name_eq(sys_dtypes[i]->name, name)) return sys_dtypes[i];
  return nullptr;
}

TType *get_sys_type(int32_t id) {
  if (id >= 2 && id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
  return SysTypeNull;
}

TType *get_type(int32_t id) {
  if (id < 0) return nullptr;
  if (id <= 65535) id &= ~0x8000;
  if (id < SYS_DTYPE_SLOTS) return sys_dtypes[id];
  if (id == TID_REFCUR) return SysTypeRefCur;
  if (id <= 1013) return nullptr;
  if (tid_is_array(id)) return (id - 10000 < SYS_DTYPE_SLOTS) ? sys_arr_dtypes[id - 10000] : nullptr;
  return get_udt(id, 0);
}

namespace {
TType *anon_record(MemCtx *ctx) {
  TObject *o = static_cast<TObject *>(mc_alloc0(ctx, sizeof(TObject)));
  o->tag = TT_TAG_OBJECT;
  o->type_id = TID_OBJECT;
  o->output = udt_output;
  return o;
}
}  // namespace

TType *get_type(const char *name) {
  if (!name) return nullptr;
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i)
    if (sys_dtypes[i] && sys_dtypes[i]->name && type_name_eq(sys_dtypes[i]->name, name))
      return sys_dtypes[i];
  bool caps = g_cata_caps;
  if (caps ? ascii_ieq(name, "record") : std::strcmp(name, "record") == 0)
    return anon_record(curr_mem());
  if (caps ? ascii_ieq(name, "table") : std::strcmp(name, "table") == 0) {
    MemCtx *ctx = curr_mem();
    TTableType *t = static_cast<TTableType *>(mc_alloc0(ctx, sizeof(TTableType)));
    t->tag = TT_TAG_TABLE;
    t->type_id = TID_NTABLE;
    t->elem_type = anon_record(ctx);
    t->output = udt_output;
    return t;
  }
  if (caps ? ascii_ieq(name, "ARRAY") : std::strcmp(name, "ARRAY") == 0) return sys_dtypes[TID_ARRAY];
  Thd *thd = _curr_thd;
  if (thd && thd->conn) {
    if (TType *u = get_udt(thd->db_id, thd->schema_id, name, thd->conn)) return u;
  }
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i)
    if (sys_arr_dtypes[i] && type_name_eq(sys_arr_dtypes[i]->name, name)) return sys_arr_dtypes[i];
  return timestamp_alias(name, false);
}

TType *get_arr_type(const char *elem_name) {
  if (!elem_name) return nullptr;
  size_t n = std::strlen(elem_name);
  if (n + 2 > 271) return nullptr;  // longer than any array type name
  char buf[272];
  std::memcpy(buf, elem_name, n);
  std::memcpy(buf + n, "[]", 3);
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i)
    if (sys_arr_dtypes[i] && type_name_eq(sys_arr_dtypes[i]->name, buf)) return sys_arr_dtypes[i];
  return timestamp_alias(elem_name, true);
}

TType *clone_type(MemCtx *ctx, TType *t) {
  if (!t) return nullptr;
  if (t->shared) return t;
  int32_t id = t->type_id;
  auto dupname = [ctx](const char *s) { return s ? mc_strdup(ctx, s) : nullptr; };
  if (id >= 0 && id < 79) {
    TType *c = static_cast<TType *>(mc_alloc(ctx, sizeof(TType)));
    *c = *t;
    c->name = dupname(t->name);
    return c;
  }
  switch (id) {
    case TID_OBJECT: {
      TObject *c = static_cast<TObject *>(mc_alloc(ctx, sizeof(TObject)));
      *c = *static_cast<TObject *>(t);
      c->tag = TT_TAG_OBJECT;
      return c;
    }
    case TID_RECORD2:
    case TID_RECORD:
    case TID_ROWREC: {
      TRecordType *s = static_cast<TRecordType *>(t);
      TRecordType *c = static_cast<TRecordType *>(mc_alloc0(ctx, sizeof(TRecordType)));
      c->tag = TT_TAG_RECORD;
      c->type_id = s->type_id;
      c->member_count = s->member_count;
      c->name = dupname(s->name);
      if (s->member_count > 0) {
        c->members = static_cast<TMember *>(mc_alloc0(ctx, sizeof(TMember) * s->member_count));
        for (int i = 0; i < s->member_count; ++i) {
          const TMember &m = s->members[i];
          TMember &d = c->members[i];
          d.name = dupname(m.name);
          d.flag1 = m.flag1;
          d.flag2 = m.flag2;
          d.modifier = m.modifier;
          d.type = clone_type(ctx, m.type);
          d.def_expr = m.def_expr ? type_clone_tree(ctx, m.def_expr) : nullptr;
        }
      }
      return c;
    }
    case TID_VARRAY: {
      TVarrayType *c = static_cast<TVarrayType *>(mc_alloc(ctx, sizeof(TVarrayType)));
      *c = *static_cast<TVarrayType *>(t);
      c->tag = TT_TAG_VARRAY;
      c->name = dupname(t->name);
      c->elem_type = clone_type(ctx, c->elem_type);
      return c;
    }
    case TID_NTABLE:
    case TID_IDXTABLE: {
      TTableType *c = static_cast<TTableType *>(mc_alloc(ctx, sizeof(TTableType)));
      *c = *static_cast<TTableType *>(t);
      c->tag = TT_TAG_TABLE;
      c->name = dupname(t->name);
      c->elem_type = clone_type(ctx, c->elem_type);
      return c;
    }
    case TID_CURSOR:
    case TID_REFCUR: {
      TCursorType *c = static_cast<TCursorType *>(mc_alloc(ctx, sizeof(TCursorType)));
      *c = *static_cast<TCursorType *>(t);
      c->tag = TT_TAG_CURSOR;
      c->name = dupname(t->name);
      if (c->elem_type) c->elem_type = clone_type(ctx, c->elem_type);
      return c;
    }
    default:
      return t;
  }
}

bool is_same_type(TType *a, TType *b) {
  for (;;) {
    if (!a || !b) return false;
    if (a->type_id != b->type_id)
      return (tid_is_array(a->type_id) && b->type_id == TID_ARRAY) ||
             (tid_is_array(b->type_id) && a->type_id == TID_ARRAY);
    if (a->type_id <= TID_MAX_SCALAR || a == b) return true;
    switch (a->type_id) {
      case TID_OBJECT:
        return static_cast<TObject *>(a)->members == static_cast<TObject *>(b)->members;
      case TID_RECORD2:
      case TID_RECORD:
      case TID_ROWREC: {
        TRecordType *ra = static_cast<TRecordType *>(a), *rb = static_cast<TRecordType *>(b);
        if (ra->member_count != rb->member_count) return false;
        for (int i = 0; i < ra->member_count; ++i) {
          const TMember &x = ra->members[i], &y = rb->members[i];
          if (x.flag1 != y.flag1 || x.flag2 != y.flag2 || !is_same_type(x.type, y.type)) return false;
        }
        return true;
      }
      case TID_VARRAY: {
        TVarrayType *va = static_cast<TVarrayType *>(a), *vb = static_cast<TVarrayType *>(b);
        if (va->elem_modifier != vb->elem_modifier || va->max_count != vb->max_count) return false;
        a = va->elem_type;
        b = vb->elem_type;
        continue;
      }
      case TID_NTABLE:
      case TID_IDXTABLE: {
        TTableType *ta = static_cast<TTableType *>(a), *tb = static_cast<TTableType *>(b);
        if (ta->elem_modifier != tb->elem_modifier || ta->key_type_id != tb->key_type_id) return false;
        a = ta->elem_type;
        b = tb->elem_type;
        continue;
      }
      case TID_CURSOR:
      case TID_REFCUR: {
        TCursorType *ca = static_cast<TCursorType *>(a), *cb = static_cast<TCursorType *>(b);
        if (!ca->elem_type || !cb->elem_type) return true;
        a = ca->elem_type;
        b = cb->elem_type;
        continue;
      }
      default:
        return false;
    }
  }
}

int get_preset_dlen(TType *t, int32_t modifier) {
  if (!t) return 0;
  switch (t->type_id) {
    case TID_CHAR: {
      // The stored length of a fixed CHAR: its characters at the widest of
      // the database's character set, the same for every session that
      // creates or loads the table.
      Thd *thd = _curr_thd;
      int mb = (thd && thd->work_cset) ? static_cast<int>(thd->work_cset->mbmaxlen) : 4;
      return (modifier > 1 ? modifier : 1) * mb;
    }
    case TID_BIT:
      return (modifier + 7) / 8 + 4;
    case TID_VARBIT:
      return 4;
    case TID_NUM: {
      int p = static_cast<int16_t>(static_cast<uint32_t>(modifier) >> 16);
      if (p > 38 || p < 0) return 17;
      return prec_byte_num_tab[p] + 1;
    }
    default:
      return t->fixed_size >= 0 ? t->fixed_size : 0;
  }
}

const char *get_type_full_name(TType *t) {
  if (!t) return nullptr;
  if (t->type_id == TID_OBJECT || t->type_id == TID_VARRAY || t->type_id == TID_NTABLE) {
    const char *schema = get_schema_name(t->db_id, t->schema_id);
    const char *nm = t->name ? t->name : "";
    size_t n = std::strlen(schema ? schema : "") + std::strlen(nm) + 2;
    char *s = static_cast<char *>(mc_alloc(curr_mem(), n));
    std::snprintf(s, n, "%s.%s", schema ? schema : "", nm);
    return s;
  }
  return t->name;
}

// ---- the operations of the internal descriptors ------------------------------

void type_import_none(const char *, int, int, int, ZPVar *) {}
void stream_modify(XString *, const char **cursor, int len) { *cursor += len; }
void sibling_modify(XString *, const char **cursor, int len) { *cursor += len; }
void stream_restore(const char *, ZPVar *result, int, const CharSet *) { var_set_null(result); }

// ---- SYS_DATATYPES -------------------------------------------------------------

void sys_datatypes_rows_maker(XVector<DatatypeRow> &rows) {
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i) {
    TType *t = sys_dtypes[i];
    if (!t) continue;
    rows.add(DatatypeRow{t->name ? t->name : "", t->type_id, t->type_id, t->type_id < 79});
  }
}
