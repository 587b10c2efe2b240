// Id counters of a database: object ids, user ids (also roles and schemas)
// and package ids, kept in the database's SYS_DATABASES row and changed in
// the caller's transaction, so an id taken by a transaction that rolls back
// is handed out again.
#pragma once

#include <cstdint>

// Object ids begin at 2^20; package ids lie in [8192, 2^20).
enum : int32_t {
  FIRST_OBJ_ID = 0x100000,
  FIRST_PACK_ID = 0x2000,
  LAST_PACK_ID = 0xFFFFF,
};

// The next object id of database db (MAX_OBJ_ID; at least 1048576).
int alloc_oid(int db);
// The next user, role or schema id of database db (MAX_USER_ID as stored).
int alloc_uid(int db);
// The next package id of database db (MAX_PACK_ID; 8192 to 1048575, then
// error 1130).
int alloc_pack_id(int db);
