// The remote cluster calls the storage layer makes: id allocation, path
// mapping, and the global stores' calls to the other master of a group or to
// the nodes that hold their copies. The cluster layer above fills clu_calls
// when its messaging is set up; until then each call keeps the single-node
// behaviour: the id and path calls raise "not supported", those of the
// global stores "node failed" (1125), as for a dead node (their callers make
// them only when that node is alive), and the listener notices and the ends
// of the batched calls reach no node. The master groups and node states are
// in frame/node_id.h.
#pragma once

#include <cstdint>

#include "frame/node_id.h"

struct GStore;

struct CluCalls {
  // RFC 14: the database id allocated by alloc_db_id on that node.
  int32_t (*rfc_alloc_db_id)(int node);
  // RFC 153 sent to a node with one 32-bit value; waits for the empty reply.
  void (*rfc_send_sync_db_id)(int node, int32_t value);
  // RPC 70: the installation directory of another node (null when empty).
  char *(*rpc_get_install_dir)(int node);

  // Calls of the global stores to the other master of a group. Each needs the
  // cluster's messaging and raises "node failed" (1125) until it exists; the
  // callers make them only when that node is alive.
  // RFC 34: the free-list head and the new record of a creation.
  void (*rfc_sync_create_gstore)(int node, const GStore &free_head, const GStore &rec);
  // RFC 35: frees the chain that starts at n.
  void (*rfc_sync_drop_gstores)(int node, uint32_t n);
  // RFC 36: saves one record (sys_save_gstore).
  void (*rfc_sync_save_gstore)(int node, const GStore &rec);
  // RFC 17: grows the node's copy of group g's space; true when grown.
  bool (*rfc_append_sys_space)(int node, int g);
  // RBC item sync_gstore (RbcID 5) queued for node; rbc_sync_gstores_end
  // waits for every answer.
  void (*rbc_sync_gstore)(int node, const GStore &rec);
  void (*rbc_sync_gstores_end)();
  // RFC 40: creates a local store on node (role 1 major, 2 copy); its number.
  uint32_t (*rfc_create_store)(int node, uint32_t gno, int type, int role, int encry);
  // RFC 45: the mirror information of a copy's store on node.
  void (*rfc_set_store_mirror)(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stores[3],
                               uint64_t mask);
  // RFC 1 / RFC 6: registers an append with the other master (four records:
  // free-list head, head, old tail, new) and ends the registration.
  int64_t (*rfc_reg_append_gstore)(int node, const GStore recs[4]);
  void (*rfc_unreg_sys_oper)(int node, int64_t op);
  // RFC 24 / RFC 25: creation and append forwarded to the acting master.
  void (*rfc_create_gstore)(int node, uint64_t key, int copies, int type, int encry, int zone, GStore &out);
  void (*rfc_append_gstore)(int node, uint32_t head, uint32_t tail, GStore &out);
  // RFC 27 / RFC 29: drop and truncate forwarded to the acting master.
  void (*rfc_drop_gstores)(int node, uint32_t head, uint64_t key);
  void (*rfc_trunc_gstores)(int node, uint32_t head);
  // RFC 42: empties a local store on node.
  void (*rfc_zero_store)(int node, uint32_t sto);
  // RBC item drop_store (RbcID 4) queued for node; rbc_drop_stores_end waits
  // for every answer.
  void (*rbc_drop_store)(int node, uint32_t sto);
  void (*rbc_drop_stores_end)();
  // RFC 23 / RFC 26 / RFC 129: fixed-number creation, bulk-import append and
  // encryption forwarded to the acting master.
  void (*rfc_init_gstore)(int node, uint64_t key, uint32_t n, int copies, int type);
  void (*rfc_append_imp_gstore)(int node, uint32_t head, GStore &out);
  void (*rfc_encry_gstores)(int node, uint32_t head, int encry);
  // RFC 130: sets the encryptor of a chain at the other master.
  void (*rfc_sync_encry_gstores)(int node, uint32_t head, int encry);
  // RBC item encry_store (RbcID 11) queued for node; rbc_encry_stores_end
  // waits for every answer.
  void (*rbc_encry_store)(int node, uint32_t sto, int encry);
  void (*rbc_encry_stores_end)();

  // Reads of gstore records from the acting master of their group.
  // RFC 31 / RFC 32: the master's cached record of n (gsto_no 0: unknown).
  void (*rfc_get_gstore)(int node, uint32_t n, GStore &out);
  void (*rfc_reget_gstore)(int node, uint32_t n, GStore &out);
  // RFC 38: whether (sto_node, sto) is a copy of gstore n.
  bool (*rfc_check_store_used)(int node, uint32_t n, uint16_t sto_node, uint32_t sto);
  // RPC service 7: streams the records of the chain from head on; take is
  // called with each record until the stream's end. By default through an
  // RPC pipe (served in process for this node; "node failed" for another
  // node until the remote transport exists).
  void (*rpc_load_gstores)(int node, uint32_t head, void (*take)(GStore &rec));

