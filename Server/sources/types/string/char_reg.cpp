// The registry records of the CHAR module: the comparison, catalog-name,
// LIKE, CONTAINS and concatenation operators, the BETWEEN, ISNULL, ATOF and
// ATOL functions, the string functions, the character-set conversion, text
// encoding and pinyin functions and the aggregates MIN, MAX, WM_CONCAT,
// GROUP_CONCAT and LISTAGG.
#include <algorithm>
#include <array>
#include <utility>

#include "types/reg_ptrs.h"
#include "types/registry.h"
#include "types/string/char_encode.h"
#include "types/string/char_func.h"
#include "types/string/char_rewrite.h"
#include "types/string/char_search.h"

// Builds the static records that describe the CHAR operators and functions to the registry, and
// gathers their addresses into the one contribution record at the end. Each record ties an SQL
// name and a signature to the C++ function that does the work; nothing is computed here. Parameter
// lists are linked chains shared between records, and functions with several names or forms get
// one record per name and form. Pointer arrays then collect the records, and their counts travel
// with them in char_reg_contrib, so a record reaches the registry through that object only if one
// of those arrays holds its address.
#define CHAR_OP(sym, ret, comm, neg, fn) \
  Operator { sym, "CHAR", "CHAR", ret, nullptr, nullptr, nullptr, comm, neg, fn, 0, 0 }

// Commutator: the operator with the same result for swapped operands;
// negator: the operator with the opposite result.
Operator op_str_e_cmp = CHAR_OP("=", "BOOLEAN", &op_str_e_cmp, &op_str_ne_cmp, str_e_cmp);
Operator op_str_ne_cmp = CHAR_OP("<>", "BOOLEAN", &op_str_ne_cmp, &op_str_e_cmp, str_ne_cmp);
// The two links differ for an ordering: a < b equals b > a, so the commutator is ">", while NOT (a
// < b) is a >= b, so the negator is ">=". The links must stay mutual: ">" names "<" as its
// commutator, and ">=" names "<" as its negator.
Operator op_str_l_cmp = CHAR_OP("<", "BOOLEAN", &op_str_g_cmp, &op_str_ge_cmp, str_l_cmp);
Operator op_str_g_cmp = CHAR_OP(">", "BOOLEAN", &op_str_l_cmp, &op_str_le_cmp, str_g_cmp);
Operator op_str_le_cmp = CHAR_OP("<=", "BOOLEAN", &op_str_ge_cmp, &op_str_g_cmp, str_le_cmp);
Operator op_str_ge_cmp = CHAR_OP(">=", "BOOLEAN", &op_str_le_cmp, &op_str_l_cmp, str_ge_cmp);
// Both catalog-name comparisons are their own commutator, as equality is, but have no opposite
// operator to name, so the negator stays null.
Operator op_cata_str_cmp = CHAR_OP("~2", "BOOLEAN", &op_cata_str_cmp, nullptr, cata_str_e_cmp);
Operator op_cata_istr_cmp = CHAR_OP("~1", "BOOLEAN", &op_cata_istr_cmp, nullptr, cata_istr_e_cmp);
// Text and pattern play different roles, so swapping them changes the result and there is no
// commutator. The negator is null in both LIKE records, so neither leads to the other through
// these links.
Operator op_str_like = CHAR_OP("LIKE", "BOOLEAN", nullptr, nullptr, str_like);
Operator op_str_notlike = CHAR_OP("NOTLIKE", "BOOLEAN", nullptr, nullptr, str_notlike);
// Order matters here too: 'a' || 'b' is 'ab' but 'b' || 'a' is 'ba'. A negator has no meaning for
// a CHAR result.
Operator vc_op_link_s = CHAR_OP("||", "CHAR", nullptr, nullptr, str_link_opt);
#undef CHAR_OP

