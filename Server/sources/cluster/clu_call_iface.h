// Remote cluster calls the storage layer makes: those of id allocation and
// path mapping. The master groups and node states are in frame/node_id.h.
// The cluster's messaging does not exist yet: every remote call raises
// "not supported".
#pragma once

#include <cstdint>

#include "frame/node_id.h"

// RFC 14: the database id allocated by alloc_db_id on that node.
int32_t rfc_alloc_db_id(int node);
// RFC 153 sent to a node with one 32-bit value; waits for the empty reply.
void rfc_send_sync_db_id(int node, int32_t value);
// RPC 70: the installation directory of another node (null when empty).
char *rpc_get_install_dir(int node);

// Calls of the global stores to the other master of a group. Each needs the
// cluster's messaging and raises "node failed" (1125) until it exists; the
// callers make them only when that node is alive.
struct GStore;
// RFC 34: the free-list head and the new record of a creation.
void rfc_sync_create_gstore(int node, const GStore &free_head, const GStore &rec);
// RFC 35: frees the chain that starts at n.
void rfc_sync_drop_gstores(int node, uint32_t n);
// RFC 36: saves one record (sys_save_gstore).
void rfc_sync_save_gstore(int node, const GStore &rec);
// RFC 17: grows the node's copy of group g's space; true when grown.
bool rfc_append_sys_space(int node, int g);
// RBC item sync_gstore (RbcID 5) queued for node; rbc_sync_gstores_end
// waits for every answer.
void rbc_sync_gstore(int node, const GStore &rec);
void rbc_sync_gstores_end();
// RFC 40: creates a local store on node (role 1 major, 2 copy); its number.
uint32_t rfc_create_store(int node, uint32_t gno, int type, int role, int encry);
// RFC 45: the mirror information of a copy's store on node.
void rfc_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stores[3],
                          uint64_t mask);
// RFC 1 / RFC 6: registers an append with the other master (four records:
// free-list head, head, old tail, new) and ends the registration.
int64_t rfc_reg_append_gstore(int node, const GStore recs[4]);
void rfc_unreg_sys_oper(int node, int64_t op);
// RFC 24 / RFC 25: creation and append forwarded to the acting master.
void rfc_create_gstore(int node, uint64_t key, int copies, int type, int encry, int zone, GStore &out);
void rfc_append_gstore(int node, uint32_t head, uint32_t tail, GStore &out);
// RFC 27 / RFC 29: drop and truncate forwarded to the acting master.
void rfc_drop_gstores(int node, uint32_t head, uint64_t key);
void rfc_trunc_gstores(int node, uint32_t head);
// RFC 42: empties a local store on node.
void rfc_zero_store(int node, uint32_t sto);
// RBC item drop_store (RbcID 4) queued for node; rbc_drop_stores_end waits
// for every answer.
void rbc_drop_store(int node, uint32_t sto);
void rbc_drop_stores_end();
// RFC 23 / RFC 26 / RFC 129: fixed-number creation, bulk-import append and
// encryption forwarded to the acting master.
void rfc_init_gstore(int node, uint64_t key, uint32_t n, int copies, int type);
void rfc_append_imp_gstore(int node, uint32_t head, GStore &out);
void rfc_encry_gstores(int node, uint32_t head, int encry);
// RFC 130: sets the encryptor of a chain at the other master.
void rfc_sync_encry_gstores(int node, uint32_t head, int encry);
// RBC item encry_store (RbcID 11) queued for node; rbc_encry_stores_end
// waits for every answer.
void rbc_encry_store(int node, uint32_t sto, int encry);
void rbc_encry_stores_end();

// Reads of gstore records from the acting master of their group.
// RFC 31 / RFC 32: the master's cached record of n (gsto_no 0: unknown).
void rfc_get_gstore(int node, uint32_t n, GStore &out);
void rfc_reget_gstore(int node, uint32_t n, GStore &out);
// RFC 38: whether (sto_node, sto) is a copy of gstore n.
bool rfc_check_store_used(int node, uint32_t n, uint16_t sto_node, uint32_t sto);
// RPC service 7: streams the records of the chain from head on; take is
// called with each record until the stream's end.
void rpc_load_gstores(int node, uint32_t head, void (*take)(GStore &rec));

// Read duplicates (each raises "node failed" until the messaging exists).
// RFC 32 / RFC 33 to the acting master: build (result nonzero when built)
// or forget node's read duplicate of n.
int rfc_build_gstore_dup(int master, uint32_t n, int node);
int rfc_remove_gstore_dup(int master, uint32_t n, int node);
// RFC 37: the duplicate mask of n at the other master.
void rfc_sync_dupli_gstore(int node, uint32_t n, uint64_t mask);
// RFC 48 / RFC 49 on the major's node: build a duplicate of its store for
// dup_node (true when built); remove dup_node from its store's mask.
bool rfc_build_store_dup(int node, uint32_t sto, int dup_node);
void rfc_remove_dup_mask(int node, uint32_t sto, int dup_node);
// RFC 50 on a holder: drops its duplicate of n.
void rfc_drop_dup_store(int node, uint32_t n);
// RBC item drop_dup (RbcID 3) queued for node; rbc_drop_dups_end waits
// for every answer.
void rbc_drop_dup(int node, int kind, int dup_node, uint32_t value);
void rbc_drop_dups_end();
// Listener notices of a changed record: RBC renew_gstore for the nodes
// listening on the object, and rnt_alter_gstore. No node listens without
// the cluster's messaging: both reach no node.
void rbc_renew_gstore_listens(const GStore &rec);
void rnt_alter_gstore(const GStore &rec);

// Copy repair and migration.
// RFC 4 / RFC 5 at the other master: registers a modification of rec (an
// operation number) and re-registers the final record under it; RFC 6 (see
// above) ends it.
int64_t rfc_reg_modify_gstore(int node, const GStore &rec);
void rfc_rereg_modify_gstore(int node, int64_t op, const GStore &rec);
// RFC 43: the LSN of a local store on node.
uint64_t rfc_get_store_lsn(int node, uint32_t sto);
// RFC 46 on the major's node: copies its store sto to target (store
// target_sto, 0 for a new one); the target's store number or 0, and
// whether data was copied.
uint32_t rfc_replicate_store(int node, uint32_t sto, int target, uint32_t target_sto, bool &copied);
// RFC 30: marks a local store of node for delayed drop.
void rfc_delay_drop_store(int node, uint32_t sto);
// RFC 157 to the acting master of the first group: BLDIN_MIGRATE_STORAGE
// there (zone may be null).
void rfc_migrate_zone_store(int node, const char *zone, int target);
// Asks every live node for its store and major counts into the node table.
void get_nodes_load();
