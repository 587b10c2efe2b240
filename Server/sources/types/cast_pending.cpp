// Stand-ins for the conversion functions whose type modules are not part of
// this build yet. Each raises "not supported"; a type module that defines its
// casts removes its lines here.
#include "frame/error.h"
#include "types/cast_funcs.h"
#include "types/type_errors.h"

namespace {
void cast_pending(const char *) { zp_raise(ZP_ERROR, ERR_NO_SUPPORT); }
}  // namespace

#define ZP_CAST_PENDING(fn) \
  void fn(ZPVar *, int, ZPVar *) { cast_pending(#fn); }


ZP_CAST_PENDING(cast_str_to_xml_array)
