// The registry records of the array operators and functions.
#include "types/array/array.h"
#include "types/registry.h"

namespace {

MthdParam p_arr1{"ARRAY", nullptr, nullptr, 0, nullptr};
MthdParam p_arr_int2{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_arr_int{"ARRAY", &p_arr_int2, nullptr, 0, nullptr};
MthdParam p_arr_arr2{"ARRAY", nullptr, nullptr, 0, nullptr};
MthdParam p_arr_arr{"ARRAY", &p_arr_arr2, nullptr, 0, nullptr};

Method arr_mthds[] = {
    Method{"ARRAY_DIMS", "CHAR", 1, &p_arr1, get_arr_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_LENGTH", "INTEGER", 2, &p_arr_int, get_arr_n_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_UPPER", "INTEGER", 2, &p_arr_int, get_arr_upper_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_LOWER", "INTEGER", 2, &p_arr_int, get_arr_lower_dims, 0, 0, nullptr, 0},
    Method{"CARDINALITY", "INTEGER", 1, &p_arr1, get_arr_all_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_CAT", "ARRAY", 2, &p_arr_arr, array_cat, 0, 0, nullptr, 0},
    Method{"ARRAY_FILL", "ARRAY", -1, nullptr, array_fill_common, 0, 0, nullptr, 0},
};

#define ARR_OP(sym, ret, fn) Operator{sym, "ARRAY", "ARRAY", ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// Records 0..5 are =, <>, <, >, <=, >=; 6 is ||.
Operator arr_ops[] = {
    ARR_OP("=", "BOOLEAN", array_e_cmp), ARR_OP("<>", "BOOLEAN", array_ne_cmp), ARR_OP("<", "BOOLEAN", array_lt),
    ARR_OP(">", "BOOLEAN", array_gt),    ARR_OP("<=", "BOOLEAN", array_le),     ARR_OP(">=", "BOOLEAN", array_ge),
    ARR_OP("||", "ARRAY", array_cat),
};
#undef ARR_OP

struct ArrLinks {
  ArrLinks() {
    static const int kLinks[6][3] = {{0, 0, 1}, {1, 1, 0}, {2, 3, 5}, {3, 2, 4}, {4, 5, 3}, {5, 4, 2}};
    for (const auto &l : kLinks) {
      arr_ops[l[0]].commutator = &arr_ops[l[1]];
      arr_ops[l[0]].negator = &arr_ops[l[2]];
    }
  }
} arr_links;

Method *const arr_mthd_ptrs[] = {&arr_mthds[0], &arr_mthds[1], &arr_mthds[2], &arr_mthds[3],
                                 &arr_mthds[4], &arr_mthds[5], &arr_mthds[6]};
Operator *const arr_op_ptrs[] = {&arr_ops[0], &arr_ops[1], &arr_ops[2], &arr_ops[3],
                                 &arr_ops[4], &arr_ops[5], &arr_ops[6]};

}  // namespace

extern const RegContrib array_reg_contrib;
const RegContrib array_reg_contrib = {"ARRAY", arr_mthd_ptrs, 7, arr_op_ptrs, 7, nullptr, 0};
