// The registry records of the CHAR module: the comparison, catalog-name,
// LIKE and concatenation operators, the BETWEEN, ISNULL, ATOF and ATOL
// functions, the string functions and the MIN and MAX aggregates.
#include <array>
#include <cstddef>

#include "types/registry.h"
#include "types/string/char_func.h"
#include "types/string/char_rewrite.h"

#define CHAR_OP(sym, ret, comm, neg, fn) \
  Operator { sym, "CHAR", "CHAR", ret, nullptr, nullptr, nullptr, comm, neg, fn, 0, 0 }

// Commutator: the operator with the same result for swapped operands;
// negator: the operator with the opposite result.
Operator op_str_e_cmp = CHAR_OP("=", "BOOLEAN", &op_str_e_cmp, &op_str_ne_cmp, str_e_cmp);
Operator op_str_ne_cmp = CHAR_OP("<>", "BOOLEAN", &op_str_ne_cmp, &op_str_e_cmp, str_ne_cmp);
Operator op_str_l_cmp = CHAR_OP("<", "BOOLEAN", &op_str_g_cmp, &op_str_ge_cmp, str_l_cmp);
Operator op_str_g_cmp = CHAR_OP(">", "BOOLEAN", &op_str_l_cmp, &op_str_le_cmp, str_g_cmp);
Operator op_str_le_cmp = CHAR_OP("<=", "BOOLEAN", &op_str_ge_cmp, &op_str_g_cmp, str_le_cmp);
Operator op_str_ge_cmp = CHAR_OP(">=", "BOOLEAN", &op_str_le_cmp, &op_str_l_cmp, str_ge_cmp);
Operator op_cata_str_cmp = CHAR_OP("~2", "BOOLEAN", &op_cata_str_cmp, nullptr, cata_str_e_cmp);
Operator op_cata_istr_cmp = CHAR_OP("~1", "BOOLEAN", &op_cata_istr_cmp, nullptr, cata_istr_e_cmp);
Operator op_str_like = CHAR_OP("LIKE", "BOOLEAN", nullptr, nullptr, str_like);
Operator op_str_notlike = CHAR_OP("NOTLIKE", "BOOLEAN", nullptr, nullptr, str_notlike);
Operator vc_op_link_s = CHAR_OP("||", "CHAR", nullptr, nullptr, str_link_opt);
#undef CHAR_OP

namespace {

MthdParam p_c1{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_c2{"CHAR", &p_c1, nullptr, 0, nullptr};
MthdParam p_c3{"CHAR", &p_c2, nullptr, 0, nullptr};

#define CHAR_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
Method char_mthds[] = {
    CHAR_FN("BETWEEN00", "BOOLEAN", 3, &p_c3, str_between00),
    CHAR_FN("BETWEEN01", "BOOLEAN", 3, &p_c3, str_between01),
    CHAR_FN("BETWEEN10", "BOOLEAN", 3, &p_c3, str_between10),
    CHAR_FN("BETWEEN11", "BOOLEAN", 3, &p_c3, str_between11),
    CHAR_FN("ISNULL", "BOOLEAN", 1, &p_c1, str_isnull),
};
#undef CHAR_FN

}  // namespace

// <replacement, case and concatenation functions>
// CONCAT, CONCAT_WS and ELT take any number of texts.
Method mtd_str_concat{"CONCAT", "CHAR", -1, &p_c1, str_concat, 0, 0, nullptr, 0};

namespace {

MthdParam p_rw_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_rw_iic_3{"INTEGER", &p_rw_c, nullptr, 0, nullptr};
MthdParam p_rw_iic_2{"INTEGER", &p_rw_iic_3, nullptr, 0, nullptr};
MthdParam p_rw_ciic{"CHAR", &p_rw_iic_2, nullptr, 0, nullptr};

#define RW_FN(sql, n, params, fn) Method{sql, "CHAR", n, params, fn, 0, 0, nullptr, 0}
Method rewrite_mthds[] = {
    RW_FN("REPLACE", 2, &p_c2, str_replace2),
    RW_FN("REPLACE", 3, &p_c3, str_replace),
    RW_FN("TRANSLATE", 3, &p_c3, str_translate),
    RW_FN("STUFF", 4, &p_rw_ciic, str_stuff),
    RW_FN("INSERT", 4, &p_rw_ciic, str_stuff),
    RW_FN("REVERSE", 1, &p_c1, str_reverse),
    RW_FN("REVERSE_STR", 1, &p_c1, str_reverse),
    RW_FN("UPPER", 1, &p_c1, str_upper),
    RW_FN("UCASE", 1, &p_c1, str_upper),
    RW_FN("LOWER", 1, &p_c1, str_lower),
    RW_FN("LCASE", 1, &p_c1, str_lower),
    RW_FN("INITCAP", 1, &p_c1, initcap),
    RW_FN("CONCAT_WS", -1, &p_c1, str_concat_ws),
    RW_FN("ELT", -1, &p_c1, str_elt),
};
#undef RW_FN

// </replacement, case and concatenation functions>

// The module's records: single ones, then whole blocks.
template <std::size_t S, std::size_t... N>
constexpr std::array<Method *, (S + ... + N)> join_mthds(Method *const (&singles)[S], Method (&...blocks)[N]) {
  std::array<Method *, (S + ... + N)> out{};
  std::size_t k = 0;
  for (Method *m : singles) out[k++] = m;
  (
      [&] {
        for (Method &m : blocks) out[k++] = &m;
      }(),
      ...);
  return out;
}

constexpr Method *char_single_mthds[] = {&mtd_atof, &mtd_atoi, &mtd_str_concat};
constexpr auto char_mthd_ptrs = join_mthds(char_single_mthds, char_mthds, rewrite_mthds);
Operator *const char_op_ptrs[] = {&op_str_e_cmp,    &op_str_ne_cmp,    &op_str_l_cmp, &op_str_g_cmp,
                                  &op_str_le_cmp,   &op_str_ge_cmp,    &op_cata_str_cmp,
                                  &op_cata_istr_cmp, &op_str_like,     &op_str_notlike, &vc_op_link_s};
Aggre *const char_aggr_ptrs[] = {&agg_min_str, &agg_max_str};
constexpr int kCharMthdNum = static_cast<int>(std::tuple_size_v<decltype(char_mthd_ptrs)>);
constexpr int kCharOpNum = sizeof char_op_ptrs / sizeof char_op_ptrs[0];

}  // namespace

const RegContrib char_reg_contrib = {"CHAR", char_mthd_ptrs.data(), kCharMthdNum, char_op_ptrs, kCharOpNum,
                                     char_aggr_ptrs, 2};
