// The registry records of the ROWID and NULL type modules.
#include "types/registry.h"
#include "types/system/null_type.h"
#include "types/system/rowid_type.h"

namespace {

MthdParam p_rowid{"ROWID", nullptr, nullptr, 0, nullptr};
MthdParam p_bigint{"BIGINT", nullptr, nullptr, 0, nullptr};

Method ri_mthds[] = {
    Method{"ROWIDTOCHAR", "CHAR", 1, &p_rowid, rowid2char, 0, 0, nullptr, 0},
    Method{"ROWPOS_TO_ROWID_STR", "CHAR", 1, &p_bigint, rowpos2rowidstr, 0, 0, nullptr, 0},
};

// Both operands are ROWID and the result is BOOLEAN. The commutator and negator start out null,
// because they point to other records of the same array; Links sets them afterwards.
#define RI_OP(sym, fn) \
  Operator{sym, "ROWID", "ROWID", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// Records 0..5 are =, <>, <, >, <=, >=.
Operator ri_ops[] = {
    RI_OP("=", rowid_e_cmp),  RI_OP("<>", rowid_ne_cmp), RI_OP("<", rowid_l_cmp),
    RI_OP(">", rowid_g_cmp), RI_OP("<=", rowid_le_cmp), RI_OP(">=", rowid_ge_cmp),
};
#undef RI_OP

Aggre ri_aggrs[] = {
    Aggre{"MIN", "ROWID", "ROWID", ri_min_ini, ri_min, ri_min_final, nullptr, ri_min_merge,
          ri_min_result, RI_AGG_STATE, 0, 0, nullptr, 0, 0},
    Aggre{"MAX", "ROWID", "ROWID", ri_max_ini, ri_max, ri_max_final, nullptr, ri_max_merge,
          ri_max_result, RI_AGG_STATE, 0, 0, nullptr, 0, 0},
};

// Each row of kLinks holds the indexes of an operator, its commutator and its negator. Row {2, 3,
// 5} says that a < b equals b > a and is the opposite of a >= b; = and <> are their own
// commutators. The indexes depend on the order of ri_ops, so reordering that array means rewriting
// this table.
struct Links {
  Links() {
    static const int kLinks[6][3] = {{0, 0, 1}, {1, 1, 0}, {2, 3, 5}, {3, 2, 4}, {4, 5, 3}, {5, 4, 2}};
    for (const auto &l : kLinks) {
      ri_ops[l[0]].commutator = &ri_ops[l[1]];
      ri_ops[l[0]].negator = &ri_ops[l[2]];
    }
  }
} links;

// These pointer lists are written out by hand, and so are their lengths in the contribution
// records below; a new record needs its pointer here and a higher count there.
Method *const ri_mthd_ptrs[] = {&ri_mthds[0], &ri_mthds[1]};
Operator *const ri_op_ptrs[] = {&ri_ops[0], &ri_ops[1], &ri_ops[2], &ri_ops[3], &ri_ops[4], &ri_ops[5]};
Aggre *const ri_aggr_ptrs[] = {&ri_aggrs[0], &ri_aggrs[1]};

// The two operator records handed out for operands of type NULL; they have
// no commutator or negator.
Operator null_ops[] = {
    Operator{"NULL_OP_NULL_RET_NULL", "NULL", "NULL", "NULL", nullptr, nullptr, nullptr, nullptr,
             nullptr, null_op_null_ret_null, 0, 0},
    Operator{"NULL_OP_NULL_RET_BOOL", "NULL", "NULL", "BOOLEAN", nullptr, nullptr, nullptr, nullptr,
             nullptr, null_op_null_ret_bool, 0, 0},
};
// The state is a single ZPVar. Unlike MIN and MAX of ROWID, this aggregate also fills the slot
// after its final function, with agg_null2var.
Aggre null_aggrs[] = {
    Aggre{"NULL", "NULL", "NULL", agg_null_ini, agg_null, agg_null_final, agg_null2var, agg_null_merge,
          agg_null_result, static_cast<int32_t>(sizeof(ZPVar)), 0, 0, nullptr, 0, 0},
};
Operator *const null_op_ptrs[] = {&null_ops[0], &null_ops[1]};
Aggre *const null_aggr_ptrs[] = {&null_aggrs[0]};

}  // namespace

extern const RegContrib rowid_reg_contrib;
extern const RegContrib null_reg_contrib;
const RegContrib rowid_reg_contrib = {"ROWID", ri_mthd_ptrs, 2, ri_op_ptrs, 6, ri_aggr_ptrs, 2};
// The NULL type brings no methods, hence the null list with count 0.
const RegContrib null_reg_contrib = {"NULL", nullptr, 0, null_op_ptrs, 2, null_aggr_ptrs, 1};
