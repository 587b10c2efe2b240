// The registry records of the NUMERIC module: functions, operators and
// aggregates.
#include "types/numeric/numeric_type.h"
#include "types/registry.h"

namespace {

// Fills static tables of methods, operators and aggregates and exposes them as two RegContrib
// records, which take arrays of pointers rather than arrays of records. PtrTab builds those
// pointer arrays, and OpLinks ties the comparison operators to each other once their table exists.
// Objects in one source file that need run-time initialisation get it in order of definition, so
// each table has to stand above whatever links or points into it. The records are not copied, so a
// link set in a table is also seen through its pointers.
template <class T, int N>
struct PtrTab {
  // Taking the array by reference makes N part of the type: a count that differs from the array's
  // size does not compile.
  explicit PtrTab(T (&recs)[N]) {
    for (int i = 0; i < N; ++i) p[i] = &recs[i];
  }
  T *p[N];
};

// Parameter lists are chains built from the tail: p_nn is one NUMERIC followed by p_n, and p_nl is
// a NUMERIC followed by a BIGINT. Several methods share a chain, so editing one changes the
// signature of all of them.
MthdParam p_n{"NUMERIC", nullptr, nullptr, 0, nullptr};
MthdParam p_nn{"NUMERIC", &p_n, nullptr, 0, nullptr};
MthdParam p_nnn{"NUMERIC", &p_nn, nullptr, 0, nullptr};
MthdParam p_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_ni{"NUMERIC", &p_i, nullptr, 0, nullptr};
MthdParam p_l{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p_nl{"NUMERIC", &p_l, nullptr, 0, nullptr};
MthdParam p_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_cc{"CHAR", &p_c, nullptr, 0, nullptr};
MthdParam p_nc{"NUMERIC", &p_c, nullptr, 0, nullptr};

// The argument count is given separately from the parameter chain and nothing here checks one
// against the other, so keep them in step.
#define FN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, 0, nullptr, 0}

// A name may appear more than once, told apart by argument count or type: TO_NUMBER has
// one-argument forms for CHAR and for NUMERIC. INTERVAL has -1 for its count and one CHAR
// parameter; numeric_interval reads argc itself. The declared types must suit the functions:
// FACTORIAL takes BIGINT because numeric_factorial reads an 8-byte integer, and LOG returns DOUBLE
// because numeric_log stores one.
Method mthds[] = {
    FN("ABS", "NUMERIC", 1, &p_n, numeric_abs),
    FN("SIGN", "INTEGER", 1, &p_n, numeric_sign),
    FN("CEIL", "NUMERIC", 1, &p_n, numeric_ceiling),
    FN("CEILING", "NUMERIC", 1, &p_n, numeric_ceiling),
    FN("FLOOR", "NUMERIC", 1, &p_n, numeric_floor),
    FN("ROUND", "NUMERIC", 1, &p_n, numeri_round),
    FN("ROUND", "NUMERIC", 2, &p_ni, numeri_round1),
    FN("ROUND_TIES_TO_EVEN", "NUMERIC", 1, &p_n, numeri_round_ties_to_even1),
    FN("ROUND_TIES_TO_EVEN", "NUMERIC", 2, &p_ni, numeri_round_ties_to_even2),
    FN("TRUNC", "NUMERIC", 1, &p_n, numeri_trunc),
    FN("TRUNC", "NUMERIC", 2, &p_ni, numeri_trunc1),
    FN("MOD", "NUMERIC", 2, &p_nn, numeric_mod_n),
    FN("REMAINDER", "NUMERIC", 2, &p_nn, numeric_remainder),
    FN("DIV", "NUMERIC", 2, &p_nn, numeric_mdiv),
    FN("GCD", "NUMERIC", 2, &p_nn, num_gcd),
    FN("LCM", "NUMERIC", 2, &p_nn, num_lcm),
    FN("FACTORIAL", "NUMERIC", 1, &p_l, numeric_factorial),
    FN("LOG", "DOUBLE", 2, &p_nn, numeric_log),
    FN("BITAND", "BIGINT", 2, &p_nl, ns_numeric::bit_and),
    FN("BIT_AND", "BIGINT", 2, &p_nl, ns_numeric::bit_and),
    FN("BETWEEN00", "BOOLEAN", 3, &p_nnn, num_between00),
    FN("BETWEEN01", "BOOLEAN", 3, &p_nnn, num_between01),
    FN("BETWEEN10", "BOOLEAN", 3, &p_nnn, num_between10),
    FN("BETWEEN11", "BOOLEAN", 3, &p_nnn, num_between11),
    FN("INTERVAL", "INTEGER", -1, &p_c, numeric_interval),
    FN("TO_CHAR", "CHAR", 1, &p_n, numeric_to_str),
    FN("STROF", "CHAR", 1, &p_n, numeric_to_str),
    FN("TO_NCHAR", "CHAR", 1, &p_n, numeric_to_str),
    FN("TO_CHAR", "CHAR", 2, &p_nc, numeric_to_str2),
    FN("TO_NUMBER", "NUMERIC", 1, &p_c, str_to_number),
    FN("TO_NUMBER", "NUMERIC", 2, &p_cc, str_to_number2),
    FN("TO_NUMBER", "NUMERIC", 1, &p_n, num_to_number),
    FN("NUMTOYMINTERVAL", "INTERVAL YEAR TO MONTH", 2, &p_nc, num_to_tlym_interval),
    FN("NUMTODSINTERVAL", "INTERVAL DAY TO SECOND", 2, &p_nc, num_to_tlds_interval),
};
#undef FN

// The commutator and negator links start out null here and are set afterwards by OpLinks.
#define OPB(sym, ret, fn) \
  Operator{sym, "NUMERIC", "NUMERIC", ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// The empty left type marks a prefix operator, which is how unary "-" differs from the binary one
// in the same table.
#define OPU(sym, fn) \
  Operator{sym, "", "NUMERIC", "NUMERIC", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}

// Indexes into ops, so the order here must match the order of its initialisers; a mismatch would
// make OpLinks join the wrong operators. O_NUM sizes the table, so it has to stay last.
enum { O_EQ, O_NE, O_LT, O_GT, O_LE, O_GE, O_ADD, O_SUB, O_MUL, O_DIV, O_MOD, O_PLUS, O_MINUS, O_NUM };

Operator ops[O_NUM] = {
    OPB("=", "BOOLEAN", numeric_e_cmp_n),   OPB("<>", "BOOLEAN", numeric_ne_cmp_n),
    OPB("<", "BOOLEAN", numeric_l_cmp_n),   OPB(">", "BOOLEAN", numeric_g_cmp_n),
    OPB("<=", "BOOLEAN", numeric_le_cmp_n), OPB(">=", "BOOLEAN", numeric_ge_cmp_n),
    OPB("+", "NUMERIC", numeric_add_n),     OPB("-", "NUMERIC", numeric_sub_n),
    OPB("*", "NUMERIC", numeric_mul_n),     OPB("/", "NUMERIC", numeric_div_n),
    OPB("%", "NUMERIC", numeric_mod_n),     OPU("+", numeric_sadd),
    OPU("-", numeric_ssub),
};
#undef OPB
#undef OPU

// The constructor does the work, run by the op_links object before main. It must be defined after
// ops, whose elements it writes to.
struct OpLinks {
  OpLinks() {
    // Each row is operator, commutator, negator. For "<": a < b equals b > a, and its opposite is
    // a >= b, hence O_LT, O_GT, O_GE. "=" and "<>" are their own commutators. Operators without a
    // row keep null links.
    static const int kLinks[6][3] = {{O_EQ, O_EQ, O_NE}, {O_NE, O_NE, O_EQ}, {O_LT, O_GT, O_GE},
                                     {O_GT, O_LT, O_LE}, {O_LE, O_GE, O_GT}, {O_GE, O_LE, O_LT}};
    for (const auto &l : kLinks) {
      ops[l[0]].commutator = &ops[l[1]];
      ops[l[0]].negator = &ops[l[2]];
    }
  }
} op_links;

// The size is that of the state struct the handlers work on, so it must change along with the
// handlers' struct. A kind of 1 also sets the field after it to 1; MEDIAN is the one entry that
// uses it.
#define AG(name, ini, acc, fin, mrg, res, size, kind) \
  Aggre{name, "NUMERIC", "NUMERIC", ini, acc, fin, nullptr, mrg, res, static_cast<int32_t>(size), kind, \
        kind == 1 ? 1 : 0, nullptr, 0, 0}
// The whole variance family shares one accumulator, final step, merge and SampData state. Entries
// differ only in the start function, which has a version for each pairing of variance or deviation
// with sample or population, and in the result function: VAR and VAR_SAMP start alike but finish
// differently.
#define AGS(name, ini, res)                                                                   \
  AG(name, ini, numeric_sample_internal, numeric_sample_internal_final, numeric_varpop_merge, res, \
     sizeof(SampData), 0)

// MIN and MAX share the MaxMinData layout but no handlers.
Aggre aggrs[] = {
    AG("MIN", numeric_min_ini, numeric_min, numeric_min_final, numeric_min_merge, numeric_min_result,
       sizeof(MaxMinData), 0),
    AG("MAX", numeric_max_ini, numeric_max, numeric_max_final, numeric_max_merge, numeric_max_result,
       sizeof(MaxMinData), 0),
    AG("SUM", numeric_sum_ini, numeric_sum, numeric_sum_final, numeric_sum_merge, numeric_sum_result,
       sizeof(SumData), 0),
    AG("AVG", numeric_avg_ini, numeric_avg, numeric_avg_final, numeric_avg_merge, numeric_avg_result,
       sizeof(AvgData), 0),
    AG("MEDIAN", numeric_median_ini, numeric_median, numeric_median_final, numeric_median_merge,
       numeric_median_result, sizeof(MedianData), 1),
};

// The variance family has its own contribution: the registry places it after
// the DOUBLE variance family, so that other argument types convert to DOUBLE.
Aggre var_aggrs[] = {
    AGS("VAR", numeric_varpsample_ini, numeric_variance_result),
    AGS("VARIANCE", numeric_varpsample_ini, numeric_variance_result),
    AGS("VAR_SAMP", numeric_varpsample_ini, numeric_sample_internal_result),
    AGS("VAR_POP", numeric_varpop_ini, numeric_sample_internal_result),
    AGS("VARP", numeric_varpop_ini, numeric_sample_internal_result),
    AGS("STDDEV", numeric_stddev_sample_ini, numeric_variance_result),
    AGS("STDEV", numeric_stddev_sample_ini, numeric_variance_result),
    AGS("STDDEV_SAMP", numeric_stddev_sample_ini, numeric_sample_internal_result),
    AGS("STDDEV_POP", numeric_stddev_pop_ini, numeric_sample_internal_result),
    AGS("STDEVP", numeric_stddev_pop_ini, numeric_sample_internal_result),
};
#undef AGS
#undef AG

// Counts come from the arrays, so a new row is picked up without another edit.
constexpr int kMthdNum = sizeof(mthds) / sizeof(mthds[0]);
constexpr int kAggrNum = sizeof(aggrs) / sizeof(aggrs[0]);
constexpr int kVarAggrNum = sizeof(var_aggrs) / sizeof(var_aggrs[0]);
PtrTab<Method, kMthdNum> mthd_ptrs(mthds);
PtrTab<Operator, O_NUM> op_ptrs(ops);
PtrTab<Aggre, kAggrNum> aggr_ptrs(aggrs);
PtrTab<Aggre, kVarAggrNum> var_aggr_ptrs(var_aggrs);

}  // namespace

// The header declares this constant extern, which gives it external linkage.
const RegContrib numeric_reg_contrib = {"NUMERIC", mthd_ptrs.p, kMthdNum, op_ptrs.p, O_NUM,
                                        aggr_ptrs.p, kAggrNum};
// A namespace-scope const is private to its source file by default; since the header does not
// declare this one, the line here makes it visible to the linker.
extern const RegContrib numeric_var_reg_contrib;
// Carries aggregates only: the method and operator tables are null with a count of 0.
const RegContrib numeric_var_reg_contrib = {"NUMERIC variance", nullptr, 0, nullptr, 0, var_aggr_ptrs.p, kVarAggrNum};
