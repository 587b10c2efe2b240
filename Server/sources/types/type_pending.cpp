// Stand-ins for the descriptor builders of type modules that are not part of
// this build yet. Each gives null, which the type table takes as "type not
// present"; a type module that defines its builders removes its lines here.
#include "types/type_table.h"

#define ZP_TYPE_PENDING(fn) \
  TType *fn() { return nullptr; }

ZP_TYPE_PENDING(make_type_char_array)
ZP_TYPE_PENDING(make_type_clob_array)
ZP_TYPE_PENDING(make_type_blob_array)

// The interval types.
ZP_TYPE_PENDING(make_type_tly)
ZP_TYPE_PENDING(make_type_year_array)
ZP_TYPE_PENDING(make_type_tlmon)
ZP_TYPE_PENDING(make_type_month_array)
ZP_TYPE_PENDING(make_type_tld)
ZP_TYPE_PENDING(make_type_day_array)
ZP_TYPE_PENDING(make_type_tlh)
ZP_TYPE_PENDING(make_type_hour_array)
ZP_TYPE_PENDING(make_type_tlmi)
ZP_TYPE_PENDING(make_type_minute_array)
ZP_TYPE_PENDING(make_type_tls)
ZP_TYPE_PENDING(make_type_second_array)
ZP_TYPE_PENDING(make_type_tlym)
ZP_TYPE_PENDING(make_type_y2m_array)
ZP_TYPE_PENDING(make_type_tldh)
ZP_TYPE_PENDING(make_type_d2h_array)
ZP_TYPE_PENDING(make_type_tldm)
ZP_TYPE_PENDING(make_type_d2m_array)
ZP_TYPE_PENDING(make_type_tlds)
ZP_TYPE_PENDING(make_type_d2s_array)
ZP_TYPE_PENDING(make_type_tlhm)
ZP_TYPE_PENDING(make_type_h2m_array)
ZP_TYPE_PENDING(make_type_tlhs)
ZP_TYPE_PENDING(make_type_h2s_array)
ZP_TYPE_PENDING(make_type_tlms)
ZP_TYPE_PENDING(make_type_m2s_array)

ZP_TYPE_PENDING(make_type_rowver)
ZP_TYPE_PENDING(make_type_guid)

ZP_TYPE_PENDING(make_type_json)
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
ZP_TYPE_PENDING(make_type_bit)
ZP_TYPE_PENDING(make_type_varbit)
ZP_TYPE_PENDING(make_type_circle)
ZP_TYPE_PENDING(make_type_circle_array)
ZP_TYPE_PENDING(make_type_array)
