// Stand-ins for the descriptor builders of type modules that are not part of
// this build yet. Each gives null, which the type table takes as "type not
// present"; a type module that defines its builders removes its lines here.
#include "types/type_table.h"

#define ZP_TYPE_PENDING(fn) \
  TType *fn() { return nullptr; }


ZP_TYPE_PENDING(make_type_xml_array)
