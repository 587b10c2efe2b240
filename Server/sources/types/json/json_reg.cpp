// The registry records of the JSON functions and operators.
#include "types/json/json_fn.h"
#include "types/registry.h"

namespace {

// Parameter lists are linked records: the second field points at the next parameter and null ends
// the chain. A record needs its successor's address, so each chain is declared from its tail back
// to its head, and a Method is given the head.
MthdParam p_json{"JSON", nullptr, nullptr, 0, nullptr};
MthdParam p_char{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_json_char2{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_json_char{"JSON", &p_json_char2, nullptr, 0, nullptr};
MthdParam p_json_json2{"JSON", nullptr, nullptr, 0, nullptr};
MthdParam p_json_json{"JSON", &p_json_json2, nullptr, 0, nullptr};
MthdParam p_jjc3{"CHAR", nullptr, nullptr, 0, nullptr};
MthdParam p_jjc2{"JSON", &p_jjc3, nullptr, 0, nullptr};
// Head of a three-record chain: JSON here, JSON in p_jjc2, CHAR in p_jjc3. The three-argument
// JSON_CONTAINS uses it with a count of 3.
MthdParam p_json_json_char{"JSON", &p_jjc2, nullptr, 0, nullptr};

// n has to equal the length of the chain at params, as nothing here checks it. An n of -1 goes
// with a null chain, so such an entry states neither the number nor the types of its arguments.
#define JSON_FN(name, ret, n, params, fn) Method{name, ret, n, params, fn, 0, 0, nullptr, 0}

// A name may recur with another parameter count, each entry having its own function: JSON_KEYS
// with 1 goes to json_keys1, with 2 to json_keys2.
Method json_mthds[] = {
    JSON_FN("JSON_VALID", "INTEGER", -1, nullptr, json_valid),
    JSON_FN("JSON_CONTAINS_PATH", "INTEGER", -1, nullptr, json_contains_path),
    JSON_FN("JSON_EXTRACT", "JSON", -1, nullptr, json_extract_mtd),
    JSON_FN("JSON_KEYS", "JSON", 1, &p_json, json_keys1),
    JSON_FN("JSON_KEYS", "JSON", 2, &p_json_char, json_keys2),
    JSON_FN("JSON_SEARCH", "JSON", -1, nullptr, json_search),
    JSON_FN("TO_CHAR", "CHAR", 1, &p_json, json_to_char),
    JSON_FN("JSON_QUOTE", "CHAR", 1, &p_char, json_quote),
    JSON_FN("JSON_UNQUOTE", "CHAR", 1, &p_json, json_unquote),
    JSON_FN("JSON_DEPTH", "INTEGER", 1, &p_json, json_depth),
    JSON_FN("JSON_TYPE", "CHAR", 1, &p_json, json_type),
    JSON_FN("JSON_LENGTH", "INTEGER", 1, &p_json, json_length1),
    JSON_FN("JSON_LENGTH", "INTEGER", 2, &p_json_char, json_length2),
    JSON_FN("JSON_MERGE", "JSON", -1, nullptr, json_merge),
    JSON_FN("JSON_MERGE_PRESERVE", "JSON", -1, nullptr, json_merge),
    JSON_FN("JSON_MERGE_PATCH", "JSON", -1, nullptr, json_merge_patch),
    JSON_FN("JSON_OVERLAPS", "INTEGER", 2, &p_json_json, json_overlaps),
    JSON_FN("JSON_ARRAY", "JSON", -1, nullptr, json_array),
    JSON_FN("JSON_OBJECT", "JSON", -1, nullptr, json_object),
    JSON_FN("JSON_PRETTY", "CHAR", 1, &p_json, json_pretty),
    JSON_FN("JSON_SCHEMA_VALID", "INTEGER", 2, &p_json_json, json_schema_validation_integer),
    JSON_FN("JSON_SCHEMA_VALIDATION_REPORT", "JSON", 2, &p_json_json, json_schema_validation_report),
    JSON_FN("JSON_CONTAINS", "INTEGER", 2, &p_json_json, json_contains2),
    JSON_FN("JSON_CONTAINS", "INTEGER", 3, &p_json_json_char, json_contains3),
    JSON_FN("JSON_REMOVE", "JSON", -1, nullptr, json_remove),
    JSON_FN("JSON_ARRAY_INSERT", "JSON", -1, nullptr, json_array_insert),
    JSON_FN("JSON_ARRAY_APPEND", "JSON", -1, nullptr, json_array_append),
    JSON_FN("JSON_SET", "JSON", -1, nullptr, json_set),
    JSON_FN("JSON_REPLACE", "JSON", -1, nullptr, json_replace),
    JSON_FN("JSON_INSERT", "JSON", -1, nullptr, json_insert),
};
#undef JSON_FN

// Taken from the table, so a new entry also resizes Ptrs::mthds and its fill loop.
constexpr int kJsonMthdNum = sizeof json_mthds / sizeof json_mthds[0];

#define JSON_OP(sym, l, r, ret, fn) Operator{sym, l, r, ret, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0, 0}
// The two arrows take the same operands and differ in result type, JSON against CHAR.
Operator json_ops[] = {
    JSON_OP("->", "JSON", "CHAR", "JSON", json_extract_op),
    JSON_OP("->>", "JSON", "CHAR", "CHAR", json_extract_unquote_op),
    JSON_OP("=", "JSON", "JSON", "BOOLEAN", op_json_eq),
    JSON_OP("<>", "JSON", "JSON", "BOOLEAN", op_json_ne),
    JSON_OP(">", "JSON", "JSON", "BOOLEAN", op_json_gt),
    JSON_OP(">=", "JSON", "JSON", "BOOLEAN", op_json_ge),
    JSON_OP("<", "JSON", "JSON", "BOOLEAN", op_json_lt),
    JSON_OP("<=", "JSON", "JSON", "BOOLEAN", op_json_le),
};
#undef JSON_OP
constexpr int kJsonOpNum = sizeof json_ops / sizeof json_ops[0];

Aggre *const json_aggrs[] = {&agg_json_arrrayagg,        &agg_json_arrrayagg_bool, &agg_json_arrrayagg_number,
                             &agg_json_arrrayagg_double, &agg_json_arrrayagg_char, &agg_json_objectagg,
                             &agg_json_max,              &agg_json_min};
constexpr int kJsonAggrNum = sizeof json_aggrs / sizeof json_aggrs[0];

// The tables hold records by value while the contribution is given arrays of pointers; this object
// holds those arrays for the life of the program.
struct Ptrs {
  Method *mthds[kJsonMthdNum];
  Operator *ops[kJsonOpNum];
  // Runs during static initialization; before that the pointers may still be null.
  Ptrs() {
    for (int i = 0; i < kJsonMthdNum; i++) mthds[i] = &json_mthds[i];
    for (int i = 0; i < kJsonOpNum; i++) ops[i] = &json_ops[i];
  }
} json_ptrs;

}  // namespace

// A const object at namespace scope is local to its file unless first declared extern; this line
// lets other files link to it.
extern const RegContrib json_reg_contrib;
const RegContrib json_reg_contrib = {"JSON", json_ptrs.mthds, kJsonMthdNum, json_ptrs.ops, kJsonOpNum, json_aggrs, kJsonAggrNum};
