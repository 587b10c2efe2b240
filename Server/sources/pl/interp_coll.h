// The instructions on records, objects, nested tables and varrays and the
// user session variables (interp_coll.cpp): opcode and handler, as a list
// that the opcode table (interp.cpp) turns into its rows.
//
// X(opcode, name) declares pl_op_<name>.
#pragma once

#include "pl/interp_run.h"
#include "pl/opcodes.h"

// Keeps one list of opcode and handler pairs, so that the handler declarations made below and any
// other expansion of the list stay in step. The macro produces nothing by itself: a user passes a
// two-argument macro as X, and it is applied to each pair in turn. Nothing but blanks stands
// between the entries, so X must supply its own comma or semicolon. A new instruction is added as
// one more pair and needs a handler body with the matching pl_op_ name. Each line except the last
// must end in a backslash, and a // comment inside would swallow the entries after it.
#define PL_COLL_OPS(X)                                                                                       \
  X(PLOP_INIT_TAB, init_tab) X(PLOP_INIT_REC, init_rec) X(PLOP_INIT_OBJECT, init_object)                      \
  X(PLOP_INIT_VARRAY, init_varray)                                                                           \
  X(PLOP_BUILD_TAB, build_tab) X(PLOP_BUILD_REC, build_rec) X(PLOP_BUILD_OBJCET, build_objcet)                \
  X(PLOP_BUILD_VARRAY, build_varray) X(PLOP_NEW_REC, new_rec) X(PLOP_NEW_OBJ, new_obj)                        \
  X(PLOP_TAB_COUNT, tab_count) X(PLOP_TAB_FIRST, tab_first) X(PLOP_TAB_FIRST_AT, tab_first_at)                \
  X(PLOP_TAB_LAST, tab_last) X(PLOP_TAB_NEXT, tab_next) X(PLOP_TAB_PREV, tab_prev)                            \
  X(PLOP_VARRAY_COUNT, varray_count) X(PLOP_VARRAY_FIRST, varray_first)                                      \
  X(PLOP_VARRAY_FIRST_AT, varray_first_at) X(PLOP_VARRAY_LAST, varray_last)                                   \
  X(PLOP_VARRAY_NEXT, varray_next) X(PLOP_VARRAY_PREV, varray_prev)                                           \
  X(PLOP_GET_TAB_MEMBER_PTR, get_tab_member_ptr) X(PLOP_GET_VARRAY_MEMBER_PTR, get_varray_member_ptr)         \
  X(PLOP_GET_REC_MEMBER_PTR, get_rec_member_ptr) X(PLOP_GET_OBJ_MEMBER_PTR, get_obj_member_ptr)               \
  X(PLOP_GET_TAB_MEMBER, get_tab_member) X(PLOP_SET_TAB_MEMBER, set_tab_member)                               \
  X(PLOP_GET_VARRAY_MEMBER, get_varray_member) X(PLOP_SET_VARRAY_MEMBER, set_varray_member)                   \
  X(PLOP_GET_REC_MEMBER, get_rec_member) X(PLOP_SET_REC_MEMBER, set_rec_member)                               \
  X(PLOP_GET_OBJ_MEMBER, get_obj_member) X(PLOP_SET_OBJ_MEMBER, set_obj_member)                               \
  X(PLOP_DEL_TAB_MEMBER, del_tab_member) X(PLOP_DEL_TAB_MEMBER1, del_tab_member1)                             \
  X(PLOP_DEL_TAB_MEMBER2, del_tab_member2) X(PLOP_TAB_MEMBER_EXIST, tab_member_exist)                         \
  X(PLOP_APPEND_TAB, append_tab) X(PLOP_APPEND_TAB_R, append_tab_r) X(PLOP_APPEND_TAB_N, append_tab_n)        \
  X(PLOP_APPEND_TAB_N_COPY, append_tab_n_copy) X(PLOP_APPEND_TAB_NR, append_tab_nr)                           \
  X(PLOP_APPEND_TAB_NR_COPY, append_tab_nr_copy) X(PLOP_APPEND_TAB_OBJ, append_tab_obj)                       \
  X(PLOP_APPEND_TAB_NOBJ, append_tab_nobj) X(PLOP_APPEND_TAB_NOBJ_COPY, append_tab_nobj_copy)                 \
  X(PLOP_TAB_LIMIT, tab_limit) X(PLOP_TRIM_TAB, trim_tab) X(PLOP_TRIM_TAB_N, trim_tab_n)                      \
  X(PLOP_DEL_VARRAY_MEMBER, del_varray_member) X(PLOP_VARRAY_MEMBER_EXIST, varray_member_exist)               \
  X(PLOP_APPEND_VARRAY, append_varray) X(PLOP_APPEND_VARRAY_R, append_varray_r)                               \
  X(PLOP_APPEND_VARRAY_N, append_varray_n) X(PLOP_APPEND_VARRAY_N_COPY, append_varray_n_copy)                 \
  X(PLOP_APPEND_VARRAY_NR, append_varray_nr) X(PLOP_APPEND_VARRAY_NR_COPY, append_varray_nr_copy)             \
  X(PLOP_APPEND_VARRAY_OBJ, append_varray_obj) X(PLOP_APPEND_VARRAY_NOBJ, append_varray_nobj)                 \
  X(PLOP_APPEND_VARRAY_NOBJ_COPY, append_varray_nobj_copy) X(PLOP_VARRAY_LIMIT, varray_limit)                 \
  X(PLOP_TRIM_VARRAY, trim_varray) X(PLOP_TRIM_VARRAY_N, trim_varray_n)                                       \
  X(PLOP_SET_SESS_VAR, set_sess_var) X(PLOP_GET_SESS_VAR, get_sess_var) X(PLOP_BUILD_ARRAY, build_array)

// Drops the opcode and keeps the name: X(PLOP_TAB_COUNT, tab_count) becomes PL_OP(tab_count); and
// so declares pl_op_tab_count. The semicolon belongs here because the list has none between its
// entries. Since the opcode is discarded, a misspelled one passes unnoticed in this expansion and
// shows only where the opcode itself is used. A pair listed twice passes too, as C++ lets a
// function be declared again. The order of the pairs makes no difference to these declarations.
// The helper is undefined right after use so that it doesn't reach including files, while
// PL_COLL_OPS stays defined for them.
#define PL_COLL_OP_DECL(opcode, name) PL_OP(name);
PL_COLL_OPS(PL_COLL_OP_DECL)
#undef PL_COLL_OP_DECL
