// The registry records of the label operators and the system functions kept
// with the integer modules (int_sysfunc.h).
#include "types/numeric/int_sysfunc.h"
#include "types/registry.h"

namespace {

// Functions that read or change the session, or act (raise, sleep, check a
// privilege), are never evaluated ahead of execution on constant arguments.
constexpr int32_t kLive = MTHD_NO_PREEVAL;
// Adds the session dependence flag to the ban on early evaluation. The table below gives it to the
// methods whose answer or effect belongs to one session, such as RAND, SRAND and LAST_INSERT_ID.
constexpr int32_t kSession = MTHD_NO_PREEVAL | MTHD_SESSION_DEP;

// Parameter lists are linked from first to last parameter, and a longer list reuses a shorter one
// as its tail: isr_p_iii is one INTEGER followed by isr_p_ii. Changing a node therefore changes
// the signature of every list that ends in it.
MthdParam isr_p_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam isr_p_ii{"INTEGER", &isr_p_i, nullptr, 0, nullptr};
MthdParam isr_p_l{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam isr_p_ll{"BIGINT", &isr_p_l, nullptr, 0, nullptr};
MthdParam isr_p_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam isr_p_cc{"CHAR", &isr_p_c, nullptr, 0, nullptr};
// Read from isr_p_iiicc, the chain gives INTEGER, INTEGER, INTEGER, CHAR, CHAR. The helper nodes
// stand first because each one takes the address of its successor.
MthdParam isr_p_iiicc3{"INTEGER", &isr_p_cc, nullptr, 0, nullptr};
MthdParam isr_p_iiicc2{"INTEGER", &isr_p_iiicc3, nullptr, 0, nullptr};
MthdParam isr_p_iiicc{"INTEGER", &isr_p_iiicc2, nullptr, 0, nullptr};
MthdParam isr_p_iii{"INTEGER", &isr_p_ii, nullptr, 0, nullptr};
MthdParam isr_p_iiii{"INTEGER", &isr_p_iii, nullptr, 0, nullptr};
MthdParam isr_p_iiiii{"INTEGER", &isr_p_iiii, nullptr, 0, nullptr};
MthdParam isr_p_ic{"INTEGER", &isr_p_c, nullptr, 0, nullptr};
MthdParam isr_p_b{"BOOLEAN", nullptr, nullptr, 0, nullptr};
MthdParam isr_p_cb{"CHAR", &isr_p_b, nullptr, 0, nullptr};
MthdParam isr_p_icb{"INTEGER", &isr_p_cb, nullptr, 0, nullptr};

// The count n is written by hand and has to equal the length of the params chain; a method without
// parameters passes 0 and nullptr.
#define FN(name, ret, n, params, fn, opt) Method{name, ret, n, params, fn, 0, opt, nullptr, 0}
#define LOP(sym, fn) \
  Operator{sym, "BIGINT", "BIGINT", "BIGINT", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}

// Names may repeat as long as the parameter lists differ: CHECK_AUTH takes its last two arguments
// as CHAR or as INTEGER, with a separate handler for each form, while both lengths of
// RAISE_APPLICATION_ERROR share raise_error.
Method isr_mthds[] = {
    FN("LABEL_CMP", "INTEGER", 2, &isr_p_ll, label_cmp, 0),
    FN("CHECK_AUTH", "BOOLEAN", 5, &isr_p_iiicc, chk_auth, kSession),
    FN("CHECK_AUTH", "BOOLEAN", 5, &isr_p_iiiii, chk_auth1, kSession),
    FN("IS_ROLE_MEMBER", "BOOLEAN", 2, &isr_p_ii, check_role_member, kSession),
    FN("RAISE_APPLICATION_ERROR", "BOOLEAN", 2, &isr_p_ic, raise_error, kLive),
    FN("RAISE_APPLICATION_ERROR", "BOOLEAN", 3, &isr_p_icb, raise_error, kLive),
    FN("SLEEP", "INTEGER", 1, &isr_p_i, sys_sleep, kLive),
    FN("RAND", "INTEGER", 0, nullptr, rand_func, kSession),
    FN("SRAND", "INTEGER", 1, &isr_p_i, srand_func, kSession),
    FN("POW", "DOUBLE", 2, &isr_p_ii, int_power_i, 0),
    FN("POWER", "DOUBLE", 2, &isr_p_ii, int_power_i, 0),
    FN("GET_HASH", "BIGINT", 2, &isr_p_ii, get_hash, 0),
    FN("LAST_INSERT_ID", "BIGINT", 0, nullptr, get_last_insert_id, kSession),
    FN("LAST_INSERT_ID", "BIGINT", 1, &isr_p_l, get_last_insert_id_p1, kSession),
};

// The two operator families have the same five comparisons and the same BIGINT operands, and
// differ only in the handler: the ones written with ^ go to the functions whose names end in 1.
Operator isr_ops[] = {
    LOP("@>=", label_ge), LOP("@>", label_g),   LOP("@=", label_e),   LOP("@<=", label_le), LOP("@<", label_l),
    LOP("^>=", label_ge1), LOP("^>", label_g1), LOP("^=", label_e1), LOP("^<=", label_le1), LOP("^<", label_l1),
};

#undef FN
#undef LOP

constexpr int kMthdNum = static_cast<int>(sizeof isr_mthds / sizeof isr_mthds[0]);
constexpr int kOpNum = static_cast<int>(sizeof isr_ops / sizeof isr_ops[0]);

// The registry record takes arrays of pointers, so this object holds one pointer for each table
// entry. Its constructor fills them during static initialization, after which the record may be
// walked; a static initializer in another source file could run too early and find them unset.
struct IsrPtrs {
  IsrPtrs() {
    for (int i = 0; i < kMthdNum; ++i) m[i] = &isr_mthds[i];
    for (int i = 0; i < kOpNum; ++i) o[i] = &isr_ops[i];
  }
  Method *m[kMthdNum];
  Operator *o[kOpNum];
} isr_ptrs;

}  // namespace

// A const object at namespace scope has internal linkage by default; this prior extern declaration
// lets other source files refer to the record.
extern const RegContrib int_sys_reg_contrib;
const RegContrib int_sys_reg_contrib = {"integer system functions", isr_ptrs.m, kMthdNum, isr_ptrs.o, kOpNum,
                                        nullptr, 0};
