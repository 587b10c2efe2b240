// SYS_INDEXES rows: insertion, look-ups and single-column writers.
#include "catalog/idx_rows.h"

#include <cstring>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

// Looks the catalog table up anew on each call. A missing table raises ERR_TAB_NO_EXIST, so the
// functions below use the result without a null check.
Table *sys_indexes() {
  Table *t = get_sys_table(0, "SYS_INDEXES");
  if (t == nullptr) zp_raise(ZP_ERROR, ERR_TAB_NO_EXIST, "SYS_INDEXES");
  return t;
}

// Applies set to a record of the first row with key = id (and DB_ID = db
// when db is positive); no row: nothing.
template <class Set>
void update_first(int db, const char *key, int id, Set set) {
  Table *t = sys_indexes();
  ZPVar k = cata_int_key(id);
  // k is declared before the scan that holds its address, so it is destroyed after the scan on
  // every way out. The last argument is true in the writers and false in the plain look-ups.
  CScanHold s(cscan_new(curr_mem(), db, t, key, &k, true));
  // A scan that does not start and one that finds no row end alike: set is not called and the
  // caller gets no sign of it.
  if (!s->begin() || !s->next()) return;
  SysRowRec r(t);
  set(t, r.get());
  // The new record is not loaded from the row found; it carries just the columns that set filled
  // in. The scan must still stand on that row, because its record tells the update which row to
  // change.
  r.update(s.get());
}

}  // namespace

void reg_index_info(int db, int table_id, int index_id, const char *name, int index_type, unsigned gsto_no,
                    int field_num, const char *keys, int copy_num, const char *filter, const char *vocable,
                    const char *lexer, int word_len, bool enable_trans, bool is_primary, bool is_unique,
                    bool nologging, bool is_local, int parti_type, int parti_num, const char *parti_key,
                    int subparti_type, int subparti_num, const char *subparti_key) {
  Table *t = sys_indexes();
  SysRowRec r(t);
  Record *rec = r.get();
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "TABLE_ID", table_id);
  set_field_i4(rec, t, "INDEX_ID", index_id);
  set_field_str(rec, t, "INDEX_NAME", name);
  set_field_i4(rec, t, "INDEX_TYPE", index_type);
  set_field_bool(rec, t, "IS_PRIMARY", is_primary ? 1 : 0);
  set_field_bool(rec, t, "IS_UNIQUE", is_unique ? 1 : 0);
  set_field_bool(rec, t, "IS_LOCAL", is_local ? 1 : 0);
  set_field_i4(rec, t, "PARTI_TYPE", parti_type);
  set_field_i4(rec, t, "PARTI_NUM", parti_num);
  // An optional text passed as null leaves its column unset, which differs from storing an empty
  // text.
  if (parti_key != nullptr) set_field_str(rec, t, "PARTI_KEY", parti_key);
  set_field_i4(rec, t, "SUBPARTI_TYPE", subparti_type);
  set_field_i4(rec, t, "SUBPARTI_NUM", subparti_num);
  if (subparti_key != nullptr) set_field_str(rec, t, "SUBPARTI_KEY", subparti_key);
  // The column takes a signed 32-bit value, so a number above 2147483647 is stored as a negative
  // one: 4294967295 becomes -1. Casting back to unsigned restores it.
  set_field_i4(rec, t, "GSTO_NO", static_cast<int>(gsto_no));
  set_field_i4(rec, t, "COPY_NUM", copy_num);
  set_field_i4(rec, t, "FIELD_NUM", field_num);
  if (keys != nullptr) set_field_str(rec, t, "KEYS", keys);
  if (filter != nullptr) set_field_str(rec, t, "FILTER", filter);
  if (vocable != nullptr) set_field_str(rec, t, "VOCABLE", vocable);
  if (lexer != nullptr) set_field_str(rec, t, "LEXER", lexer);
  set_field_i4(rec, t, "WORD_LEN", word_len);
  set_field_bool(rec, t, "ENABLE_TRANS", enable_trans ? 1 : 0);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us);
  set_field_bool(rec, t, "IS_SYS", curr_thd()->user_id < 0 ? 1 : 0);
  set_field_bool(rec, t, "NOLOGGING", nologging ? 1 : 0);
  // VALID has more than two states, hence a one-byte integer and not a bool. ONLINELOG_ID is not
  // set in this function; set_index_onlinelogid writes it.
  set_field_i1(rec, t, "VALID", 0);
  insert_table_row(t, rec, 0);
}

// The scan narrows by TABLE_ID alone and the name is compared row by row, so that cata_name_cmp
// decides equality. Rows with a null name are passed over.
uint32_t get_index_id(int db, int table_id, const char *name) {
  if (name == nullptr) return 0;
  Table *t = sys_indexes();
  ZPVar k = cata_int_key(table_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "TABLE_ID", &k, false));
  if (!s->begin()) return 0;
  while (s->next()) {
    const char *n = get_field_str(s.get(), "INDEX_NAME");
    if (n != nullptr && cata_name_cmp(n, name) == 0) return static_cast<uint32_t>(get_field_i4(s.get(), "INDEX_ID"));
  }
  return 0;
}

int get_index_table_oid(int db, int index_id) {
  Table *t = sys_indexes();
  ZPVar k = cata_int_key(index_id);
  CScanHold s(cscan_new(curr_mem(), db, t, "INDEX_ID", &k, false));
  if (!s->begin() || !s->next()) return 0;
  return get_field_i4(s.get(), "TABLE_ID");
}

void set_index_valid(int db, int index_id, int8_t valid) {
  update_first(db, "INDEX_ID", index_id, [valid](Table *t, Record *rec) { set_field_i1(rec, t, "VALID", valid); });
}

// Both marks go into one record and so into one row update. Each call writes both, so a caller
// changing one must pass the present value of the other.
void cata_set_index_type(int db, int index_id, bool is_primary, bool is_unique) {
  update_first(db, "INDEX_ID", index_id, [=](Table *t, Record *rec) {
    set_field_bool(rec, t, "IS_PRIMARY", is_primary ? 1 : 0);
    set_field_bool(rec, t, "IS_UNIQUE", is_unique ? 1 : 0);
  });
}

void set_index_onlinelogid(int db, int index_id, int log_id) {
  update_first(db, "INDEX_ID", index_id,
               [log_id](Table *t, Record *rec) { set_field_i4(rec, t, "ONLINELOG_ID", log_id); });
}

void set_index_not_uk(Table *table, const char *keys) {
  if (table == nullptr || keys == nullptr) return;
  Table *t = sys_indexes();
  ZPVar k = cata_int_key(table->obj_id);
  ZPVar kk = cata_str_key(keys);
  CScanHold s(cscan_new(curr_mem(), table->db_id, t, "TABLE_ID", &k, true));
  // The second condition must be added before begin. With both, a row has to match table and key
  // text, which update_first with its single key cannot express.
  s->add_key("KEYS", &kk);
  // Just the first match is changed; a further index row of the table with the same KEYS text
  // would keep its marks.
  if (!s->begin() || !s->next()) return;
  SysRowRec r(t);
  set_field_bool(r.get(), t, "IS_PRIMARY", 0);
  set_field_bool(r.get(), t, "IS_UNIQUE", 0);
  r.update(s.get());
}
