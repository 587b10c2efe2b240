// Stand-ins for the array module's services until it is part of the build:
// the text form of any array value and the element-by-element conversion of
// an array value, which needs the module's storage layout.
#include "frame/error.h"
#include "types/array_iface.h"
#include "types/cast.h"
#include "types/type_errors.h"

void cast_any_array_to_str(ZPVar *, int, ZPVar *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}

bool convert_array_elems(ZPVar *, TypeID, ZPVar *, TypeID, int) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return false;
}

// ---- array descriptors' shared operations and the array text reader --------

void array_inout(ZPVar *, const ArrayInMeta *, ZPVar *) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
int array_compare(const char *, int, const char *, int) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return 0;
}
void array_output(ZPVar *, SessionState *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
void modify_array(XString *, const char **, int) {
  zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
}