  // Read duplicates (each raises "node failed" until the messaging exists).
  // RFC 32 / RFC 33 to the acting master: build (result nonzero when built)
  // or forget node's read duplicate of n.
  int (*rfc_build_gstore_dup)(int master, uint32_t n, int node);
  int (*rfc_remove_gstore_dup)(int master, uint32_t n, int node);
  // RFC 37: the duplicate mask of n at the other master.
  void (*rfc_sync_dupli_gstore)(int node, uint32_t n, uint64_t mask);
  // RFC 48 / RFC 49 on the major's node: build a duplicate of its store for
  // dup_node (true when built); remove dup_node from its store's mask.
  bool (*rfc_build_store_dup)(int node, uint32_t sto, int dup_node);
  void (*rfc_remove_dup_mask)(int node, uint32_t sto, int dup_node);
  // RFC 50 on a holder: drops its duplicate of n.
  void (*rfc_drop_dup_store)(int node, uint32_t n);
  // RBC item drop_dup (RbcID 3) queued for node; rbc_drop_dups_end waits
  // for every answer.
  void (*rbc_drop_dup)(int node, int kind, int dup_node, uint32_t value);
  void (*rbc_drop_dups_end)();
  // Listener notices of a changed record: RBC renew_gstore for the nodes
  // listening on the object, and rnt_alter_gstore. No node listens without
  // the cluster's messaging: both reach no node.
  void (*rbc_renew_gstore_listens)(const GStore &rec);
  void (*rnt_alter_gstore)(const GStore &rec);

  // Copy repair and migration.
  // RFC 4 / RFC 5 at the other master: registers a modification of rec (an
  // operation number) and re-registers the final record under it; RFC 6 (see
  // above) ends it.
  int64_t (*rfc_reg_modify_gstore)(int node, const GStore &rec);
  void (*rfc_rereg_modify_gstore)(int node, int64_t op, const GStore &rec);
  // RFC 43: the LSN of a local store on node.
  uint64_t (*rfc_get_store_lsn)(int node, uint32_t sto);
  // RFC 46 on the major's node: copies its store sto to target (store
  // target_sto, 0 for a new one); the target's store number or 0, and
  // whether data was copied.
  uint32_t (*rfc_replicate_store)(int node, uint32_t sto, int target, uint32_t target_sto, bool &copied);
  // RFC 30: marks a local store of node for delayed drop.
  void (*rfc_delay_drop_store)(int node, uint32_t sto);
  // RFC 157 to the acting master of the first group: BLDIN_MIGRATE_STORAGE
  // there (zone may be null).
  void (*rfc_migrate_zone_store)(int node, const char *zone, int target);
  // Asks every live node for its store and major counts into the node table.
  void (*get_nodes_load)();
};
extern CluCalls clu_calls;

