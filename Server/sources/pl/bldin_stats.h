// The statistics package's handlers: gathering a table's optimizer
// statistics, setting a column's by hand, the table's settings of
// automatic analysis, the per-column analysis flag, and a report.
#pragma once

#include "types/ttype.h"

void bldin_analyze_table(SysFuncArgs *args, ZPVar *result);
void bldin_set_stat_info(SysFuncArgs *args, ZPVar *result);
void bldin_set_analyze_scheme(SysFuncArgs *args, ZPVar *result);
void bldin_set_analyze_param(SysFuncArgs *args, ZPVar *result);
void bldin_set_analyze_optimize(SysFuncArgs *args, ZPVar *result);
void bldin_set_analyze_columns(SysFuncArgs *args, ZPVar *result);
void bldin_get_stat_info(SysFuncArgs *args, ZPVar *result);
