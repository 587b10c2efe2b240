// The registry records of the GUID and ROWVERSION type modules.
#include "types/registry.h"
#include "types/system/guid_type.h"
#include "types/system/rowver_type.h"

namespace {

// The generators give a new value on every call: never folded.
constexpr int32_t kGuidLive = MTHD_NO_PREEVAL;

// The second field links to the next argument's record, so a list is built from its last parameter
// back. p_rv3 leads to p_rv3b and then p_rv3c, the three arguments of the BETWEEN records.
MthdParam p_guid{"GUID", nullptr, nullptr, 0, nullptr};
MthdParam p_rv3c{"ROWVERSION", nullptr, nullptr, 0, nullptr};
MthdParam p_rv3b{"ROWVERSION", &p_rv3c, nullptr, 0, nullptr};
MthdParam p_rv3{"ROWVERSION", &p_rv3b, nullptr, 0, nullptr};
MthdParam p_rv1{"ROWVERSION", nullptr, nullptr, 0, nullptr};

// SYS_GUID returns the 16-byte value itself, while the other generators return dashed text. UPPER
// and LOWER depend on their argument alone and so carry no flag.
Method guid_mthds[] = {
    Method{"UPPER", "CHAR", 1, &p_guid, guid_upper, 0, 0, nullptr, 0},
    Method{"LOWER", "CHAR", 1, &p_guid, guid_lower, 0, 0, nullptr, 0},
    Method{"SYS_GUID", "GUID", 0, nullptr, get_sys_guid, 0, kGuidLive, nullptr, 0},
    Method{"NEWID", "CHAR", 0, nullptr, get_uuid_v4, 0, kGuidLive, nullptr, 0},
    Method{"GEN_RANDOM_UUID", "CHAR", 0, nullptr, get_uuid_v4, 0, kGuidLive, nullptr, 0},
    Method{"UUID", "CHAR", 0, nullptr, get_sys_uuid, 0, kGuidLive, nullptr, 0},
    Method{"SYS_UUID", "CHAR", 0, nullptr, get_sys_uuid, 0, kGuidLive, nullptr, 0},
};

// Records 0 and 1 are = and <>.
Operator guid_ops[] = {
    Operator{"=", "GUID", "GUID", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, guid_e_cmp, 0, 0},
    Operator{"<>", "GUID", "GUID", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, guid_ne_cmp, 0, 0},
};

Method rv_mthds[] = {
    Method{"BETWEEN00", "BOOLEAN", 3, &p_rv3, rowvar_between00, 0, 0, nullptr, 0},
    Method{"BETWEEN01", "BOOLEAN", 3, &p_rv3, rowvar_between01, 0, 0, nullptr, 0},
    Method{"BETWEEN10", "BOOLEAN", 3, &p_rv3, rowvar_between10, 0, 0, nullptr, 0},
    Method{"BETWEEN11", "BOOLEAN", 3, &p_rv3, rowvar_between11, 0, 0, nullptr, 0},
    Method{"ISNULL", "BOOLEAN", 1, &p_rv1, rowver_isnull, 0, 0, nullptr, 0},
};

// The commutator and negator are not given here; GuidRvLinks fills them in by position in rv_ops.
#define RV_OP(sym, fn) \
  Operator{sym, "ROWVERSION", "ROWVERSION", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// Records 0..5 are =, <>, <, >, <=, >=.
Operator rv_ops[] = {
    RV_OP("=", rowver_e_cmp),  RV_OP("<>", rowver_ne_cmp), RV_OP("<", rowver_l_cmp),
    RV_OP(">", rowver_g_cmp), RV_OP("<=", rowver_le_cmp), RV_OP(">=", rowver_ge_cmp),
};
#undef RV_OP

// Its constructor links the operators during static initialization. The object must stay below
// both operator arrays, so that their own initialization cannot come after the links and wipe
// them.
struct GuidRvLinks {
  GuidRvLinks() {
    guid_ops[0].commutator = &guid_ops[0];
    guid_ops[0].negator = &guid_ops[1];
    guid_ops[1].commutator = &guid_ops[1];
    guid_ops[1].negator = &guid_ops[0];
    // Each row holds an operator, its commutator and its negator as indexes into rv_ops. Row {2,
    // 3, 5} says that a < b equals b > a and that its negation is a >= b. Reordering rv_ops means
    // renumbering these rows.
    static const int kLinks[6][3] = {{0, 0, 1}, {1, 1, 0}, {2, 3, 5}, {3, 2, 4}, {4, 5, 3}, {5, 4, 2}};
    for (const auto &l : kLinks) {
      rv_ops[l[0]].commutator = &rv_ops[l[1]];
      rv_ops[l[0]].negator = &rv_ops[l[2]];
    }
  }
} guid_rv_links;

Method *const guid_mthd_ptrs[] = {&guid_mthds[0], &guid_mthds[1], &guid_mthds[2], &guid_mthds[3],
                                  &guid_mthds[4], &guid_mthds[5], &guid_mthds[6]};
Operator *const guid_op_ptrs[] = {&guid_ops[0], &guid_ops[1]};

// The sixth entry, mtd_dbts, is defined outside rv_mthds, so this list is one longer than that
// array.
Method *const rv_mthd_ptrs[] = {&rv_mthds[0], &rv_mthds[1], &rv_mthds[2], &rv_mthds[3], &rv_mthds[4], &mtd_dbts};
Operator *const rv_op_ptrs[] = {&rv_ops[0], &rv_ops[1], &rv_ops[2], &rv_ops[3], &rv_ops[4], &rv_ops[5]};

}  // namespace

// A namespace-scope const is local to its file by default; these extern declarations give the two
// records external linkage.
extern const RegContrib guid_reg_contrib;
extern const RegContrib rowver_reg_contrib;
// The counts are written by hand and must match the pointer arrays, so a new record needs an entry
// there and a higher count here.
const RegContrib guid_reg_contrib = {"GUID", guid_mthd_ptrs, 7, guid_op_ptrs, 2, nullptr, 0};
const RegContrib rowver_reg_contrib = {"ROWVERSION", rv_mthd_ptrs, 6, rv_op_ptrs, 6, nullptr, 0};
