// Stand-ins for the descriptor builders of type modules that are not part of
// this build yet. Each gives null, which the type table takes as "type not
// present"; a type module that defines its builders removes its lines here.
#include "types/type_table.h"

#define ZP_TYPE_PENDING(fn) \
  TType *fn() { return nullptr; }


ZP_TYPE_PENDING(make_type_xml)
ZP_TYPE_PENDING(make_type_xml_array)
ZP_TYPE_PENDING(make_type_point)
ZP_TYPE_PENDING(make_type_point_array)
ZP_TYPE_PENDING(make_type_lesg)
ZP_TYPE_PENDING(make_type_lseg_array)
ZP_TYPE_PENDING(make_type_line)
ZP_TYPE_PENDING(make_type_line_array)
ZP_TYPE_PENDING(make_type_box)
ZP_TYPE_PENDING(make_type_box_array)
ZP_TYPE_PENDING(make_type_path)
ZP_TYPE_PENDING(make_type_path_array)
ZP_TYPE_PENDING(make_type_polygon)
ZP_TYPE_PENDING(make_type_polygon_array)
ZP_TYPE_PENDING(make_type_circle)
ZP_TYPE_PENDING(make_type_circle_array)
