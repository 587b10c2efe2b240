// Identifiers that are not kept in catalog rows: temporary object ids, GUIDs,
// database ids and record ids.
#pragma once

#include <cstdint>
#include <pthread.h>

extern pthread_mutex_t gen_id_spin;
extern uint32_t temp_oid_gen;
extern uint8_t guid_head[8];
extern uint32_t guid_count;

enum { TEMP_OID_FIRST = 0xC0000000u, REDO_REC_ID = 82 };

// Redo record of a record id: 24 bytes.
struct XRecID {
  uint16_t type;  // 82
  uint16_t rsv1;
  int32_t stamp;  // stamped by the redo writer
  uint64_t rsv2;
  uint64_t rec_id;
};
static_assert(sizeof(XRecID) == 24, "XRecID is 24 bytes");

void init_id_mgr();
int32_t alloc_temp_oid(int32_t db_id);
void release_temp_oid(int32_t db_id, int32_t oid);
void alloc_guid(uint8_t out[16]);
int32_t alloc_db_id();
void rfc_sync_db_id(int32_t value);
// The mirror master's side of RFC 153, called with the value the request
// carries: raises the local counter to it and saves the control record.
void _rfc_sync_db_id(int32_t value);
uint64_t alloc_rec_id();
int redo_rec_id(const void *record);
// Forgets every recorded temporary id and restarts the generator (tests).
void reset_temp_oids();
