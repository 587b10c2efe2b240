// Stand-ins for the import and restore slots of BLOB[] and CLOB[] until the
// array module (its text reader and stored layout) is part of the build: each
// raises "not supported".
#include "frame/error.h"
#include "types/string/lob_type.h"

namespace {
void lob_arr_pending(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

void blob_import_arr(const char *, int, int, int, ZPVar *) { lob_arr_pending("blob_import_arr"); }
void clob_import_arr(const char *, int, int, int, ZPVar *) { lob_arr_pending("clob_import_arr"); }
void blob_restore_arr(const char *, ZPVar *, int, const CharSet *) { lob_arr_pending("blob_restore_arr"); }
void clob_restore_array(const char *, ZPVar *, int, const CharSet *) {
  lob_arr_pending("clob_restore_array");
}
