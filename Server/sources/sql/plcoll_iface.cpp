// Stand-ins: see plcoll_iface.h.
#include "sql/plcoll_iface.h"

#include "frame/error.h"

// Each operation raises ERR_NO_SUPPORT without reading its arguments, so callers never get a null
// record or a half-done append, and the pointer-returning ones need no return statement.
void clr_obj(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
PlsObj *make_record(int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
ZPVar *record_fields(PlsObj *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void append_varray_with_data(PlsObj *, ZPVar *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void append_tab_with_data(PlsObj *, ZPVar *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void append_itab_with_data(PlsObj *, ZPVar *, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
ZPVar *append_set_new_rec(PlsObj *, int32_t, int, bool) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
// Constant-initialised, so even static constructors in other units read null here.
MemCtx *proc_gmem = nullptr;
