// Stand-ins until the JSON, XML and array types exist: a constant of these
// types cannot be compiled yet and says so (245).
#include "pl/const_iface.h"

#include "frame/error.h"

const char *pl_json_const_text(const char *, int, int *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
const char *pl_xml_const_text(const char *, int, int *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
const char *pl_array_const_bytes(Node *, TType *, int *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
