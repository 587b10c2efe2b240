// The built-in SQL functions and operators of the JSON type, as the
// registry records of json_reg.cpp call them: fn(arguments, result).
#pragma once

#include "types/registry.h"
#include "types/ttype.h"

class JsonDom;

// Lookup (json_pathfn.cpp).
void json_valid(SysFuncArgs *args, ZPVar *result);
void json_contains_path(SysFuncArgs *args, ZPVar *result);
void json_extract(ZPVar *values, ZPVar *result, int argc, TypeID *types, bool quoted);
void json_extract_mtd(SysFuncArgs *args, ZPVar *result);
void json_extract_op(SysFuncArgs *args, ZPVar *result);
void json_extract_unquote_op(SysFuncArgs *args, ZPVar *result);
void json_keys(SysFuncArgs *args, ZPVar *result, bool with_path);
void json_keys1(SysFuncArgs *args, ZPVar *result);
void json_keys2(SysFuncArgs *args, ZPVar *result);
void json_search(SysFuncArgs *args, ZPVar *result);

// Conversions (json_conv.cpp).
void json_to_char(SysFuncArgs *args, ZPVar *result);
void json_quote(SysFuncArgs *args, ZPVar *result);
void json_unquote(SysFuncArgs *args, ZPVar *result);

// Document functions (json_func.cpp).
void json_depth(SysFuncArgs *args, ZPVar *result);
void json_type(SysFuncArgs *args, ZPVar *result);
void json_length(SysFuncArgs *args, ZPVar *result, bool with_path);
void json_length1(SysFuncArgs *args, ZPVar *result);
void json_length2(SysFuncArgs *args, ZPVar *result);
void json_merge(SysFuncArgs *args, ZPVar *result);
void json_merge_patch(SysFuncArgs *args, ZPVar *result);
void json_overlaps(SysFuncArgs *args, ZPVar *result);
void json_array(SysFuncArgs *args, ZPVar *result);
void json_object(SysFuncArgs *args, ZPVar *result);
void json_pretty(SysFuncArgs *args, ZPVar *result);

// Schema validation (json_schema.cpp).
void json_schema_validation(SysFuncArgs *args, ZPVar *result, bool want_report);
void json_schema_validation_integer(SysFuncArgs *args, ZPVar *result);
void json_schema_validation_report(SysFuncArgs *args, ZPVar *result);

// Comparison and aggregates (json_aggr.cpp). json_compare is the type's
// compare slot over the descriptors of two non-NULL values.
int json_compare(const char *left, int left_len, const char *right, int right_len);
void op_json_eq(SysFuncArgs *args, ZPVar *result);
void op_json_ne(SysFuncArgs *args, ZPVar *result);
void op_json_gt(SysFuncArgs *args, ZPVar *result);
void op_json_ge(SysFuncArgs *args, ZPVar *result);
void op_json_lt(SysFuncArgs *args, ZPVar *result);
void op_json_le(SysFuncArgs *args, ZPVar *result);
void json_agg_ini(void *state);
void json_agg_final(void *state);
void json_agg2var(void *state, ZPVar *out);
void json_agg_result(void *state, ZPVar *out);
void json_arrrayagg(void *state, ZPVar *v);
void json_arrrayagg_bool(void *state, ZPVar *v);
void json_arrrayagg_number(void *state, ZPVar *v);
void json_arrrayagg_double(void *state, ZPVar *v);
void json_arrrayagg_char(void *state, ZPVar *v);
void json_arrayagg_merge(void *state, void *partial);
void json_objectagg(void *state, ZPVar *v);
void json_objectagg_merge(void *state, void *partial);
void json_max(void *state, ZPVar *v);
void json_min(void *state, ZPVar *v);
void json_maxagg_merge(void *state, void *partial);
void json_minagg_merge(void *state, void *partial);
extern Aggre agg_json_arrrayagg, agg_json_arrrayagg_bool, agg_json_arrrayagg_number, agg_json_arrrayagg_double,
    agg_json_arrrayagg_char, agg_json_objectagg, agg_json_max, agg_json_min;

// JSON_VALUE, MEMBER OF and containment (json_value.cpp). json_value's
// cells: document, path, ON EMPTY flag (one byte, 1 for ERROR ON EMPTY) and
// value, ON ERROR flag and value; a DEFAULT value taken as the result moves
// into it. json_member_of's cells: the JSON array side, the value side, an
// INTEGER cell holding the value side's type id.
void json_value(ZPVar *cells, TypeID doc_type, TypeID path_type, TypeID ret_type, int32_t modifier,
                ZPVar *result);
// The answer of json_value for a JSON document, a CHAR path and an integer
// RETURNING type when the document's stored text alone gives it (a NULL
// document, or one plain integer within the type at a path without
// wildcards): true with the result written; false, result untouched, when
// json_value must answer.
bool json_value_int_text(const ZPVar *doc, const ZPVar *path, TypeID ret, ZPVar *result);
void json_member_of(ZPVar *cells, ZPVar *result);
void contains_wrapper(const JsonDom *doc, const JsonDom *candidate, bool *contained);
void json_contains(ZPVar *values, ZPVar *result, bool with_path, TypeID *types);
void json_contains2(SysFuncArgs *args, ZPVar *result);
void json_contains3(SysFuncArgs *args, ZPVar *result);

// Modification functions (json_modify.cpp).
void json_remove(SysFuncArgs *args, ZPVar *result);
void json_array_insert(SysFuncArgs *args, ZPVar *result);
void json_array_append(SysFuncArgs *args, ZPVar *result);
void json_set_replace(SysFuncArgs *args, ZPVar *result, int mode);
void json_set(SysFuncArgs *args, ZPVar *result);
void json_replace(SysFuncArgs *args, ZPVar *result);
void json_insert(SysFuncArgs *args, ZPVar *result);
