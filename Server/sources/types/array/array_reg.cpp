// The registry records of the array operators and functions.
#include "types/array/array.h"
#include "types/registry.h"

namespace {

// Builds the static tables that describe the array functions and operators and exposes them
// through one contribution record keyed "ARRAY". Parameter nodes are chained into lists that the
// method records point at, and each record pairs a SQL name and its types with the handler
// function. Operator records start without links to each other; the constructor of a
// namespace-scope object fills these in during static initialization. Pointer tables over both
// arrays are what the exported record hands out.
MthdParam p_arr1{"ARRAY", nullptr, nullptr, 0, nullptr};
MthdParam p_arr_int2{"INTEGER", nullptr, nullptr, 0, nullptr};
// The head points at the INTEGER node by address, giving the list ARRAY, INTEGER. Several method
// records share this chain, so changing it alters the signature of each of them.
MthdParam p_arr_int{"ARRAY", &p_arr_int2, nullptr, 0, nullptr};
MthdParam p_arr_arr2{"ARRAY", nullptr, nullptr, 0, nullptr};
MthdParam p_arr_arr{"ARRAY", &p_arr_arr2, nullptr, 0, nullptr};

// A non-negative count equals the length of the parameter chain: TRIM_ARRAY has 2 and p_arr_int.
// Records with -1 carry a null chain.
Method arr_mthds[] = {
    Method{"ARRAY_DIMS", "CHAR", 1, &p_arr1, get_arr_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_LENGTH", "INTEGER", 2, &p_arr_int, get_arr_n_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_UPPER", "INTEGER", 2, &p_arr_int, get_arr_upper_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_LOWER", "INTEGER", 2, &p_arr_int, get_arr_lower_dims, 0, 0, nullptr, 0},
    Method{"CARDINALITY", "INTEGER", 1, &p_arr1, get_arr_all_dims, 0, 0, nullptr, 0},
    Method{"ARRAY_CAT", "ARRAY", 2, &p_arr_arr, array_cat, 0, 0, nullptr, 0},
    Method{"ARRAY_FILL", "ARRAY", -1, nullptr, array_fill_common, 0, 0, nullptr, 0},
    Method{"TRIM_ARRAY", "ARRAY", 2, &p_arr_int, trim_array, 0, 0, nullptr, 0},
    Method{"ARRAY_APPEND", "ARRAY", -1, nullptr, array_append, 0, 0, nullptr, 0},
    Method{"ARRAY_PREPEND", "ARRAY", -1, nullptr, array_prepand, 0, 0, nullptr, 0},
    Method{"ARRAY_POSITION", "INTEGER", -1, nullptr, array_position, 0, 0, nullptr, 0},
    Method{"ARRAY_POSITIONS", "ARRAY", -1, nullptr, array_positions, 0, 0, nullptr, 0},
    Method{"ARRAY_REPLACE", "ARRAY", -1, nullptr, array_replace, 0, 0, nullptr, 0},
    Method{"ARRAY_REMOVE", "ARRAY", -1, nullptr, array_remove, 0, 0, nullptr, 0},
    // Random results: never folded at analysis.
    Method{"ARRAY_SHUFFLE", "ARRAY", 1, &p_arr1, array_shuffle, 0, MTHD_NO_PREEVAL, nullptr, 0},
    Method{"ARRAY_SAMPLE", "ARRAY", 2, &p_arr_int, array_sample, 0, MTHD_NO_PREEVAL, nullptr, 0},
};

#define ARR_OP(sym, ret, fn) Operator{sym, "ARRAY", "ARRAY", ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// Records 0..5 are =, <>, <, >, <=, >=; 6 is ||; 7..9 are @>, <@, &&;
// 10 and 11 are || with one element.
Operator arr_ops[] = {
    ARR_OP("=", "BOOLEAN", array_e_cmp), ARR_OP("<>", "BOOLEAN", array_ne_cmp), ARR_OP("<", "BOOLEAN", array_lt),
    ARR_OP(">", "BOOLEAN", array_gt),    ARR_OP("<=", "BOOLEAN", array_le),     ARR_OP(">=", "BOOLEAN", array_ge),
    ARR_OP("||", "ARRAY", array_cat),
    ARR_OP("@>", "BOOLEAN", array_contain_cmp), ARR_OP("<@", "BOOLEAN", array_bcontain_cmp),
    ARR_OP("&&", "BOOLEAN", array_contain_cmp2),
    Operator{"||", "ARRAY", "CHAR", "ARRAY", nullptr, nullptr, nullptr, nullptr, nullptr, array_append_op, 0, 0},
    Operator{"||", "CHAR", "ARRAY", "ARRAY", nullptr, nullptr, nullptr, nullptr, nullptr, array_prepand_op, 0, 0},
};
#undef ARR_OP

// Links are set by position in arr_ops, so inserting or reordering records there means renumbering
// here.
struct ArrLinks {
  ArrLinks() {
    // Each row is record, commutator, negator: {2, 3, 5} says a < b equals b > a, and its negation
    // is a >= b.
    static const int kLinks[6][3] = {{0, 0, 1}, {1, 1, 0}, {2, 3, 5}, {3, 2, 4}, {4, 5, 3}, {5, 4, 2}};
    for (const auto &l : kLinks) {
      arr_ops[l[0]].commutator = &arr_ops[l[1]];
      arr_ops[l[0]].negator = &arr_ops[l[2]];
    }
    arr_ops[7].commutator = &arr_ops[8];
    arr_ops[8].commutator = &arr_ops[7];
    // Overlap is symmetric, so && is its own commutator. The || records get no link because
    // operand order changes the result.
    arr_ops[9].commutator = &arr_ops[9];
  }
} arr_links;

Method *const arr_mthd_ptrs[] = {&arr_mthds[0],  &arr_mthds[1],  &arr_mthds[2],  &arr_mthds[3],  &arr_mthds[4],
                                 &arr_mthds[5],  &arr_mthds[6],  &arr_mthds[7],  &arr_mthds[8],  &arr_mthds[9],
                                 &arr_mthds[10], &arr_mthds[11], &arr_mthds[12], &arr_mthds[13], &arr_mthds[14],
                                 &arr_mthds[15]};
Operator *const arr_op_ptrs[] = {&arr_ops[0], &arr_ops[1], &arr_ops[2], &arr_ops[3],  &arr_ops[4],  &arr_ops[5],
                                 &arr_ops[6], &arr_ops[7], &arr_ops[8], &arr_ops[9], &arr_ops[10], &arr_ops[11]};

}  // namespace

// A namespace-scope const has internal linkage by default; this declaration makes the definition
// visible to other translation units.
extern const RegContrib array_reg_contrib;
// The counts 16 and 12 are written by hand and must match the lengths of the two pointer tables.
const RegContrib array_reg_contrib = {"ARRAY", arr_mthd_ptrs, 16, arr_op_ptrs, 12, nullptr, 0};
