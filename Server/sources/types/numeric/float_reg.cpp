// The registry records of the FLOAT module: functions, operators and the
// SUM, AVG, MIN and MAX aggregates (the variance aggregates follow DOUBLE's,
// in double_reg.cpp).
#include "types/numeric/double.h"
#include "types/registry.h"

namespace {

// The FLOAT functions, operators and aggregates are described in static tables, which are then
// exposed as arrays of pointers through one RegContrib. Parameter lists are chains of MthdParam
// nodes that share their tails, so changing one node changes each list that runs through it. While
// the statics are initialised, a constructor ties the comparison operators to each other, and this
// has to come after the operator table itself is filled.
MthdParam p_f{"FLOAT", nullptr, nullptr, 0, nullptr};
MthdParam p_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_ff{"FLOAT", &p_f, nullptr, 0, nullptr};
// The head of a chain is the first argument: this one reads FLOAT, then INTEGER, matching handlers
// such as float_round1, which take the value from args[0] and the integer from args[1].
MthdParam p_fi{"FLOAT", &p_i, nullptr, 0, nullptr};
MthdParam p_fff{"FLOAT", &p_ff, nullptr, 0, nullptr};

// The parameter count is written by hand and has to equal the length of the chain beside it.
#define M1(name, ret, fn) Method{name, ret, 1, &p_f, fn, 0, 0, nullptr, 0}
#define M2(name, ret, fn) Method{name, ret, 2, &p_ff, fn, 0, 0, nullptr, 0}
#define M2I(name, ret, fn) Method{name, ret, 2, &p_fi, fn, 0, 0, nullptr, 0}
#define M3(name, fn) Method{name, "BOOLEAN", 3, &p_fff, fn, 0, 0, nullptr, 0}

// A name may appear once per parameter list: POWER with FLOAT, INTEGER goes to float_poweri, with
// two FLOATs to float_power. The return type has to agree with the setter the handler uses, as
// INTEGER does for float_sign and its set_i4.
Method mthds[] = {
    M1("ABS", "FLOAT", float_abs),
    M1("SQUARE", "FLOAT", float_square),
    M1("RADIANS", "DOUBLE", float_radians),
    M1("SIN", "FLOAT", float_sin),
    M1("COS", "FLOAT", float_cos),
    M1("TAN", "FLOAT", float_tan),
    M1("COT", "FLOAT", float_cot),
    M1("ASIN", "FLOAT", float_asin),
    M1("ACOS", "FLOAT", float_acos),
    M1("LOG2", "FLOAT", float_log2),
    M1("LOG10", "FLOAT", float_log10),
    M1("SQRT", "FLOAT", float_sqrt),
    M2("POWER", "FLOAT", float_power),
    M2("POW", "FLOAT", float_power),
    M2I("POWER", "FLOAT", float_poweri),
    M2I("POW", "FLOAT", float_poweri),
    M1("CEIL", "FLOAT", float_ceiling),
    M1("CEILING", "FLOAT", float_ceiling),
    M1("FLOOR", "FLOAT", float_floor),
    M1("ROUND", "FLOAT", float_round),
    M2I("ROUND", "FLOAT", float_round1),
    M1("TRUNC", "FLOAT", float_trunc),
    M2I("TRUNC", "FLOAT", float_trunc1),
    M1("TRUNCATE", "FLOAT", float_trunc),
    M2I("TRUNCATE", "FLOAT", float_trunc1),
    M2("REMAINDER", "FLOAT", float_remainder),
    M1("SIGN", "INTEGER", float_sign),
    M1("TO_CHAR", "CHAR", float_to_str),
    M1("TO_NCHAR", "CHAR", float_to_str),
    M1("STROF", "CHAR", float_to_str),
    M1("HEX", "CHAR", float_to_hex),
    M3("BETWEEN00", r4_between00),
    M3("BETWEEN01", r4_between01),
    M3("BETWEEN10", r4_between10),
    M3("BETWEEN11", r4_between11),
};
#undef M1
#undef M2
#undef M2I
#undef M3

// Arithmetic records pass DOUBLE as the result type because their handlers widen the float result
// with set_r8; the unary ones stay FLOAT and use set_r4.
#define OPB(sym, ret, fn) Operator{sym, "FLOAT", "FLOAT", ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
#define OPU(sym, fn) Operator{sym, "", "FLOAT", "FLOAT", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}

// These values index ops, so their order has to follow its initialisers exactly; O_NUM gives the
// array size.
enum { O_EQ, O_NE, O_LT, O_GT, O_LE, O_GE, O_ADD, O_SUB, O_MUL, O_DIV, O_PLUS, O_MINUS, O_NUM };

Operator ops[O_NUM] = {
    OPB("=", "BOOLEAN", float_e_cmp_f),  OPB("<>", "BOOLEAN", float_ne_cmp_f),
    OPB("<", "BOOLEAN", float_l_cmp_f),  OPB(">", "BOOLEAN", float_g_cmp_f),
    OPB("<=", "BOOLEAN", float_le_cmp_f), OPB(">=", "BOOLEAN", float_ge_cmp_f),
    OPB("+", "DOUBLE", float_add_f),     OPB("-", "DOUBLE", float_sub_f),
    OPB("*", "DOUBLE", float_mul_f),     OPB("/", "DOUBLE", float_div_f),
    OPU("+", float_sadd),                OPU("-", float_ssub),
};
#undef OPB
#undef OPU

struct OpLinks {
  OpLinks() {
    // Each row holds an operator, its commutator and its negator. For the row of O_LT, a < b is
    // the same as b > a, and its negation is a >= b. Arithmetic operators have no row and keep
    // null links.
    static const int kLinks[6][3] = {{O_EQ, O_EQ, O_NE}, {O_NE, O_NE, O_EQ}, {O_LT, O_GT, O_GE},
                                     {O_GT, O_LT, O_LE}, {O_LE, O_GE, O_GT}, {O_GE, O_LE, O_LT}};
    for (const auto &l : kLinks) {
      ops[l[0]].commutator = &ops[l[1]];
      ops[l[0]].negator = &ops[l[2]];
    }
  }
} op_links;

// The state size is passed as a literal, not taken by sizeof, so a change to a state struct has to
// be carried over to the records by hand.
#define AG(name, ini, acc, fin, mrg, res, size) \
  Aggre{name, "FLOAT", "FLOAT", ini, acc, fin, nullptr, mrg, res, size, 0, 0, nullptr, 0, 0}

Aggre aggrs[] = {
    AG("SUM", float_sum_ini, float_sum, float_sum_final, float_sum_merge, float_sum_result, 9),
    AG("AVG", float_avg_ini, float_avg, float_avg_final, float_avg_merge, float_avg_result, 16),
    AG("MIN", float_min_ini, float_min, float_min_final, float_min_merge, float_min_result, 5),
    AG("MAX", float_max_ini, float_max, float_max_final, float_max_merge, float_max_result, 5),
};
#undef AG

template <class T, int N>
struct PtrTab {
  // Taking the array by reference makes the compiler check N against its real length. The stored
  // pointers refer to static records and stay valid while the program runs.
  explicit PtrTab(T (&recs)[N]) {
    for (int i = 0; i < N; ++i) p[i] = &recs[i];
  }
  T *p[N];
};

// Counted from the table, so a new record is registered without touching a number.
constexpr int kMthdNum = sizeof(mthds) / sizeof(mthds[0]);
constexpr int kAggrNum = sizeof(aggrs) / sizeof(aggrs[0]);
PtrTab<Method, kMthdNum> mthd_ptrs(mthds);
PtrTab<Operator, O_NUM> op_ptrs(ops);
PtrTab<Aggre, kAggrNum> aggr_ptrs(aggrs);

}  // namespace

const RegContrib float_reg_contrib = {"FLOAT", mthd_ptrs.p, kMthdNum, op_ptrs.p, O_NUM,
                                      aggr_ptrs.p, kAggrNum};
