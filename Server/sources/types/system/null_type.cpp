// The NULL type module: descriptors of NULL and NULL[], their slots (every
// value they make is NULL), the operator handlers that answer NULL for
// operands of type NULL, and the NULL aggregate.
#include "types/system/null_type.h"

#include <cstring>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "types/array_iface.h"
#include "types/type_table.h"

int null_cmp(const char *, int, const char *, int) { return 0; }

void null_in(ZPVar *, int, ZPVar *out) { var_set_null(out); }
void null_import(const char *, int, int, int, ZPVar *out) { var_set_null(out); }
void null_restore(const char *, ZPVar *out, int, const CharSet *) { var_set_null(out); }
void null_out(ZPVar *, int, ZPVar *out) { var_set_bytes(out, "NULL", 4); }
void null_modify(XString *, const char **, int) {}

void null_op_null_ret_null(SysFuncArgs *, ZPVar *r) { var_set_null(r); }
void null_op_null_ret_bool(SysFuncArgs *, ZPVar *r) { var_set_null(r); }

// Text to NULL[]: the array text parser with NULL elements; an empty text
// gives NULL.
void cast_str_to_null_array(ZPVar *text, int, ZPVar *out) {
  if (var_is_null(text) || text->len == 0) {
    var_set_null(out);
    return;
  }
  ArrayInMeta meta{get_sys_type(TID_NULL), 0, ',', null_in};
  array_inout(text, &meta, out);
}

// ---- the NULL aggregate: the first non-NULL value seen ------------------------

void agg_null_ini(void *st) {
  ZPVar *s = static_cast<ZPVar *>(st);
  var_free(s);
  std::memset(static_cast<void *>(s), 0, sizeof(ZPVar));
}

void agg_null(void *st, ZPVar *v) {
  ZPVar *s = static_cast<ZPVar *>(st);
  if (!var_is_null(s) || var_is_null(v)) return;
  var_copy(s, v);  // deep-copies a composite PL value into the current context
}

void agg_null_final(void *) {}

// The partial state shipped between workers: a 4-byte length (host order)
// and the state's bytes; a NULL state is the length 0 alone.
void agg_null2var(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  uint32_t n = var_is_null(s) || (s->flags & VAR_OBJECT) ? 0 : s->len;
  char *tmp = static_cast<char *>(mc_alloc(curr_mem(), 4 + static_cast<size_t>(n)));
  std::memcpy(tmp, &n, 4);
  if (n) std::memcpy(tmp + 4, var_data(s), n);
  var_set_bytes(out, tmp, 4 + n);
  mc_free(tmp);
}

void agg_null_merge(void *st, void *partial) {
  ZPVar *s = static_cast<ZPVar *>(st);
  if (!var_is_null(s) || !partial) return;
  uint32_t n;
  std::memcpy(&n, partial, 4);
  if (n >= 1) var_set_bytes(s, static_cast<const char *>(partial) + 4, n);
}

// Hands the state's value to the result, sharing its bytes; the result does
// not own a composite value.
void agg_null_result(void *st, ZPVar *out) {
  const ZPVar *s = static_cast<const ZPVar *>(st);
  var_set_null(out);
  if (var_is_null(s)) return;
  out->len = s->len;
  out->flags = static_cast<uint8_t>(s->flags & (VAR_NOTNULL | VAR_OBJECT | VAR_BYPTR));
  out->val = s->val;
}

// ---- descriptors --------------------------------------------------------------

TType *make_type_null() {
  MemCtx *ctx = &cata_mem.head;
  TType *t = static_cast<TType *>(mc_alloc0(ctx, sizeof(TType)));
  t->name = mc_strdup(ctx, "NULL");
  t->type_id = TID_NULL;
  t->compare = null_cmp;
  t->in = null_in;
  t->out = null_out;
  t->import = null_import;
  t->modify = null_modify;
  t->restore = null_restore;
  return t;
}

TType *make_type_null_array() {
  MemCtx *ctx = &cata_mem.head;
  TArrType *t = static_cast<TArrType *>(mc_alloc0(ctx, sizeof(TArrType)));
  t->name = mc_strdup(ctx, "NULL[]");
  t->type_id = TID_ARR_BASE + TID_NULL;
  t->base_type_id = TID_ARRAY;
  t->fixed_size = 16;
  t->is_large = 1;
  t->compare = array_compare;
  t->output = array_output;
  t->modify = modify_array;
  t->delimiter = ',';
  t->in = null_in;
  t->out = null_out;
  t->import = null_import;
  t->restore = null_restore;
  t->cast_from_text = cast_str_to_null_array;
  return t;
}
