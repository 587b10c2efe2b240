// The registry records of the four integer type modules: functions,
// operators and aggregates, one contribution per module.
#include "types/numeric/int_type.h"
#include "types/registry.h"

namespace {

// Turns a record array into an array of pointers to its elements, the shape in which the
// contributions at the end pass their records on. It points at the records and copies nothing, so
// a change to a record after the table is built still shows through it, and the array must live as
// long as the table; here both have static storage.
template <class T, int N>
struct PtrTab {
  // Taking the array by reference to exactly N elements makes a wrong count a compile error
  // instead of a short or overrunning table.
  explicit PtrTab(T (&recs)[N]) {
    for (int i = 0; i < N; ++i) p[i] = &recs[i];
  }
  T *p[N];
};

// Fills the commutator and negator pointers between the comparison records of one type. The links
// go by position, not by symbol, so the array must hold at least six records and begin with
// OPCMP's six in their order; records from index 6 on are left untouched.
template <int N>
void link_cmp_ops(Operator (&ops)[N]) {
  // Records 0..5 are =, <>, <, >, <=, >=.
  static const int kLinks[6][3] = {{0, 0, 1}, {1, 1, 0}, {2, 3, 5}, {3, 2, 4}, {4, 5, 3}, {5, 4, 2}};
  // Each row is {operator, commutator, negator}. Row {2, 3, 5} gives < the commutator >, as a < b
  // equals b > a, and the negator >=, as NOT (a < b) is a >= b. = and <> are their own
  // commutators.
  for (const auto &l : kLinks) {
    ops[l[0]].commutator = &ops[l[1]];
    ops[l[0]].negator = &ops[l[2]];
  }
}

// Builds one node of a linked parameter list. Since a node takes the address of its successor,
// lists are declared last parameter first, and a longer list reuses a shorter one as its tail:
// p_ttt leads to p_tt and then p_t. p_li is BIGINT followed by the INTEGER node p_i.
#define PARAM(var, type, next) MthdParam var{type, next, nullptr, 0, nullptr};
// n is written by hand and has to equal the length of the list that params starts; nothing here
// checks it.
#define FN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, 0, nullptr, 0}
// A binary operator whose two operands share the type t; only the result type can differ.
#define OPB(sym, t, ret, fn) \
  Operator{sym, t, t, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// A unary operator: the left operand type is the empty string, t is the right one, and the result
// has the same type.
#define OPU(sym, t, fn) \
  Operator{sym, "", t, t, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// Pastes the function names from prefix and suffix: P = int and S = i give int_e_cmp_i for "=".
// The order of the six is what link_cmp_ops indexes by, so reordering them would link the wrong
// operators without any error.
#define OPCMP(t, P, S)                                                                    \
  OPB("=", t, "BOOLEAN", P##_e_cmp_##S), OPB("<>", t, "BOOLEAN", P##_ne_cmp_##S),       \
      OPB("<", t, "BOOLEAN", P##_l_cmp_##S), OPB(">", t, "BOOLEAN", P##_g_cmp_##S),     \
      OPB("<=", t, "BOOLEAN", P##_le_cmp_##S), OPB(">=", t, "BOOLEAN", P##_ge_cmp_##S)
#define BETWEENS(N, p3)                                                                   \
  FN("BETWEEN00", "BOOLEAN", 3, p3, N##_between00), FN("BETWEEN01", "BOOLEAN", 3, p3, N##_between01), \
      FN("BETWEEN10", "BOOLEAN", 3, p3, N##_between10), FN("BETWEEN11", "BOOLEAN", 3, p3, N##_between11)
// Three names for one function, so a change to fn alters all of them.
#define TO_STRS(p1, fn) \
  FN("TO_CHAR", "CHAR", 1, p1, fn), FN("STROF", "CHAR", 1, p1, fn), FN("TO_NCHAR", "CHAR", 1, p1, fn)
// Pastes the step function and its _ini, _final, _merge and _result companions from one stem: tiny
// and min give tiny_min_ini, tiny_min and so on. size is the byte size of the running state and
// must match what those functions use.
#define AG(name, t, ret, P, what, size)                                                              \
  Aggre{name, t, ret, P##_##what##_ini, P##_##what, P##_##what##_final, nullptr, P##_##what##_merge, \
        P##_##what##_result, size, 0, 0, nullptr, 0, 0}

// ---- TINYINT --------------------------------------------------------------------------

PARAM(p_t, "TINYINT", nullptr)
PARAM(p_tt, "TINYINT", &p_t)
PARAM(p_ttt, "TINYINT", &p_tt)

Method t_mthds[] = {
    FN("ABS", "TINYINT", 1, &p_t, tiny_abs),
    FN("REMAINDER", "TINYINT", 2, &p_tt, tiny_remainder),
    FN("ISNULL", "BOOLEAN", 1, &p_t, tiny_isnull),
    BETWEENS(i1, &p_ttt),
    TO_STRS(&p_t, tiny_to_str),
};
Operator t_ops[] = {
    OPCMP("TINYINT", tiny, t),
    OPU("+", "TINYINT", tiny_sadd),
    OPU("-", "TINYINT", tiny_ssub),
};
// The MIN and MAX states in the four modules take one byte more than the value: 2, 3, 5 and 9 for
// widths 1, 2, 4 and 8. COUNT is registered in this module only. SUM is in none of them;
// int_sum_for supplies integer records in place of a SUM over NUMERIC.
Aggre t_aggrs[] = {
    AG("MIN", "TINYINT", "TINYINT", tiny, min, 2),
    AG("MAX", "TINYINT", "TINYINT", tiny, max, 2),
    AG("COUNT", "TINYINT", "BIGINT", tiny, count, 8),
};

// ---- SMALLINT -------------------------------------------------------------------------

PARAM(p_s, "SMALLINT", nullptr)
PARAM(p_ss, "SMALLINT", &p_s)
PARAM(p_sss, "SMALLINT", &p_ss)

Method s_mthds[] = {
    FN("ABS", "SMALLINT", 1, &p_s, short_abs),
    FN("SIGN", "INTEGER", 1, &p_s, short_sign),
    FN("REMAINDER", "SMALLINT", 2, &p_ss, short_remainder),
    FN("ISNULL", "BOOLEAN", 1, &p_s, short_isnull),
    BETWEENS(i2, &p_sss),
    TO_STRS(&p_s, short_to_str),
};
Operator s_ops[] = {
    OPCMP("SMALLINT", short, s),
    OPU("+", "SMALLINT", short_sadd),
    OPU("-", "SMALLINT", short_ssub),
};
Aggre s_aggrs[] = {
    AG("MIN", "SMALLINT", "SMALLINT", short, min, 3),
    AG("MAX", "SMALLINT", "SMALLINT", short, max, 3),
};

// ---- INTEGER --------------------------------------------------------------------------

PARAM(p_i, "INTEGER", nullptr)
PARAM(p_ii, "INTEGER", &p_i)
PARAM(p_iii, "INTEGER", &p_ii)

Method i_mthds[] = {
    FN("BITAND", "INTEGER", 2, &p_ii, ns_integer::bit_and),
    FN("BIT_AND", "INTEGER", 2, &p_ii, ns_integer::bit_and),
    FN("BIT_OR", "INTEGER", 2, &p_ii, ns_integer::bit_or),
    FN("BIT_XOR", "INTEGER", 2, &p_ii, ns_integer::bit_xor),
    FN("BIT_NOT", "INTEGER", 1, &p_i, ns_integer::bit_not),
    FN("SHL", "INTEGER", 2, &p_ii, ns_integer::shift_l),
    FN("SHR", "INTEGER", 2, &p_ii, ns_integer::shift_r),
    FN("BIT_TEST", "INTEGER", 2, &p_ii, ns_integer::bit_test),
    FN("BIT_SET", "INTEGER", 2, &p_ii, ns_integer::bit_set),
    FN("BIT_CLR", "INTEGER", 2, &p_ii, ns_integer::bit_clr),
    FN("ABS", "INTEGER", 1, &p_i, int_abs),
    FN("SIGN", "INTEGER", 1, &p_i, int_sign),
    FN("REMAINDER", "INTEGER", 2, &p_ii, int_remainder),
    BETWEENS(i4, &p_iii),
    TO_STRS(&p_i, int_to_str),
    FN("TO_HEX", "CHAR", 1, &p_i, i4_to_hex),
};
// +, - and * are declared with a BIGINT result, which has room for results outside INTEGER:
// 2147483647 + 1 is 2147483648. / is declared DOUBLE, so 7 / 2 can be 3.5.
Operator i_ops[] = {
    OPCMP("INTEGER", int, i),
    OPB("+", "INTEGER", "BIGINT", int_add_i),
    OPB("-", "INTEGER", "BIGINT", int_sub_i),
    OPB("*", "INTEGER", "BIGINT", int_mul_i),
    OPB("/", "INTEGER", "DOUBLE", int_div_i),
    OPB("%", "INTEGER", "INTEGER", int_mod_i),
    OPU("+", "INTEGER", int_sadd),
    OPU("-", "INTEGER", int_ssub),
};
Aggre i_aggrs[] = {
    AG("MIN", "INTEGER", "INTEGER", int, min, 5),
    AG("MAX", "INTEGER", "INTEGER", int, max, 5),
};

// ---- BIGINT ---------------------------------------------------------------------------

PARAM(p_l, "BIGINT", nullptr)
PARAM(p_ll, "BIGINT", &p_l)
PARAM(p_lll, "BIGINT", &p_ll)
PARAM(p_li, "BIGINT", &p_i)

Method l_mthds[] = {
    FN("BITAND", "BIGINT", 2, &p_ll, ns_bigint::bit_and),
    FN("BIT_AND", "BIGINT", 2, &p_ll, ns_bigint::bit_and),
    FN("BIT_OR", "BIGINT", 2, &p_ll, ns_bigint::bit_or),
    FN("BIT_XOR", "BIGINT", 2, &p_ll, ns_bigint::bit_xor),
    FN("BIT_NOT", "BIGINT", 1, &p_l, ns_bigint::bit_not),
    FN("SHL", "BIGINT", 2, &p_li, ns_bigint::shift_l),
    FN("SHR", "BIGINT", 2, &p_li, ns_bigint::shift_r),
    FN("BIT_TEST", "INTEGER", 2, &p_li, ns_bigint::bit_test),
    FN("BIT_SET", "BIGINT", 2, &p_li, ns_bigint::bit_set),
    FN("BIT_CLR", "BIGINT", 2, &p_li, ns_bigint::bit_clr),
    FN("SIGN", "INTEGER", 1, &p_l, long_sign),
    FN("REMAINDER", "BIGINT", 2, &p_ll, long_remainder),
    FN("ISNULL", "BOOLEAN", 1, &p_l, bigint_isnull),
    BETWEENS(i8, &p_lll),
    TO_STRS(&p_l, long_to_str),
    FN("HEX", "CHAR", 1, &p_l, i8_hex),
    FN("TO_HEX", "CHAR", 1, &p_l, i8_to_hex),
    FN("BIN", "CHAR", 1, &p_l, i8_to_bin),
    FN("INET_NTOA", "CHAR", 1, &p_l, inet4_ntoa),
};
// Here +, - and * keep the operand type, with no wider integer to go to. &, |, ^ and ~ run the
// same functions as BIT_AND, BIT_OR, BIT_XOR and BIT_NOT, so a change there reaches both
// spellings.
Operator l_ops[] = {
    OPCMP("BIGINT", long, l),
    OPB("+", "BIGINT", "BIGINT", long_add_l),
    OPB("-", "BIGINT", "BIGINT", long_sub_l),
    OPB("*", "BIGINT", "BIGINT", long_mul_l),
    OPB("/", "BIGINT", "DOUBLE", long_div_l),
    OPB("%", "BIGINT", "BIGINT", long_mod),
    OPU("-", "BIGINT", long_ssub),
    OPB("&", "BIGINT", "BIGINT", ns_bigint::bit_and),
    OPB("|", "BIGINT", "BIGINT", ns_bigint::bit_or),
    OPB("^", "BIGINT", "BIGINT", ns_bigint::bit_xor),
    OPU("~", "BIGINT", ns_bigint::bit_not),
    OPB("<<", "BIGINT", "BIGINT", ns_bigint::shift_l),
    OPB(">>", "BIGINT", "BIGINT", ns_bigint::shift_r),
};
Aggre l_aggrs[] = {
    AG("MIN", "BIGINT", "BIGINT", long, min, 9),
    AG("MAX", "BIGINT", "BIGINT", long, max, 9),
};

#undef PARAM
#undef FN
#undef OPB
#undef OPU
#undef OPCMP
#undef BETWEENS
#undef TO_STRS
#undef AG

// Works on true arrays only; on a pointer it would divide the pointer's size by the element's.
#define COUNT_OF(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// Exists for its constructor, which runs the linking during static initialization. The object is
// defined after the four operator arrays because objects in one source file are initialized in
// order of definition, so the records are in place before they are linked.
struct Links {
  Links() {
    link_cmp_ops(t_ops);
    link_cmp_ops(s_ops);
    link_cmp_ops(i_ops);
    link_cmp_ops(l_ops);
  }
} links;

// The tables hold addresses, so they would see the operator links even if they were built before
// them.
PtrTab<Method, COUNT_OF(t_mthds)> t_mp(t_mthds);
PtrTab<Operator, COUNT_OF(t_ops)> t_op(t_ops);
PtrTab<Aggre, COUNT_OF(t_aggrs)> t_ap(t_aggrs);
PtrTab<Method, COUNT_OF(s_mthds)> s_mp(s_mthds);
PtrTab<Operator, COUNT_OF(s_ops)> s_op(s_ops);
PtrTab<Aggre, COUNT_OF(s_aggrs)> s_ap(s_aggrs);
PtrTab<Method, COUNT_OF(i_mthds)> i_mp(i_mthds);
PtrTab<Operator, COUNT_OF(i_ops)> i_op(i_ops);
PtrTab<Aggre, COUNT_OF(i_aggrs)> i_ap(i_aggrs);
PtrTab<Method, COUNT_OF(l_mthds)> l_mp(l_mthds);
PtrTab<Operator, COUNT_OF(l_ops)> l_op(l_ops);
PtrTab<Aggre, COUNT_OF(l_aggrs)> l_ap(l_aggrs);

}  // namespace

// Each pointer table is paired with the count of the array it was built from: 10 functions, 8
// operators and 3 aggregates here. The tables are filled by constructors, and initialization order
// between source files is not fixed, so another file's static initializer must not rely on their
// contents.
const RegContrib tinyint_reg_contrib = {"TINYINT", t_mp.p, COUNT_OF(t_mthds), t_op.p, COUNT_OF(t_ops),
                                        t_ap.p, COUNT_OF(t_aggrs)};
const RegContrib smallint_reg_contrib = {"SMALLINT", s_mp.p, COUNT_OF(s_mthds), s_op.p, COUNT_OF(s_ops),
                                         s_ap.p, COUNT_OF(s_aggrs)};
const RegContrib integer_reg_contrib = {"INTEGER", i_mp.p, COUNT_OF(i_mthds), i_op.p, COUNT_OF(i_ops),
                                        i_ap.p, COUNT_OF(i_aggrs)};
const RegContrib bigint_reg_contrib = {"BIGINT", l_mp.p, COUNT_OF(l_mthds), l_op.p, COUNT_OF(l_ops),
                                       l_ap.p, COUNT_OF(l_aggrs)};
