// ANALYZE TABLE t COMPUTE STATISTICS [FOR ALL COLUMNS | FOR COLUMNS (a, b)]:
// gathers the column statistics of one table into SYS_COLUMNS and reloads
// the cached table once they are committed.
#pragma once

struct AnalyzeStmt;

void ddl_analyze_table(AnalyzeStmt *st);
