// Reading the parameter block of a client request: the first group's
// descriptions and values, and the bulk blocks of the later groups.
#pragma once

#include "net/dbc.h"

// The largest groups x parameters-per-group product a request may carry.
enum { REQ_MAX_PARAM_TOTAL = 0x320000 };

// Reads the rows of groups 2 and later into params (groups x per_group
// records, the first group already read).
void read_bulk_params(DBC *dbc, int groups, int per_group, ZPParam *params);
// True when a parameter of the type may declare this value length (the
// check pre_check_data_len makes).
bool param_len_ok(int32_t type_id, int32_t len);
// Refuses (net_error) a parameter whose type cannot be a parameter or whose
// declared length does not fit its type.
void pre_check_data_len(DBC *dbc, const ZPParam *param);
// Stores len value bytes of the parameter's type into its value cell, in the
// server's form (numbers from big-endian to host order, texts converted,
// large values behind an owned descriptor). Returns 0, or the error of a
// value the server refuses (the cell is then left NULL): 584 for a CHAR or
// CLOB text that does not decode in the client character set, 73 for a
// DATE, TIME, DATETIME or DATETIME WITH TIME ZONE outside the values the
// server can print (years up to 9999, times of day 0 to 23:59:59.999).
// 1449 for a text holding a character the database's set cannot hold, whose
// code point then goes to *unmapped when that is given and still negative.
// The readers raise it once the whole block is read, so that the
// connection stays in step with the client.
int store_param_value(DBC *dbc, ZPParam *param, const char *data, int len, int64_t *unmapped = nullptr);
