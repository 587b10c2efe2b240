// The type modules' contributions to the function, operator and aggregate
// registries, in registry order. Each type module adds its RegContrib here
// when it becomes part of the build (TINYINT first, then SMALLINT, INTEGER,
// BIGINT, NUMERIC, FLOAT, DOUBLE and the modules of the other types).
#include "types/registry.h"

extern const RegContrib tinyint_reg_contrib;
extern const RegContrib smallint_reg_contrib;
extern const RegContrib integer_reg_contrib;
extern const RegContrib bigint_reg_contrib;
extern const RegContrib numeric_reg_contrib;
extern const RegContrib float_reg_contrib;
extern const RegContrib double_reg_contrib;
extern const RegContrib float_var_reg_contrib;
extern const RegContrib datetime_reg_contrib;
extern const RegContrib dt_arith_reg_contrib;
extern const RegContrib dt_fields_reg_contrib;
extern const RegContrib dt_trunc_reg_contrib;
extern const RegContrib dt_textfn_reg_contrib;
extern const RegContrib dt_epoch_reg_contrib;
extern const RegContrib timez_reg_contrib;
extern const RegContrib iv_cmp_reg_contrib;
extern const RegContrib iv_arith_reg_contrib;
extern const RegContrib iv_text_reg_contrib;
extern const RegContrib iv_part_reg_contrib;
extern const RegContrib bool_reg_contrib;
extern const RegContrib char_reg_contrib;
extern const RegContrib char_digest_reg_contrib;
extern const RegContrib char_sm_reg_contrib;
extern const RegContrib regex_reg_contrib;
extern const RegContrib rowid_reg_contrib;
extern const RegContrib numeric_var_reg_contrib;
extern const RegContrib binary_reg_contrib;
extern const RegContrib float_pack_reg_contrib;
extern const RegContrib lob_reg_contrib;
extern const RegContrib json_reg_contrib;
extern const RegContrib xml_reg_contrib;
extern const RegContrib null_reg_contrib;
extern const RegContrib varbit_reg_contrib;
extern const RegContrib bit_reg_contrib;
extern const RegContrib seq_reg_contrib;
extern const RegContrib int_sys_reg_contrib;
extern const RegContrib file_func_reg_contrib;
extern const RegContrib sess_func_reg_contrib;
extern const RegContrib sysinfo_reg_contrib;
extern const RegContrib guid_reg_contrib;
extern const RegContrib rowver_reg_contrib;
extern const RegContrib array_reg_contrib;
extern const RegContrib geo_reg_contrib;
extern const RegContrib capture_reg_contrib;

const RegContrib *const reg_contribs[] = {
    &tinyint_reg_contrib,
    &smallint_reg_contrib,
    &integer_reg_contrib,
    &bigint_reg_contrib,
    &numeric_reg_contrib,
    &float_reg_contrib,
    &double_reg_contrib,
    &float_var_reg_contrib,
    &datetime_reg_contrib,
    &dt_arith_reg_contrib,
    &dt_fields_reg_contrib,
    &dt_trunc_reg_contrib,
    &dt_textfn_reg_contrib,
    &dt_epoch_reg_contrib,
    &timez_reg_contrib,
    &iv_cmp_reg_contrib,
    &iv_arith_reg_contrib,
    &iv_text_reg_contrib,
    &iv_part_reg_contrib,
    &bool_reg_contrib,
    &char_reg_contrib,
    &char_digest_reg_contrib,
    &regex_reg_contrib,
    // The MEDIAN records go here once they are built.
    &rowid_reg_contrib,
    // The NUMERIC variance family follows the DOUBLE one, the date-time,
    // interval, BOOLEAN, CHAR, MEDIAN and ROWID records, ahead of JSON, NULL,
    // VARBIT and BIT.
    &numeric_var_reg_contrib,
    &binary_reg_contrib,
    &float_pack_reg_contrib,
    &lob_reg_contrib,
    &json_reg_contrib,
    &xml_reg_contrib,
    &null_reg_contrib,
    &varbit_reg_contrib,
    &bit_reg_contrib,
    &seq_reg_contrib,
    &int_sys_reg_contrib,
    &char_sm_reg_contrib,
    &file_func_reg_contrib,
    &sess_func_reg_contrib,
    &sysinfo_reg_contrib,
    &guid_reg_contrib,
    &rowver_reg_contrib,
    &array_reg_contrib,
    &geo_reg_contrib,
    &capture_reg_contrib,
};
const int reg_contrib_num = sizeof reg_contribs / sizeof reg_contribs[0];
