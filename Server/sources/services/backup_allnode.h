// BACKUP TABLE, SCHEMA, USER and DATABASE ... ALL NODE: a directory tree
// instead of one dump file. A table directory "TABLE$t" holds META.INFO
// (header, attribute, the entry schema.table with the S-text of the
// character set), table.sql and index.sql (one entry "Zept Dump Attr" with
// the CREATE TABLE S-text, resp. the i32 index count and the CREATE INDEX
// S-text) and one data file "data_NNNN_000000.exp" per node holding major
// copies of its stores: the header, then the attribute entry, whose data
// goes on after its fields with the rows of that node's stores in the row
// format of the dumps. With a password those rows are enciphered like the
// entries of META.INFO (the keystream starts at the first row byte), and
// compressed when asked. "SCHEMA$s" holds a table directory per user
// table, "USER$u" a schema directory per schema of the user, "DB$d"
// META.INFO with "$SYS_TABLES" and a user directory per user and role.
//
// The tree is built under "<name>.part" beside its place and takes its
// name only when whole (the tree that was there until then), so a failed or
// killed backup never leaves a tree that reads as complete.
#pragma once

#include <cstdint>

struct BackupStmt;

// Contract: the ALL NODE form of BACKUP kinds 1 to 4, in the backup's
// transaction (begun by do_backup at the snapshot every table is read at).
// 578 for an object name holding '/' or ".."; 191, 1001, 280, 158 and 181
// as the single-file forms; 834 for a directory or file that cannot be made.
// The data files of other nodes are asked for by RPC 64 (1125 until the
// cluster's messaging exists).
void backup_allnode(BackupStmt *stmt);

// RPC 64: one node's data file of a table directory.
constexpr int RPC_BACKUP_STORE = 64;
