// Rows of SYS_ERR_DEFS and the parameter rows of SYS_VARS.
#include "catalog/systab_rows.h"

#include <cstring>

#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "frame/thd.h"
#include "storage/srow.h"

namespace {

// Makes ctx the thread's current context for the life of the object, so
// that cell buffers and rows are allocated there.
struct InCtx {
  Thd *thd;
  MemCtx *saved;
  explicit InCtx(MemCtx *ctx) : thd(curr_thd()), saved(thd->curr_mem) { thd->curr_mem = ctx; }
  ~InCtx() { thd->curr_mem = saved; }
};

void put_i4(ZPVar *v, int32_t x) { var_set_bytes(v, &x, 4); }
void put_bool(ZPVar *v, bool b) {
  char c = b ? 1 : 0;
  var_set_bytes(v, &c, 1);
}
// A UTF-8 text in the thread's working character set; null or empty gives an
// empty value (not NULL).
void put_utf8_text(ZPVar *v, const char *s) {
  if (s == nullptr) s = "";
  const CharSet *to = curr_thd()->work_cset;
  if (*s == 0 || to == nullptr || to == &zp_charset_utf8_general_ci) {
    var_set_bytes(v, s, static_cast<uint32_t>(std::strlen(s)));
    return;
  }
  strconv(&zp_charset_utf8_general_ci, to, s, static_cast<int>(std::strlen(s)), v);
}
void put_text(ZPVar *v, const char *s) { var_set_bytes(v, s, static_cast<uint32_t>(std::strlen(s))); }

void add_row(ZPVar *vals, int n, XVector<SRow *> &rows) {
  int len = 0;
  rows.add(make_srow(vals, n, len));
}

void free_vals(ZPVar *vals, int n) {
  for (int i = 0; i < n; i++) var_free(&vals[i]);
}

}  // namespace

void sys_errdefs_rows_maker(MemCtx *ctx, XVector<SRow *> &rows) {
  InCtx in(ctx);
  ZPVar vals[4] = {};
  for (const ErrInfo &e : err_info_tab) {
    put_i4(&vals[0], e.number);
    put_i4(&vals[1], e.code);
    put_utf8_text(&vals[2], e.name);
    put_utf8_text(&vals[3], e.msg);
    add_row(vals, 4, rows);
  }
  free_vals(vals, 4);
}

// Columns: NODEID, VAR_NAME, VAR_VALUE, ACCESS, IS_GLOBAL, EFFECT, RANGE,
// POSITION, DESCRI.
void append_setup_rows(MemCtx *ctx, XVector<SRow *> &rows) {
  InCtx in(ctx);
  ZPVar vals[9] = {};
  char value[SETUP_VALUE_MAX + 64];
  char range[1100];
  for (int i = 0; i < g_var_num; i++) {
    const GlobalVar *row = &g_var[i];
    if (row->target == nullptr || row->range.type == 't') continue;
    setup_value_text(row, value, sizeof value);
    switch (row->range.type) {
      case 'i': ival_to_string(&row->range, range, sizeof range); break;
      case 's': sval_to_string(&row->range, range, sizeof range); break;
      case 'b': std::strcpy(range, "{true,false}"); break;
      default: range[0] = 0;
    }
    put_i4(&vals[0], my_node_id);
    put_text(&vals[1], row->name);
    put_text(&vals[2], value);
    put_text(&vals[3], row->flag ? "R/W" : "R");
    put_bool(&vals[4], true);
    put_i4(&vals[5], row->flag);
    put_text(&vals[6], range);
    put_i4(&vals[7], 1);
    put_utf8_text(&vals[8], row->descri);
    add_row(vals, 9, rows);
  }
  free_vals(vals, 9);
}
