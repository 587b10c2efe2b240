// Stand-ins of the subsystems the table-row operations reach: see
// row_hooks_iface.h.
#include "catalog/row_hooks_iface.h"

#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "frame/error.h"
#include "storage/record.h"
#include "types/ttype.h"
#include "types/udt_calls.h"

namespace {
[[noreturn]] void unsupported() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

ViewTriggerFn try_run_view_trigger = run_view_triggers;

int rfc_insert_heap_row(uint16_t, uint32_t, Row *, int, ROWID &, int) { unsupported(); }
int rfc_update_heap_row(uint16_t, uint32_t, int16_t, int16_t, Record *, int) { unsupported(); }
int rfc_delete_heap_row(uint16_t, uint32_t, int16_t, int16_t, int) { unsupported(); }
int rfc_copy_delete_heap_row(uint16_t, uint32_t, int16_t, int16_t, int, ZPVar *) { unsupported(); }
void rfc_copy_heap_row(uint16_t, uint32_t, int16_t, int16_t, ZPVar *, bool) { unsupported(); }

uint64_t session_label() { unsupported(); }

// A value of a user-defined type column: rebuilt when flat (71 when it
// does not fit) and fitted to the column's type by the PL layer's value
// calls.
void check_object_value(Table *t, int col, ZPVar *v) {
  TType *type = t->fields[col].type;
  if (type == nullptr || type->udt_id <= 0) unsupported();
  udt_values().check_cell(v, type);
}
