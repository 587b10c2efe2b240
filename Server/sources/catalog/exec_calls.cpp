// The executor's calls before the executor installs its own: see
// exec_calls.h.
#include "catalog/exec_calls.h"

#include "frame/error.h"

namespace {

// The noreturn mark lets the stubs below that have a result type end without a return statement.
// It holds only because zp_raise at ZP_ERROR does not come back to its caller.
[[noreturn]] void no_exec() { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }

// Each stub repeats the exact signature of its slot, since function pointers of different types do
// not convert. The parameters stay unnamed because nothing reads them before the raise.
Eval *no_field_val(MemCtx *, Table *, int) { no_exec(); }
Eval *no_old_data(MemCtx *, int, TypeID) { no_exec(); }
Eval *no_cast_node(MemCtx *, Eval *, TypeID, TypeID, int) { no_exec(); }
Eval *no_const_node(MemCtx *, ZPVar *, TypeID) { no_exec(); }
Eval *no_oper_node(MemCtx *, Operator *, Eval *, Eval *) { no_exec(); }
Eval *no_bool_and(MemCtx *, Eval *, Eval *) { no_exec(); }
IKey *no_bound(MemCtx *, Eval *const *, int) { no_exec(); }
int32_t no_ws_counter() { no_exec(); }
void no_set_ws_counter(int32_t) { no_exec(); }
Scan *no_idx_scan(MemCtx *, Index *, Eval **, int, IKey *, Eval *, bool) { no_exec(); }
Scan *no_seq_scan(MemCtx *, Table *, Eval **, int, Eval *, bool) { no_exec(); }
// Shared by init, stop, clean and pause, which have one signature, so even a cleanup call raises
// here.
void no_scan_slot(Scan *, char *) { no_exec(); }
// Serves both begin and next; it raises rather than returning false, which a caller could take for
// an empty scan.
bool no_scan_step(Scan *, char *) { no_exec(); }
ZPVar *no_values(const Scan *, char *) { no_exec(); }
void no_build_btree(Index *, Table *, bool, int, int) { no_exec(); }
Scan *no_iot_idx_scan(MemCtx *, Index *, Eval **, int, IKey *, Eval *, bool) { no_exec(); }
Scan *no_iot_seq_scan(MemCtx *, Table *, Eval **, int, Eval *, bool) { no_exec(); }
Scan *no_srow_scan(MemCtx *, Table *) { no_exec(); }

}  // namespace

// Every slot needs an entry, in the order CatExecCalls declares them: an omitted one would be
// null, and the cat_ wrappers call through without a check. The initialisers are constant function
// addresses, so the table is filled before any dynamic initialiser runs and cannot overwrite calls
// installed at load time.
CatExecCalls cat_exec_calls = {.field_val = no_field_val,
                               .old_data = no_old_data,
                               .cast_node = no_cast_node,
                               .const_node = no_const_node,
                               .oper_node = no_oper_node,
                               .bool_and = no_bool_and,
                               .bound = no_bound,
                               .ws_counter = no_ws_counter,
                               .set_ws_counter = no_set_ws_counter,
                               .idx_scan = no_idx_scan,
                               .seq_scan = no_seq_scan,
                               .init = no_scan_slot,
                               .begin = no_scan_step,
                               .next = no_scan_step,
                               .stop = no_scan_slot,
                               .clean = no_scan_slot,
                               .pause = no_scan_slot,
                               .values = no_values,
                               .build_btree = no_build_btree,
                               .iot_idx_scan = no_iot_idx_scan,
                               .iot_seq_scan = no_iot_seq_scan,
                               .srow_scan = no_srow_scan};
