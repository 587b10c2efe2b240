// The registry records of the CHAR module: the comparison, catalog-name,
// LIKE and concatenation operators, the BETWEEN, ISNULL, CONCAT, ATOF and
// ATOL functions, the character-set conversion, text encoding and pinyin
// functions, and the MIN and MAX aggregates.
#include "types/registry.h"
#include "types/string/char_encode.h"
#include "types/string/char_func.h"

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

Method mtd_concat{"CONCAT", "CHAR", 2, &p_c2, str_link_method, 0, 0, nullptr, 0};

// Character-set conversion, text encodings and pinyin
namespace {

MthdParam p_enc_clob{"CLOB", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_to{"TINYINT", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_from{"TINYINT", &p_enc_to, nullptr, 0, nullptr};
MthdParam p_enc_conv{"CHAR", &p_enc_from, nullptr, 0, nullptr};

#define ENC_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
Method encode_mthds[] = {
    ENC_FN("CONVERT", "CHAR", 2, &p_c2, char_convert01),
    ENC_FN("CONVERT", "CHAR", 3, &p_c3, char_convert02),
    ENC_FN("TO_CHAR", "CHAR", 1, &p_c1, str_to_nstr),
    ENC_FN("TO_CHAR", "CHAR", 1, &p_enc_clob, clob_to_nstr),
    ENC_FN("HEX", "CHAR", 1, &p_c1, vc2hex),
    ENC_FN("UNHEX", "CHAR", 1, &p_c1, hex2char),
    ENC_FN("CHR", "CHAR", 1, &p_enc_i8, int_to_char),
    ENC_FN("CONV", "CHAR", 3, &p_enc_conv, nbase_to_nbase),
    ENC_FN("INET_ATON", "BIGINT", 1, &p_c1, inet4_aton),
    ENC_FN("PINYIN", "CHAR", 1, &p_c1, str_to_py),
    ENC_FN("PINYIN1", "CHAR", 1, &p_c1, str_to_py1),
};
#undef ENC_FN

}  // namespace

namespace {

Method *const char_mthd_ptrs[] = {&char_mthds[0], &char_mthds[1], &char_mthds[2], &char_mthds[3],
                                  &char_mthds[4], &mtd_concat,    &mtd_atof,      &mtd_atoi,
                                  // character-set conversion, text encodings and pinyin
                                  &encode_mthds[0], &encode_mthds[1], &encode_mthds[2],
                                  &encode_mthds[3], &encode_mthds[4], &encode_mthds[5],
                                  &encode_mthds[6], &encode_mthds[7], &encode_mthds[8],
                                  &encode_mthds[9], &encode_mthds[10]};
Operator *const char_op_ptrs[] = {&op_str_e_cmp,    &op_str_ne_cmp,    &op_str_l_cmp, &op_str_g_cmp,
                                  &op_str_le_cmp,   &op_str_ge_cmp,    &op_cata_str_cmp,
                                  &op_cata_istr_cmp, &op_str_like,     &op_str_notlike, &vc_op_link_s};
Aggre *const char_aggr_ptrs[] = {&agg_min_str, &agg_max_str};
constexpr int kCharMthdNum = sizeof char_mthd_ptrs / sizeof char_mthd_ptrs[0];
constexpr int kCharOpNum = sizeof char_op_ptrs / sizeof char_op_ptrs[0];

}  // namespace

const RegContrib char_reg_contrib = {"CHAR", char_mthd_ptrs, kCharMthdNum, char_op_ptrs, kCharOpNum,
                                     char_aggr_ptrs, 2};
