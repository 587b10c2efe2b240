// The senders of change capture: the row records of captured tables, the
// definition and control records, the control messages of a transaction's
// outcome, the partition of a row change and the change-sending lock that
// every sender holds shared while it sends.
#pragma once

#include <cstdint>

#include "services/capture/modi_msg.h"
#include "storage/heap_change.h"

struct Record;
struct Table;
struct TransCtl;

// The change-capture server nodes (at most two); a single-node server has
// one entry, this node, active.
struct ModiSrv {
  uint16_t node;
  uint8_t active;
};
extern ModiSrv modi_srv_tab[2];
extern int modi_node_num;
// True when the node can receive: this node, or a node the cluster marks alive.
bool modi_node_reachable(int node);

// The partition (0 to modify_log_parti_num - 1) of a row change, from the
// table's capture-key columns in rec.
uint32_t key_hash(const Table *t, const Record *rec);
// The hash of raw key cells (n cells with their type ids and varying
// flags), before it is taken modulo the partition count.
uint32_t key_hash_cells(const struct ZPVar *const *cells, const int32_t *type_ids, const bool *varying, int n);

// The schema name, '.', the table name, in the character set of the
// session's database; in the current memory context.
char *get_full_name(const Table *t);

void modi_send_insert_impl(Table *t, ROWID rowid, Record *rec);
void modi_send_update_impl(Table *t, ROWID rowid, Record *old, Record *rec);
void modi_send_delete_impl(Table *t, ROWID rowid, Record *old);
// Ships one definition or control record (ACTION 8 to 21); sql is the
// statement text with its secrets masked already.
void modi_send_ddl_impl(int action, int db, int schema, int obj_kind, int obj_id, const char *sql, Table *table,
                        bool force);
void send_modify_ctls_impl(TransCtl *c, int kind, int64_t value);

// Builds the data of a row record into a chain of messages (no lock, no
// post): the tests read the bytes back. ACTION 1, 2 or 3.
ModiMsg *build_row_record(int action, Table *t, ROWID rowid, Record *old, Record *rec);
// The same for a definition record.
ModiMsg *build_ddl_record(int action, int db, int schema, int obj_id, const char *sql, Table *table);
// The data of a record, concatenated over its fragments, in a block of the
// current memory context; *len its length.
char *modi_msg_payload(const ModiMsg *m, uint32_t *len);

// Where posted messages go: the local receive queue (deliver_modi_msg) on a
// single-node server; tests install a collector.
extern void (*modi_post_fn)(int node, ModiMsg *m);

// ---- the change-sending lock -------------------------------------------------------
void init_modi_sender();
// Shared hold of the lock by a sender; the relock trace names it.
void modi_lock_shared(const char *who);
void modi_unlock();
void pause_modi_send(int node);
void resume_modi_send(int node);
void check_unlock_wlock();
bool have_gnode_be_joining();
extern volatile uint16_t req_pause_nid;
