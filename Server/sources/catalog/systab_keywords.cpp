// Rows of SYS_KEYWORDS: the lexer's keyword table.
#include <cstring>

#include "catalog/cscan.h"
#include "catalog/systab_cols.h"
#include "catalog/systab_rows.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "parser/keywords.h"
#include "storage/record.h"
#include "storage/srow.h"

// Contract: one row per keyword-table entry, in table order: KEYWORD the
// name, IS_RESERVED its reserved flag; each built in a cleared record of
// the table with the setters and serialised into ctx.
void sys_keywords(MemCtx *ctx, XVector<SRow *> &rows) {
  const SysTabDef *def = nullptr;
  for (const SysTabDef &d : sys_tab_defs)
    if (cata_name_cmp(d.name, "SYS_KEYWORDS") == 0) def = &d;
  if (def == nullptr) zp_raise(ZP_SYSEX, SYS_COL_NOFOUND, "SYS_KEYWORDS", "KEYWORD");
  // The definition's columns are all the setters read of the table.
  Table t{};
  t.name = const_cast<char *>(def->name);
  t.obj_id = def->table_id;
  t.field_num = def->col_num;
  t.fields = def->cols;
  Record *rec = make_record(curr_mem(), t.field_num);
  struct Release {
    Record *r;
    ~Release() {
      for (int i = 0; i < r->col_num; i++) var_free(&r->cols[i]);
      mc_free(r);
    }
  } release{rec};
  for (const ScanKeyword &k : ScanKeywords) {
    for (int i = 0; i < rec->col_num; i++) var_free(&rec->cols[i]);
    set_field_str(rec, &t, "KEYWORD", k.name);
    set_field_bool(rec, &t, "IS_RESERVED", static_cast<signed char>(k.reserved != 0));
    rows.add(make_srow(ctx, rec));
  }
}
