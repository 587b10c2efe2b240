// The administration package's handlers: cluster self-tests, index checks,
// store, tablespace and buffer tools, loading tables into the catalog
// cache, and listing a directory of the database's file tree. Every one
// needs the session to work in database 1 as user 1 (188, 168).
#pragma once

#include "types/ttype.h"

void bldin_test_sched1(SysFuncArgs *args, ZPVar *result);
void bldin_test_ping_pong1(SysFuncArgs *args, ZPVar *result);
void bldin_test_ping_pong2(SysFuncArgs *args, ZPVar *result);
void bldin_test_ping_pong3(SysFuncArgs *args, ZPVar *result);
void bldin_test_msg_send1(SysFuncArgs *args, ZPVar *result);
void bldin_test_msg_send2(SysFuncArgs *args, ZPVar *result);
void bldin_test_msg_send3(SysFuncArgs *args, ZPVar *result);
void bldin_test_rpc_send(SysFuncArgs *args, ZPVar *result);
void bldin_test_any(SysFuncArgs *args, ZPVar *result);
void bldin_test_function_execute(SysFuncArgs *args, ZPVar *result);
void bldin_check_index(SysFuncArgs *args, ZPVar *result);
void bldin_migrate_store(SysFuncArgs *args, ZPVar *result);
void bldin_invalid_store(SysFuncArgs *args, ZPVar *result);
void bldin_get_ov_blk(SysFuncArgs *args, ZPVar *result);
void bldin_invalid_space(SysFuncArgs *args, ZPVar *result);
void bldin_eliminate_lru_buffer(SysFuncArgs *args, ZPVar *result);
void bldin_open_table(SysFuncArgs *args, ZPVar *result);
void dbms_file_list(SysFuncArgs *args, ZPVar *result);

// OPEN_TABLE's worker: loads table (or, with -1, every table of schema, or
// with both -1 every table of the database) into the catalog cache.
void bldin_open_table(int db, int schema, int table);
