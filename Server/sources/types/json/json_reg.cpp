// The registry records of the JSON functions and operators.
#include "types/json/json_fn.h"
#include "types/registry.h"

namespace {

MthdParam p_json{"JSON", nullptr, nullptr, 0, nullptr};
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_json_char2{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_json_char{"JSON", &p_json_char2, nullptr, 0, nullptr};
MthdParam p_json_json2{"JSON", nullptr, nullptr, 0, nullptr};
MthdParam p_json_json{"JSON", &p_json_json2, nullptr, 0, nullptr};

#define JFN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, 0, nullptr, 0}

Method json_mthds[] = {
    JFN("JSON_VALID", "INTEGER", -1, nullptr, json_valid),
    JFN("JSON_CONTAINS_PATH", "INTEGER", -1, nullptr, json_contains_path),
    JFN("JSON_EXTRACT", "JSON", -1, nullptr, json_extract_mtd),
    JFN("JSON_KEYS", "JSON", 1, &p_json, json_keys1),
    JFN("JSON_KEYS", "JSON", 2, &p_json_char, json_keys2),
    JFN("JSON_SEARCH", "JSON", -1, nullptr, json_search),
    JFN("TO_CHAR", "CHAR", 1, &p_json, json_to_char),
    JFN("JSON_QUOTE", "CHAR", 1, &p_char, json_quote),
    JFN("JSON_UNQUOTE", "CHAR", 1, &p_json, json_unquote),
    JFN("JSON_DEPTH", "INTEGER", 1, &p_json, json_depth),
    JFN("JSON_TYPE", "CHAR", 1, &p_json, json_type),
    JFN("JSON_LENGTH", "INTEGER", 1, &p_json, json_length1),
    JFN("JSON_LENGTH", "INTEGER", 2, &p_json_char, json_length2),
    JFN("JSON_MERGE", "JSON", -1, nullptr, json_merge),
    JFN("JSON_MERGE_PRESERVE", "JSON", -1, nullptr, json_merge),
    JFN("JSON_MERGE_PATCH", "JSON", -1, nullptr, json_merge_patch),
    JFN("JSON_OVERLAPS", "INTEGER", 2, &p_json_json, json_overlaps),
    JFN("JSON_ARRAY", "JSON", -1, nullptr, json_array),
    JFN("JSON_OBJECT", "JSON", -1, nullptr, json_object),
    JFN("JSON_PRETTY", "CHAR", 1, &p_json, json_pretty),
    JFN("JSON_SCHEMA_VALID", "INTEGER", 2, &p_json_json, json_schema_validation_integer),
    JFN("JSON_SCHEMA_VALIDATION_REPORT", "JSON", 2, &p_json_json, json_schema_validation_report),
};
#undef JFN

constexpr int kMthdNum = sizeof json_mthds / sizeof json_mthds[0];

Operator json_ops[] = {
    Operator{"->", "JSON", "CHAR", "JSON", nullptr, nullptr, nullptr, nullptr, nullptr, json_extract_op, 0, 0},
    Operator{"->>", "JSON", "CHAR", "CHAR", nullptr, nullptr, nullptr, nullptr, nullptr, json_extract_unquote_op, 0, 0},
};

struct Ptrs {
  Method *mthds[kMthdNum];
  Operator *ops[2];
  Ptrs() {
    for (int i = 0; i < kMthdNum; i++) mthds[i] = &json_mthds[i];
    ops[0] = &json_ops[0];
    ops[1] = &json_ops[1];
  }
} json_ptrs;

}  // namespace

extern const RegContrib json_reg_contrib;
const RegContrib json_reg_contrib = {"JSON", json_ptrs.mthds, kMthdNum, json_ptrs.ops, 2, nullptr, 0};
