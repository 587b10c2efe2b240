// The registry records of the DOUBLE module (functions, operators and
// aggregates) and of the FLOAT variance aggregates, which follow DOUBLE's
// so that an argument of another type resolves to the DOUBLE family first.
#include "types/numeric/double.h"
#include "types/registry.h"

namespace {

// Parameter lists are chained through the second field, so one node can end several lists: p_ddd
// leads to p_dd and then p_d, which reads as three DOUBLEs. Many method records share these nodes,
// so editing one changes the signature of every record that reaches it.
MthdParam p_d{"DOUBLE", nullptr, nullptr, 0, nullptr};
// The INTEGER tail of p_di, the list behind the integer overloads of POWER, ROUND and TRUNC.
MthdParam p_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_dd{"DOUBLE", &p_d, nullptr, 0, nullptr};
MthdParam p_di{"DOUBLE", &p_i, nullptr, 0, nullptr};
MthdParam p_ddd{"DOUBLE", &p_dd, nullptr, 0, nullptr};
// The reverse order of p_di: INTEGER first, then DOUBLE.
MthdParam p_id{"INTEGER", &p_d, nullptr, 0, nullptr};

// The argument count is written by hand beside the list and must equal its length: 1 with p_d, 2
// with p_dd or p_di, 3 with p_ddd.
#define M1(name, ret, fn) Method{name, ret, 1, &p_d, fn, 0, 0, nullptr, 0}
#define M2(name, ret, fn) Method{name, ret, 2, &p_dd, fn, 0, 0, nullptr, 0}
#define M2I(name, ret, fn) Method{name, ret, 2, &p_di, fn, 0, 0, nullptr, 0}
#define M3(name, fn) Method{name, "BOOLEAN", 3, &p_ddd, fn, 0, 0, nullptr, 0}

// A name may occur more than once as long as the signatures differ: ATAN by argument count, POWER
// by the type of its second argument. Synonyms such as CEIL and CEILING are separate records with
// one handler, so a change to that handler reaches both names.
Method mthds[] = {
    M1("ABS", "DOUBLE", double_abs),
    M1("SQUARE", "DOUBLE", double_square),
    M1("RADIANS", "DOUBLE", double_radians),
    M1("DEGREES", "DOUBLE", double_degrees),
    M1("SIN", "DOUBLE", double_sin),
    M1("COS", "DOUBLE", double_cos),
    M1("TAN", "DOUBLE", double_tan),
    M1("COT", "DOUBLE", double_cot),
    M1("ASIN", "DOUBLE", double_asin),
    M1("ACOS", "DOUBLE", double_acos),
    M1("ATAN", "DOUBLE", double_atan),
    M2("ATAN", "DOUBLE", double_atan2),
    M2("ATAN2", "DOUBLE", double_atan2),
    M1("ATAND", "DOUBLE", double_atand),
    M2("ATAN2D", "DOUBLE", double_atan2d),
    M1("SIND", "DOUBLE", double_sind),
    M1("COSD", "DOUBLE", double_cosd),
    M1("TAND", "DOUBLE", double_tand),
    M1("COTD", "DOUBLE", double_cotd),
    M1("ASIND", "DOUBLE", double_asind),
    M1("ACOSD", "DOUBLE", double_acosd),
    M1("SINH", "DOUBLE", double_sinh),
    M1("COSH", "DOUBLE", double_cosh),
    M1("TANH", "DOUBLE", double_tanh),
    M1("ASINH", "DOUBLE", double_asinh),
    M1("ACOSH", "DOUBLE", double_acosh),
    M1("ATANH", "DOUBLE", double_atanh),
    M1("CBRT", "DOUBLE", double_cbrt),
    M1("ERF", "DOUBLE", double_erf),
    M1("ERFC", "DOUBLE", double_erfc),
    M1("EXP", "DOUBLE", double_exp),
    M1("LN", "DOUBLE", double_log),
    M1("LOG", "DOUBLE", double_log),
    M2("LOG", "DOUBLE", double_log1),
    M1("LOG2", "DOUBLE", double_log2),
    M1("LOG10", "DOUBLE", double_log10),
    M1("SQRT", "DOUBLE", double_sqrt),
    M2("POWER", "DOUBLE", double_power),
    M2("POW", "DOUBLE", double_power),
    M2I("POWER", "DOUBLE", double_poweri),
    M2I("POW", "DOUBLE", double_poweri),
    M1("CEIL", "DOUBLE", double_ceiling),
    M1("CEILING", "DOUBLE", double_ceiling),
    M1("FLOOR", "DOUBLE", double_floor),
    M1("ROUND", "DOUBLE", double_round),
    M2I("ROUND", "DOUBLE", double_round1),
    M1("TRUNC", "DOUBLE", double_trunc),
    M2I("TRUNC", "DOUBLE", double_trunc1),
    M1("TRUNCATE", "DOUBLE", double_trunc),
    M2I("TRUNCATE", "DOUBLE", double_trunc1),
    M2("REMAINDER", "DOUBLE", double_remainder),
    M1("SIGN", "INTEGER", double_sign),
    M2("NANVL", "DOUBLE", r8_nanvl),
    M1("ISNULL", "BOOLEAN", double_isnull),
    M1("TO_CHAR", "CHAR", double_to_str),
    M1("TO_NCHAR", "CHAR", double_to_str),
    M1("STROF", "CHAR", double_to_str),
    M1("HEX", "CHAR", double_to_hex),
    Method{"RANDOM", "DOUBLE", 0, nullptr, double_random, 0, MTHD_SESSION_DEP, nullptr, 0},
    Method{"RANDOM_NORMAL", "DOUBLE", -1, &p_id, double_random_normal, 0,
           MTHD_SESSION_DEP | MTHD_NO_PREEVAL, nullptr, 0},
    Method{"SETSEED", "CHAR", 1, &p_d, double_setseed, 0, MTHD_SESSION_DEP | MTHD_NO_PREEVAL,
           nullptr, 0},
    M3("BETWEEN00", r8_between00),
    M3("BETWEEN01", r8_between01),
    M3("BETWEEN10", r8_between10),
    M3("BETWEEN11", r8_between11),
};
#undef M1
#undef M2
#undef M2I
#undef M3

// The commutator and negator start out null because they point at other elements of the same
// array; OpLinks fills them in afterwards.
#define OPB(sym, ret, fn) Operator{sym, "DOUBLE", "DOUBLE", ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
#define OPU(sym, fn) Operator{sym, "", "DOUBLE", "DOUBLE", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}

// These values index ops, so both must keep the same order. A row added to only one of them would
// shift the links onto the wrong operators, and an enumerator without a row would leave a zeroed
// record, with no compile error.
enum { O_EQ, O_NE, O_LT, O_GT, O_LE, O_GE, O_ADD, O_SUB, O_MUL, O_DIV, O_PLUS, O_MINUS, O_NUM };

Operator ops[O_NUM] = {
    OPB("=", "BOOLEAN", double_e_cmp_d),  OPB("<>", "BOOLEAN", double_ne_cmp_d),
    OPB("<", "BOOLEAN", double_l_cmp_d),  OPB(">", "BOOLEAN", double_g_cmp_d),
    OPB("<=", "BOOLEAN", double_le_cmp_d), OPB(">=", "BOOLEAN", double_ge_cmp_d),
    OPB("+", "DOUBLE", double_add_d),     OPB("-", "DOUBLE", double_sub_d),
    OPB("*", "DOUBLE", double_mul_d),     OPB("/", "DOUBLE", double_div_d),
    OPU("+", double_sadd),                OPU("-", double_ssub),
};
#undef OPB
#undef OPU

// Commutators and negators of the comparisons.
struct OpLinks {
  // Runs during static initialization, after ops because it is defined later in the same file.
  OpLinks() {
    // Each row is operator, commutator, negator: a < b equals b > a and is the opposite of a >= b.
    // The negators hold for NaN too, since the handlers compare through fp_order: NaN < 1 is false
    // and NaN >= 1 is true, whereas the plain C++ comparisons would both be false.
    static const int kLinks[6][3] = {{O_EQ, O_EQ, O_NE}, {O_NE, O_NE, O_EQ}, {O_LT, O_GT, O_GE},
                                     {O_GT, O_LT, O_LE}, {O_LE, O_GE, O_GT}, {O_GE, O_LE, O_LT}};
    // Only the six comparisons are linked; the arithmetic operators, + and * included, keep null
    // links.
    for (const auto &l : kLinks) {
      ops[l[0]].commutator = &ops[l[1]];
      ops[l[0]].negator = &ops[l[2]];
    }
  }
} op_links;

#define AG(name, ini, acc, fin, mrg, res, size) \
  Aggre{name, "DOUBLE", "DOUBLE", ini, acc, fin, nullptr, mrg, res, size, 0, 0, nullptr, 0, 0}
// The variance family shares one state and its start, accumulate and merge steps; members differ
// only in the final and result functions. Taking the size from R8VarState keeps it right when that
// struct changes.
#define AGV(name, fin, res)                                                          \
  AG(name, double_trans_data_ini, double_trans_data_accum, fin, double_trans_data_merge, res, \
     static_cast<int32_t>(sizeof(R8VarState)))

// STDDEV and STDEV use the final function of STDDEV_SAMP but a result function of their own, so a
// change to that final step affects three names.
Aggre aggrs[] = {
    AG("SUM", double_sum_ini, double_sum, double_sum_final, double_sum_merge, double_sum_result, 9),
    AG("AVG", double_avg_ini, double_avg, double_avg_final, double_avg_merge, double_avg_result, 16),
    AG("MIN", double_min_ini, double_min, double_min_final, double_min_merge, double_min_result, 9),
    AG("MAX", double_max_ini, double_max, double_max_final, double_max_merge, double_max_result, 9),
    AGV("STDDEV_POP", double_stddev_pop_final, double_stddev_pop_result),
    AGV("STDEVP", double_stddev_pop_final, double_stddev_pop_result),
    AGV("STDDEV_SAMP", double_stddev_samp_final, double_stddev_samp_result),
    AGV("STDDEV", double_stddev_samp_final, double_stddev_result),
    AGV("STDEV", double_stddev_samp_final, double_stddev_result),
    AGV("VAR_POP", double_var_pop_final, double_var_pop_result),
    AGV("VARP", double_var_pop_final, double_var_pop_result),
    AGV("VAR_SAMP", double_var_samp_final, double_var_samp_result),
    AGV("VARIANCE", double_var_samp_final, double_var_result),
    AGV("VAR", double_var_samp_final, double_var_result),
};
#undef AGV

// Input and result are FLOAT, yet the state is the same R8VarState as in the DOUBLE family.
#define AGF(name, ini, acc, fin, mrg, res) \
  Aggre{name, "FLOAT", "FLOAT", ini, acc, fin, nullptr, mrg, res, \
        static_cast<int32_t>(sizeof(R8VarState)), 0, 0, nullptr, 0, 0}

// STDDEV and VAR accumulate through float_var, STDDEVP and VARP through float_varp, so each pair
// must be kept in step.
Aggre float_var_aggrs[] = {
    AGF("STDDEV", float_var_ini, float_var, float_ftdev_final, float_var_merge, float_ftddev_result),
    AGF("VAR", float_var_ini, float_var, float_var_final, float_var_merge, float_var_result),
    AGF("STDDEVP", float_varp_ini, float_varp, float_ftdevp_final, float_varp_merge, float_ftdevp_result),
    AGF("VARP", float_varp_ini, float_varp, float_varp_final, float_varp_merge, float_varp_result),
};
#undef AGF
#undef AG

// Builds the array of record pointers that RegContrib takes. It stores addresses and copies
// nothing, so the links written by OpLinks are visible through it.
template <class T, int N>
struct PtrTab {
  // Taking the array by reference makes a wrong N a compile error.
  explicit PtrTab(T (&recs)[N]) {
    for (int i = 0; i < N; ++i) p[i] = &recs[i];
  }
  T *p[N];
};

// Counted from the tables, so a new row needs no change here; ops is sized by O_NUM instead.
constexpr int kMthdNum = sizeof(mthds) / sizeof(mthds[0]);
constexpr int kAggrNum = sizeof(aggrs) / sizeof(aggrs[0]);
constexpr int kFloatVarNum = sizeof(float_var_aggrs) / sizeof(float_var_aggrs[0]);
PtrTab<Method, kMthdNum> mthd_ptrs(mthds);
PtrTab<Operator, O_NUM> op_ptrs(ops);
PtrTab<Aggre, kAggrNum> aggr_ptrs(aggrs);
PtrTab<Aggre, kFloatVarNum> float_var_ptrs(float_var_aggrs);

}  // namespace

// The pointer tables and operator links are filled by constructors, so code that runs during the
// static initialization of another file may still find them empty.
const RegContrib double_reg_contrib = {"DOUBLE", mthd_ptrs.p, kMthdNum, op_ptrs.p, O_NUM,
                                       aggr_ptrs.p, kAggrNum};
// Brings aggregates only; the method and operator tables are null with a count of 0.
const RegContrib float_var_reg_contrib = {"FLOAT variance", nullptr, 0, nullptr, 0,
                                          float_var_ptrs.p, kFloatVarNum};
