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

ZP_CAST_PENDING(str_to_xml)
ZP_CAST_PENDING(clob_to_xml)

ZP_CAST_PENDING(xml_to_char)
ZP_CAST_PENDING(xml_to_clob)
ZP_CAST_PENDING(cast_varchar_to_point)
ZP_CAST_PENDING(cast_point_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_lseg)
ZP_CAST_PENDING(cast_lseg_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_line)
ZP_CAST_PENDING(cast_line_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_box)
ZP_CAST_PENDING(cast_box_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_path)
ZP_CAST_PENDING(cast_path_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_polygon)
ZP_CAST_PENDING(cast_polygon_to_varchar)
ZP_CAST_PENDING(cast_varchar_to_circle)
ZP_CAST_PENDING(cast_circle_to_varchar)
ZP_CAST_PENDING(cast_str_to_box_array)
ZP_CAST_PENDING(cast_str_to_circle_array)
ZP_CAST_PENDING(cast_str_to_line_array)
ZP_CAST_PENDING(cast_str_to_lseg_array)
ZP_CAST_PENDING(cast_str_to_path_array)
ZP_CAST_PENDING(cast_str_to_point_array)
ZP_CAST_PENDING(cast_str_to_polygon_array)
ZP_CAST_PENDING(cast_str_to_xml_array)
