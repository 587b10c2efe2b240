// Stand-ins for the BLOB and CLOB conversions, import, literal text and
// restore until that module is part of the build: each raises "not
// supported".
#include "frame/error.h"
#include "types/string/lob_type.h"

namespace {
void lob_conv_pending(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

void blob_in(ZPVar *, int, ZPVar *) { lob_conv_pending("blob_in"); }
void blob_out(ZPVar *, int, ZPVar *) { lob_conv_pending("blob_out"); }
void blob_import(const char *, int, int, int, ZPVar *) { lob_conv_pending("blob_import"); }
void blob_modify(XString *, const char **, int) { lob_conv_pending("blob_modify"); }
void blob_restore(const char *, ZPVar *, int, const CharSet *) { lob_conv_pending("blob_restore"); }
void clob_in(ZPVar *, int, ZPVar *) { lob_conv_pending("clob_in"); }
void clob_out(ZPVar *, int, ZPVar *) { lob_conv_pending("clob_out"); }
void clob_import(const char *, int, int, int, ZPVar *) { lob_conv_pending("clob_import"); }
void clob_modify(XString *, const char **, int) { lob_conv_pending("clob_modify"); }
void clob_restore(const char *, ZPVar *, int, const CharSet *) { lob_conv_pending("clob_restore"); }