inline int32_t rfc_alloc_db_id(int node) { return clu_calls.rfc_alloc_db_id(node); }
inline void rfc_send_sync_db_id(int node, int32_t value) { clu_calls.rfc_send_sync_db_id(node, value); }
inline char *rpc_get_install_dir(int node) { return clu_calls.rpc_get_install_dir(node); }
inline void rfc_sync_create_gstore(int node, const GStore &free_head, const GStore &rec) {
  clu_calls.rfc_sync_create_gstore(node, free_head, rec);
}
inline void rfc_sync_drop_gstores(int node, uint32_t n) { clu_calls.rfc_sync_drop_gstores(node, n); }
inline void rfc_sync_save_gstore(int node, const GStore &rec) { clu_calls.rfc_sync_save_gstore(node, rec); }
inline bool rfc_append_sys_space(int node, int g) { return clu_calls.rfc_append_sys_space(node, g); }
inline void rbc_sync_gstore(int node, const GStore &rec) { clu_calls.rbc_sync_gstore(node, rec); }
inline void rbc_sync_gstores_end() { clu_calls.rbc_sync_gstores_end(); }
inline uint32_t rfc_create_store(int node, uint32_t gno, int type, int role, int encry) {
  return clu_calls.rfc_create_store(node, gno, type, role, encry);
}
inline void rfc_set_store_mirror(int node, uint32_t sto, int states, const uint16_t nodes[3], const uint32_t stores[3],
                                 uint64_t mask) {
  clu_calls.rfc_set_store_mirror(node, sto, states, nodes, stores, mask);
}
inline int64_t rfc_reg_append_gstore(int node, const GStore recs[4]) {
  return clu_calls.rfc_reg_append_gstore(node, recs);
}
inline void rfc_unreg_sys_oper(int node, int64_t op) { clu_calls.rfc_unreg_sys_oper(node, op); }
inline void rfc_create_gstore(int node, uint64_t key, int copies, int type, int encry, int zone, GStore &out) {
  clu_calls.rfc_create_gstore(node, key, copies, type, encry, zone, out);
}
inline void rfc_append_gstore(int node, uint32_t head, uint32_t tail, GStore &out) {
  clu_calls.rfc_append_gstore(node, head, tail, out);
}
inline void rfc_drop_gstores(int node, uint32_t head, uint64_t key) { clu_calls.rfc_drop_gstores(node, head, key); }
inline void rfc_trunc_gstores(int node, uint32_t head) { clu_calls.rfc_trunc_gstores(node, head); }
inline void rfc_zero_store(int node, uint32_t sto) { clu_calls.rfc_zero_store(node, sto); }
inline void rbc_drop_store(int node, uint32_t sto) { clu_calls.rbc_drop_store(node, sto); }
inline void rbc_drop_stores_end() { clu_calls.rbc_drop_stores_end(); }
inline void rfc_init_gstore(int node, uint64_t key, uint32_t n, int copies, int type) {
  clu_calls.rfc_init_gstore(node, key, n, copies, type);
}
inline void rfc_append_imp_gstore(int node, uint32_t head, GStore &out) {
  clu_calls.rfc_append_imp_gstore(node, head, out);
}
inline void rfc_encry_gstores(int node, uint32_t head, int encry) { clu_calls.rfc_encry_gstores(node, head, encry); }
inline void rfc_sync_encry_gstores(int node, uint32_t head, int encry) {
  clu_calls.rfc_sync_encry_gstores(node, head, encry);
}
inline void rbc_encry_store(int node, uint32_t sto, int encry) { clu_calls.rbc_encry_store(node, sto, encry); }
inline void rbc_encry_stores_end() { clu_calls.rbc_encry_stores_end(); }
inline void rfc_get_gstore(int node, uint32_t n, GStore &out) { clu_calls.rfc_get_gstore(node, n, out); }
inline void rfc_reget_gstore(int node, uint32_t n, GStore &out) { clu_calls.rfc_reget_gstore(node, n, out); }
inline bool rfc_check_store_used(int node, uint32_t n, uint16_t sto_node, uint32_t sto) {
  return clu_calls.rfc_check_store_used(node, n, sto_node, sto);
}
inline void rpc_load_gstores(int node, uint32_t head, void (*take)(GStore &rec)) {
  clu_calls.rpc_load_gstores(node, head, take);
}
inline int rfc_build_gstore_dup(int master, uint32_t n, int node) {
  return clu_calls.rfc_build_gstore_dup(master, n, node);
}
inline int rfc_remove_gstore_dup(int master, uint32_t n, int node) {
  return clu_calls.rfc_remove_gstore_dup(master, n, node);
}
inline void rfc_sync_dupli_gstore(int node, uint32_t n, uint64_t mask) {
  clu_calls.rfc_sync_dupli_gstore(node, n, mask);
}
inline bool rfc_build_store_dup(int node, uint32_t sto, int dup_node) {
  return clu_calls.rfc_build_store_dup(node, sto, dup_node);
}
inline void rfc_remove_dup_mask(int node, uint32_t sto, int dup_node) {
  clu_calls.rfc_remove_dup_mask(node, sto, dup_node);
}
inline void rfc_drop_dup_store(int node, uint32_t n) { clu_calls.rfc_drop_dup_store(node, n); }
inline void rbc_drop_dup(int node, int kind, int dup_node, uint32_t value) {
  clu_calls.rbc_drop_dup(node, kind, dup_node, value);
}
inline void rbc_drop_dups_end() { clu_calls.rbc_drop_dups_end(); }
inline void rbc_renew_gstore_listens(const GStore &rec) { clu_calls.rbc_renew_gstore_listens(rec); }
inline void rnt_alter_gstore(const GStore &rec) { clu_calls.rnt_alter_gstore(rec); }
inline int64_t rfc_reg_modify_gstore(int node, const GStore &rec) { return clu_calls.rfc_reg_modify_gstore(node, rec); }
inline void rfc_rereg_modify_gstore(int node, int64_t op, const GStore &rec) {
  clu_calls.rfc_rereg_modify_gstore(node, op, rec);
}
inline uint64_t rfc_get_store_lsn(int node, uint32_t sto) { return clu_calls.rfc_get_store_lsn(node, sto); }
inline uint32_t rfc_replicate_store(int node, uint32_t sto, int target, uint32_t target_sto, bool &copied) {
  return clu_calls.rfc_replicate_store(node, sto, target, target_sto, copied);
}
inline void rfc_delay_drop_store(int node, uint32_t sto) { clu_calls.rfc_delay_drop_store(node, sto); }
inline void rfc_migrate_zone_store(int node, const char *zone, int target) {
  clu_calls.rfc_migrate_zone_store(node, zone, target);
}
inline void get_nodes_load() { clu_calls.get_nodes_load(); }
