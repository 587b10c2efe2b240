// Stand-ins of the subsystems the table-row operations reach: see
// row_hooks_iface.h.
#include "catalog/row_hooks_iface.h"

#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "frame/error.h"
#include "storage/record.h"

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
void check_object_value(Table *, int, ZPVar *) { unsupported(); }
