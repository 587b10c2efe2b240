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
// large values behind an owned descriptor).
void store_param_value(DBC *dbc, ZPParam *param, const char *data, int len);