namespace {

// The second field links to the next parameter, so a chain is defined from its last parameter
// backwards and a method points at its first. p_c3 leads to p_c2, then p_c1, then null: three
// CHARs. Tails are shared, so a changed type in p_c1 would change every signature that ends in it.
MthdParam p_c1{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_c2{"CHAR", &p_c1, nullptr, 0, nullptr};
MthdParam p_c3{"CHAR", &p_c2, nullptr, 0, nullptr};

#define CHAR_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
// These entries are picked by index in char_base_ptrs, so a new one also needs its own pointer
// there. The parameter count must equal the length of the chain: 3 goes with p_c3, 1 with p_c1.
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

// Character-set conversion, text encodings and pinyin
namespace {

MthdParam p_enc_clob{"CLOB", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_i8{"BIGINT", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_to{"TINYINT", nullptr, nullptr, 0, nullptr};
MthdParam p_enc_from{"TINYINT", &p_enc_to, nullptr, 0, nullptr};
// First parameter of CONV, whose chain reads CHAR, TINYINT, TINYINT.
MthdParam p_enc_conv{"CHAR", &p_enc_from, nullptr, 0, nullptr};

#define ENC_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
// A name may repeat as long as its signatures differ: CONVERT by the number of parameters, TO_CHAR
// by the type of its single one (CHAR or CLOB).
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

MthdParam p_rw_c{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_rw_iic_3{"INTEGER", &p_rw_c, nullptr, 0, nullptr};
MthdParam p_rw_iic_2{"INTEGER", &p_rw_iic_3, nullptr, 0, nullptr};
// Reads CHAR, INTEGER, INTEGER, CHAR; the digits in the names of the two links before it are their
// positions in this list.
MthdParam p_rw_ciic{"CHAR", &p_rw_iic_2, nullptr, 0, nullptr};
MthdParam p_rw_i{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam p_rw_ii{"INTEGER", &p_rw_i, nullptr, 0, nullptr};
MthdParam p_rw_ci{"CHAR", &p_rw_i, nullptr, 0, nullptr};
MthdParam p_rw_cci{"CHAR", &p_rw_ci, nullptr, 0, nullptr};
MthdParam p_rw_cii{"CHAR", &p_rw_ii, nullptr, 0, nullptr};
MthdParam p_rw_ccii{"CHAR", &p_rw_cii, nullptr, 0, nullptr};

// Takes no return type, unlike the other method macros: each record made with it returns CHAR.
#define RW_FN(sql, n, params, fn) Method{sql, "CHAR", n, params, fn, 0, 0, nullptr, 0}
// Synonyms such as STUFF and INSERT are separate records with the same function and chain, so a
// signature change has to be made in both.
Method rewrite_mthds[] = {
    RW_FN("REPLACE", 2, &p_c2, str_replace2),
    RW_FN("REPLACE", 3, &p_c3, str_replace),
    RW_FN("TRANSLATE", 3, &p_c3, str_translate),
    RW_FN("STUFF", 4, &p_rw_ciic, str_stuff),
    RW_FN("INSERT", 4, &p_rw_ciic, str_stuff),
    RW_FN("OVERLAY", 4, &p_rw_ccii, str_overlay),
    RW_FN("OVERLAY", 3, &p_rw_cci, str_overlay1),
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

// Length, position and search; substring, trim and padding.
MthdParam s_c1{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam s_c2{"CHAR", &s_c1, nullptr, 0, nullptr};
MthdParam s_i1{"INTEGER", nullptr, nullptr, 0, nullptr};
MthdParam s_i2{"INTEGER", &s_i1, nullptr, 0, nullptr};
MthdParam s_c_i_i{"CHAR", &s_i2, nullptr, 0, nullptr};
MthdParam s_c_i{"CHAR", &s_i1, nullptr, 0, nullptr};
MthdParam s_i_c{"INTEGER", &s_c1, nullptr, 0, nullptr};
MthdParam s_c_i_c{"CHAR", &s_i_c, nullptr, 0, nullptr};
// Same shape as s_c_i, CHAR then INTEGER; it serves as the tail of s_c_c_ci, which therefore has
// three parameters, not four.
MthdParam s_c_ci{"CHAR", &s_i1, nullptr, 0, nullptr};
MthdParam s_c_c_ci{"CHAR", &s_c_ci, nullptr, 0, nullptr};
MthdParam s_c_c_ii{"CHAR", &s_c_i_i, nullptr, 0, nullptr};
MthdParam s_n1{"NUMERIC", nullptr, nullptr, 0, nullptr};
MthdParam s_n2{"NUMERIC", &s_n1, nullptr, 0, nullptr};
// Used by the three-argument SUBSTRB alone; the two-argument form declares its position as
// INTEGER.
MthdParam s_c_n_n{"CHAR", &s_n2, nullptr, 0, nullptr};

#define STR_FN(sql, ret, n, params, fn) Method{sql, ret, n, params, fn, 0, 0, nullptr, 0}
// A signature does not show the roles of its arguments: INSTR and LOCATE both declare two CHARs
// but call different functions, while POSITION shares the one of INSTR. For a count of -1 the
// chain holds a single parameter that stands for all the arguments.
Method char_search_mthds[] = {
    STR_FN("LENGTH", "INTEGER", 1, &s_c1, str_len),
    STR_FN("LEN", "INTEGER", 1, &s_c1, str_len),
    STR_FN("CHAR_LENGTH", "INTEGER", 1, &s_c1, str_len),
    STR_FN("CHARACTER_LENGTH", "INTEGER", 1, &s_c1, str_len),
    STR_FN("LENGTHB", "INTEGER", 1, &s_c1, str_blen),
    STR_FN("OCTET_LENGTH", "INTEGER", 1, &s_c1, str_blen),
    STR_FN("BLENGTH", "INTEGER", 1, &s_c1, str_blen),
    STR_FN("BLEN", "INTEGER", 1, &s_c1, str_blen),
    STR_FN("BIT_LENGTH", "INTEGER", 1, &s_c1, str_bit_length),
    STR_FN("ASCII", "INTEGER", 1, &s_c1, char_ascii),
    STR_FN("STRCMP", "TINYINT", 2, &s_c2, str_strcmp),
    STR_FN("STARTS_WITH", "BOOLEAN", 2, &s_c2, str_starts_with),
    STR_FN("INSTR", "INTEGER", 2, &s_c2, str_str_p2),
    STR_FN("POSITION", "INTEGER", 2, &s_c2, str_str_p2),
    STR_FN("LOCATE", "INTEGER", 2, &s_c2, str_locate_p2),
    STR_FN("INSTR", "INTEGER", 3, &s_c_c_ci, str_str_p3),
    STR_FN("LOCATE", "INTEGER", 3, &s_c_c_ci, str_locate_p3),
    STR_FN("INSTR", "INTEGER", 4, &s_c_c_ii, str_str_p4),
    STR_FN("STRPOS", "INTEGER", 2, &s_c2, str_strpos),
    STR_FN("INSTRB", "INTEGER", 2, &s_c2, strb_str_p2),
    STR_FN("INSTRB", "INTEGER", 3, &s_c_c_ci, strb_str_p3),
    STR_FN("INSTRB", "INTEGER", 4, &s_c_c_ii, strb_str_p4),
    STR_FN("FIND_IN_SET", "INTEGER", 2, &s_c2, find_in_set),
    STR_FN("FIELD", "INTEGER", -1, &s_c1, str_field),
    STR_FN("NUM_NULLS", "INTEGER", -1, &s_c1, num_nulls),
    STR_FN("NUM_NONNULLS", "INTEGER", -1, &s_c1, num_nonnulls),
    STR_FN("SUBSTR", "CHAR", 3, &s_c_i_i, str_substr3),
    STR_FN("SUBSTRING", "CHAR", 3, &s_c_i_i, str_substr3),
    STR_FN("MID", "CHAR", 3, &s_c_i_i, str_substr3),
    STR_FN("SUBSTR", "CHAR", 2, &s_c_i, str_substr2),
    STR_FN("SUBSTRING", "CHAR", 2, &s_c_i, str_substr2),
    STR_FN("MID", "CHAR", 2, &s_c_i, str_substr2),
    STR_FN("SUBSTRING_INDEX", "CHAR", 3, &s_c_c_ci, str_substr_idx),
    STR_FN("SPLIT_PART", "CHAR", 3, &s_c_c_ci, str_split_part),
    STR_FN("LEFT", "CHAR", 2, &s_c_i, str_left),
    STR_FN("HEADING", "CHAR", 2, &s_c_i, str_left),
    STR_FN("RIGHT", "CHAR", 2, &s_c_i, str_right),
    STR_FN("TAILING", "CHAR", 2, &s_c_i, str_right),
    STR_FN("LEFTB", "CHAR", 2, &s_c_i, str_leftb),
    STR_FN("RIGHTB", "CHAR", 2, &s_c_i, str_rightb),
    STR_FN("SUBSTRB", "CHAR", 3, &s_c_n_n, str_substrb3),
    STR_FN("SUBSTRB", "CHAR", 2, &s_c_i, str_substrb2),
    STR_FN("TRIM", "CHAR", 1, &s_c1, str_trim),
    STR_FN("BTRIM", "CHAR", 1, &s_c1, str_trim),
    STR_FN("LTRIM", "CHAR", 1, &s_c1, str_ltrim),
    STR_FN("RTRIM", "CHAR", 1, &s_c1, str_rtrim),
    STR_FN("TRIM", "CHAR", 2, &s_c2, str_trim2),
    STR_FN("LTRIM", "CHAR", 2, &s_c2, str_ltrim2),
    STR_FN("RTRIM", "CHAR", 2, &s_c2, str_rtrim2),
    STR_FN("BTRIM", "CHAR", 2, &s_c2, str_btrim),
    STR_FN("LPAD", "CHAR", 2, &s_c_i, str_lpad2),
    STR_FN("RPAD", "CHAR", 2, &s_c_i, str_rpad2),
    STR_FN("LPAD", "CHAR", 3, &s_c_i_c, str_lpad3),
    STR_FN("RPAD", "CHAR", 3, &s_c_i_c, str_rpad3),
    STR_FN("SPACE", "CHAR", 1, &s_i1, str_space),
    STR_FN("REPLICATE", "CHAR", 2, &s_c_i, str_replicate),
    STR_FN("REPEAT", "CHAR", 2, &s_c_i, str_replicate),
};
#undef STR_FN

}  // namespace

// Spelled out in full because CHAR_OP is already undefined here; the fields come in the same
// order.
Operator op_str_contains{"CONTAINS", "CHAR", "CHAR", "BOOLEAN", nullptr, nullptr, nullptr,
                         nullptr,    nullptr, str_contains, 0, 0};

namespace {

// The size is fixed by hand: 5 from char_mthds, CONCAT, and two records defined elsewhere make 8.
// One pointer more does not compile, but one fewer leaves a null pointer at the end of the array.
constexpr std::array<Method *, 8> char_base_ptrs = {&char_mthds[0], &char_mthds[1], &char_mthds[2],
                                                    &char_mthds[3], &char_mthds[4], &mtd_str_concat,
                                                    &mtd_atof,      &mtd_atoi};
// Whole tables go in through ptrs_of, so an entry added to one of these three needs no further
// edit.
constexpr auto char_mthd_ptrs = join(char_base_ptrs, ptrs_of(char_search_mthds),
                                     ptrs_of(rewrite_mthds), ptrs_of(encode_mthds));
// Listed by hand: an operator defined above but left out here is not contributed.
Operator *const char_op_ptrs[] = {&op_str_e_cmp,    &op_str_ne_cmp,    &op_str_l_cmp, &op_str_g_cmp,
                                  &op_str_le_cmp,   &op_str_ge_cmp,    &op_cata_str_cmp,
                                  &op_cata_istr_cmp, &op_str_like,     &op_str_notlike, &vc_op_link_s,
                                  &op_str_contains};
Aggre *const char_aggr_ptrs[] = {&agg_min_str, &agg_max_str, &agg_wm_concat, &agg_group_concat, &agg_listagg};
constexpr int kCharMthdNum = static_cast<int>(char_mthd_ptrs.size());
// Derived from the array, so it follows the list: 12 pointers give 12. This works only on the
// array itself, not on a pointer to it.
constexpr int kCharOpNum = sizeof char_op_ptrs / sizeof char_op_ptrs[0];
constexpr int kCharAggrNum = sizeof char_aggr_ptrs / sizeof char_aggr_ptrs[0];

}  // namespace

// Holds pointers to the arrays, not copies, which is sound because they have static storage. A
// const object at namespace scope is local to its source unless an extern declaration comes before
// it, so other sources depend on such a declaration in an included header.
const RegContrib char_reg_contrib = {"CHAR", char_mthd_ptrs.data(), kCharMthdNum, char_op_ptrs, kCharOpNum,
                                     char_aggr_ptrs, kCharAggrNum};
