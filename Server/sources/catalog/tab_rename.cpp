// Catalog rows of a table or column rename. See tab_rename.h.
#include "catalog/tab_rename.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cons_rename.h"
#include "catalog/cscan.h"
#include "catalog/ddl_notify_iface.h"
#include "catalog/schema.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

constexpr int kTrNoticeReload = 26;

Table *tr_sys_tab(const char *name) {
  Table *t = get_sys_table(0, name);
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, name);
  return t;
}

// Writes the text columns of the cursor's current row (pairs of column
// name and value; a null value leaves the column as it is).
void tr_update(CScan *s, Table *t, const char *c1, const char *v1, const char *c2 = nullptr,
               const char *v2 = nullptr) {
  Record *rec = make_record(curr_mem(), t->field_num);
  int n1 = -1, n2 = -1;
  if (v1 != nullptr) {
    set_field_str(rec, t, c1, v1);
    n1 = cata_col_no(t, c1);
  }
  if (c2 != nullptr && v2 != nullptr) {
    set_field_str(rec, t, c2, v2);
    n2 = cata_col_no(t, c2);
  }
  // The cursor takes the old row's values into the cells left NULL; only
  // the cells set here are ours to free.
  ZPVar own1 = n1 >= 0 ? rec->cols[n1] : ZPVar{};
  ZPVar own2 = n2 >= 0 ? rec->cols[n2] : ZPVar{};
  s->update(rec);
  var_free(&own1);
  var_free(&own2);
  mc_free(rec);
}

}  // namespace

bool rename_col_row(int db, int table_id, int col_no, const char *new_name) {
  Table *t = tr_sys_tab("SYS_COLUMNS");
  ZPVar id = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "TABLE_ID", &id, true));
  ZPVar no = cata_int_key(col_no);
  s->add_key("COL_NO", &no);
  if (!s->begin() || !s->next()) return false;
  tr_update(s.get(), t, "COL_NAME", new_name);
  return true;
}

// Contract: a NULL key text stays NULL; a row is written only when a text
// changed.
bool rename_parti_key_cols(int db, const char *sys_table, const char *id_col, int id, bool sub, const char *old_name,
                           const char *new_name) {
  Table *t = tr_sys_tab(sys_table);
  ZPVar key = cata_int_key(id);
  CScanHold s(cscan_new(curr_mem(), db, t, id_col, &key, true));
  if (!s->begin() || !s->next()) return false;
  char *pk = get_field_str(s.get(), "PARTI_KEY");
  char *new_pk = replace_pk_str(pk, old_name, new_name);
  char *new_sk = nullptr;
  char *sk = nullptr;
  if (sub) {
    sk = get_field_str(s.get(), "SUBPARTI_KEY");
    new_sk = replace_pk_str(sk, old_name, new_name);
  }
  auto same = [](const char *a, const char *b) { return a == nullptr || std::strcmp(a, b) == 0; };
  if (!(same(new_pk, pk) && same(new_sk, sk)))
    tr_update(s.get(), t, "PARTI_KEY", new_pk, "SUBPARTI_KEY", new_sk);
  mc_free(new_pk);
  mc_free(new_sk);
  return true;
}

int rename_synonym_targets(int db, int schema, const char *old_name, const char *new_name) {
  Table *t = tr_sys_tab("SYS_SYNONYMS");
  ZPVar key = cata_int_key(schema);
  CScanHold s(cscan_new(curr_mem(), db, t, "TARG_SCHE_ID", &key, true));
  if (!s->begin()) return 0;
  int changed = 0;
  while (s->next()) {
    if (!cata_name_eq(get_field_str(s.get(), "TARG_NAME"), old_name)) continue;
    const bool has_id = !cata_test_null(s.get(), "SYNO_ID");
    const int syn_id = get_field_i4(s.get(), "SYNO_ID");
    tr_update(s.get(), t, "TARG_NAME", new_name);
    changed++;
    if (!has_id) continue;
    close_synonym(db, syn_id);
    ddl_notify(db, syn_id, kTrNoticeReload, 0, nullptr);
  }
  return changed;
}
