// The built-in SQL functions and operators of the JSON type, as the
// registry records of json_reg.cpp call them: fn(arguments, result).
#pragma once

#include "types/ttype.h"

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
