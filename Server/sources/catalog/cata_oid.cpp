// The id counters in the SYS_DATABASES row of a database.
#include "catalog/cata_oid.h"

#include <climits>

#include "catalog/cata_reg.h"
#include "catalog/systab.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "storage/record.h"
#include "types/zpvar.h"

namespace {

enum class Counter { OBJ, USER, PACK };

// Contract: reads the counter column of database db's SYS_DATABASES row
// through a cursor opened for update (so the row is locked before its old
// image is taken), computes the id to return and the value to store, and
// writes the new value with the cursor's update in the caller's
// transaction. No row: 284 with an empty argument. Package ids at 2^20 or
// beyond: 1130; a counter at the largest 32-bit value: 1392; both raised
// after the cursor is released, with nothing stored.
int alloc_id(int db, Counter kind) {
  const char *col = kind == Counter::OBJ ? "MAX_OBJ_ID" : kind == Counter::USER ? "MAX_USER_ID" : "MAX_PACK_ID";
  Table *t = cata_sys_table(SYSTAB_DATABASES);
  ZPVar key = cata_int_key(db);

  int err = 0;
  int32_t id = 0;
  {
    CScanHold s(cscan_new(curr_mem(), -1, t, "DB_ID", &key, true));
    if (!s->begin() || !s->next()) {
      err = OPEN_DB_ERR;
    } else {
      int32_t m = get_field_i4(s.get(), col);
      switch (kind) {
        case Counter::OBJ: id = m < FIRST_OBJ_ID ? FIRST_OBJ_ID : m; break;
        case Counter::USER: id = m; break;
        case Counter::PACK:
          id = m < FIRST_PACK_ID ? FIRST_PACK_ID : m;
          if (m > LAST_PACK_ID) err = ERR_PACK_ID_FULL;
          break;
      }
      // The next value must stay a valid 32-bit id: the largest one is
      // never handed out.
      if (!err && id == INT32_MAX) err = ERR_DATA_OVERFLOW;
      if (!err) {
        Record *rec = make_record(curr_mem(), t->field_num);
        set_field_i4(rec, t, col, id + 1);
        s->update(rec);
        mc_free(rec);
      }
    }
  }
  switch (err) {
    case OPEN_DB_ERR: zp_raise(ZP_ERROR, OPEN_DB_ERR, ""); break;
    case ERR_PACK_ID_FULL: zp_raise(ZP_ERROR, ERR_PACK_ID_FULL); break;
    case ERR_DATA_OVERFLOW: zp_raise(ZP_ERROR, ERR_DATA_OVERFLOW); break;
    default: break;
  }
  return id;
}

}  // namespace

int alloc_oid(int db) { return alloc_id(db, Counter::OBJ); }
int alloc_uid(int db) { return alloc_id(db, Counter::USER); }
int alloc_pack_id(int db) { return alloc_id(db, Counter::PACK); }
