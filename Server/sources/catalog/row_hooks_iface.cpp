// Stand-ins of the subsystems the table-row operations reach: see
// row_hooks_iface.h.
#include "catalog/row_hooks_iface.h"

#include "catalog/table.h"
#include "frame/error.h"
#include "storage/record.h"
#include "frame/memctx.h"
#include "types/string/lob_desc.h"

namespace {
[[noreturn]] void unsupported() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

constexpr uint32_t kLobInRowMax = 511;  // longest LOB value kept in its row
}  // namespace

int try_run_trigger(Table *t, int, int, int, Record *, Record *, bool, void *) {
  if (t->triggers != nullptr) unsupported();
  return 0;
}

ROWID insert_iot_table(Table *, Record *, int) { unsupported(); }
ROWID update_iot_table_row(Table *, ROWID, Record *, Record *, int) { unsupported(); }
int delete_iot_table_row(Table *, ROWID, int) { unsupported(); }
void load_iot_row(Table *, ROWID, ZPVar *, bool) { unsupported(); }

// Contract: a LOB value in memory (borrowed or owned bytes) of at most
// kLobInRowMax bytes becomes an in-row value: the cell holds an in-line
// descriptor (kind 40, the bytes after its 8-byte head) and is stored as
// 8 + n bytes of the row. A cell without a descriptor becomes an empty
// in-row value; an in-row value stays as it is (any other byte in its kind
// is a format error, 71). Longer values and values of the LOB store or
// still on the client need the LOB store, which is not built yet: 245.
static void lob_cell_in_row(ZPVar *v) {
  if (var_is_null(v)) return;
  Blob *b = var_blob(v);
  if (b == nullptr) {
    Blob *n = blob_new_inline(curr_mem(), "", 0);
    var_set_blob(v, n);
    v->len = 8;
    return;
  }
  switch (b->kind[0]) {
    case LOB_INLINE:
      if (b->kind[1] != 0 || b->kind[2] != 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      return;
    case LOB_BORROWED:
    case LOB_OWNED: {
      if (b->kind[1] != 0 || b->kind[2] != 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      if (b->len > kLobInRowMax) unsupported();
      Blob *n = blob_new_inline(curr_mem(), blob_bytes(b), b->len);
      n->cs_id = b->cs_id;
      var_set_blob(v, n);
      v->len = 8 + n->len;
      return;
    }
    case LOB_STORED:
    case LOB_CLIENT:
      if (b->kind[1] != 0 || b->kind[2] != 0) zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
      unsupported();
    default:
      zp_raise(ZP_ERROR, ERR_DATA_FORMAT);
  }
}

bool lob_value_storable(size_t len) { return len <= kLobInRowMax; }

void try_insert_blob(Table *t, Record *rec, int) {
  for (int i = 0; i < rec->col_num && i < t->field_num; i++)
    if (t->fields[i].is_lob) lob_cell_in_row(&rec->cols[i]);
}

void try_update_blob(Table *t, Record *, Record *rec, int) {
  for (int i = 0; i < rec->col_num && i < t->field_num; i++)
    if (t->fields[i].is_lob) lob_cell_in_row(&rec->cols[i]);
}

void insert_bmpidx(Index *, Record *, long long) { unsupported(); }
void delete_bmpidx(Index *, Record *, long long) { unsupported(); }
void insert_ftidx(Index *, Record *, long long) { unsupported(); }
void delete_ftidx(Index *, Record *, long long) { unsupported(); }
void log_online_change(Table *, Index *, Record *, long long, int) { unsupported(); }

int rfc_insert_heap_row(uint16_t, uint32_t, Row *, int, ROWID &, int) { unsupported(); }
int rfc_update_heap_row(uint16_t, uint32_t, int16_t, int16_t, Record *, int) { unsupported(); }
int rfc_delete_heap_row(uint16_t, uint32_t, int16_t, int16_t, int) { unsupported(); }
int rfc_copy_delete_heap_row(uint16_t, uint32_t, int16_t, int16_t, int, ZPVar *) { unsupported(); }
void rfc_copy_heap_row(uint16_t, uint32_t, int16_t, int16_t, ZPVar *, bool) { unsupported(); }

uint64_t session_label() { unsupported(); }
void check_object_value(Table *, int, ZPVar *) { unsupported(); }
