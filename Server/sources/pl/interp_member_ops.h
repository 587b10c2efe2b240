// The instructions of the PL collection family built beside the composite
// values: membership, range and JSON tests (interp_member.cpp), index-by
// tables (interp_itab.cpp) and the pipelined row (interp_pipe.cpp), as
// lists the opcode table (interp.cpp) turns into its rows.
//
// X(opcode, name) declares pl_op_<name>.
#pragma once

#include "pl/interp_calc_ops.h"

#define PL_MEMBER_OPS(X)                                                                   \
  X(PLOP_TEST_IN, test_in) X(PLOP_TEST_NOT_IN, test_not_in) X(PLOP_TEST_BETWEEN, test_between) \
  X(PLOP_TEST_NOT_BETWEEN, test_not_between) X(PLOP_JSON_VALUE, json_value)                  \
  X(PLOP_JSON_MEMBER_OF, json_member_of)                                                     \
  X(PLOP_INIT_ITAB, init_itab) X(PLOP_BUILD_ITAB, build_itab) X(PLOP_ITAB_COUNT, itab_count)   \
  X(PLOP_ITAB_FIRST, itab_first) X(PLOP_ITAB_FIRST_AT, itab_first_at) X(PLOP_ITAB_LAST, itab_last) \
  X(PLOP_ITAB_NEXT, itab_next) X(PLOP_ITAB_PREV, itab_prev) X(PLOP_ITAB_LIMIT, itab_limit)     \
  X(PLOP_GET_ITAB_MEMBER_PTR, get_itab_member_ptr) X(PLOP_GET_ITAB_MEMBER, get_itab_member)     \
  X(PLOP_GET_ITAB_REC_MEMBER, get_itab_rec_member) X(PLOP_GET_ITAB_OBJ_MEMBER, get_itab_obj_member) \
  X(PLOP_GET_ITAB_VARRAY_MEMBER, get_itab_varray_member)                                      \
  X(PLOP_GET_ITAB_TAB_MEMBER, get_itab_tab_member) X(PLOP_GET_ITAB_ITAB_MEMBER, get_itab_itab_member) \
  X(PLOP_GET_ITAB_UDT_MEMBER, get_itab_udt_member) X(PLOP_SET_ITAB_MEMBER, set_itab_member)    \
  X(PLOP_GET_UDT_ITAB_MEMBER, get_udt_itab_member) X(PLOP_DEL_ITAB_MEMBER, del_itab_member)    \
  X(PLOP_DEL_ITAB_MEMBER1, del_itab_member1) X(PLOP_DEL_ITAB_MEMBER2, del_itab_member2)        \
  X(PLOP_ITAB_MEMBER_EXIST, itab_member_exist) X(PLOP_PIPE_ROW, pipe_row)

#define PL_MEMBER_OP_DECL(opcode, name) PL_OP(name);
PL_MEMBER_OPS(PL_MEMBER_OP_DECL)
#undef PL_MEMBER_OP_DECL

// The type descriptor of a serialised or operand type id: bit 15 of an id
// below 65536 cleared; 0..79 the built-in types, 1008 REF CURSOR, other
// ids up to 1013 none, 10000..10079 the array types, every other id the
// user-defined type of the current database; null when none.
TType *pl_resolve_tid(int32_t t);
