// Internal connections without a socket (scripts and jobs run by the server).
#pragma once

#include "net/dbc.h"

// Makes an internal session record from memctx (null: the network memory).
DBC *new_null_dbc(MemCtx *memctx);
// Takes the record off its list and releases it with its session memory and
// transaction block.
void free_null_dbc(DBC *dbc);
// The transport operations' results: sends are dropped, nothing is pending.
int null_send(DBC *dbc, const void *bytes, int n);
int null_flush(DBC *dbc);
int null_close(DBC *dbc);
int null_test_in(DBC *dbc);
