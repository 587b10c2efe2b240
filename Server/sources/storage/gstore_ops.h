// Creating and extending gstore chains: the front-end operations of any
// node, which forward to the acting master of the group, and the
// master-side operations under the group and chain locks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/gstore.h"

// Lock ids: the group lock of group g and the chain lock of gstore n.
constexpr uint64_t GSTO_GROUP_LOCK = 0xB000000000000000ULL;
constexpr uint64_t GSTO_CHAIN_LOCK = 0x5000000000000000ULL;

// A new chain head for obj_key with the given copy count, store type,
// encryptor and zone; its number. Odd (temporary) store types make a
// temporary gstore of this node (tmp_gstore.h); so do the chain operations
// below for temporary numbers.
uint32_t create_gstore(uint64_t key, int copies, int type, int encry, int zone);
// create_gstore of a permanent chain with note(n) called once its number n
// is chosen and before anything of it is written (the chain made by
// another master: once it is made), so that the caller can record the
// chain durably first and a crash leaves no chain it does not know. An
// error of note passes on with nothing made.
uint32_t create_gstore_noted(uint64_t key, int copies, int type, int encry, int zone,
                             const std::function<void(uint32_t)> &note);
// Appends a gstore behind the tail of head's chain unless seen_tail is no
// longer the tail; the new (or current) tail, copied to out when given.
uint32_t append_gstore(uint32_t head, uint32_t seen_tail, GStore *out);

uint32_t sys_create_gstore(int node, uint64_t key, uint32_t head, int copies, int type, GStore *out, int encry,
                           int zone, const std::function<void(uint32_t)> &note = {});
uint32_t sys_append_gstore(uint32_t head, uint32_t seen_tail, GStore *out, bool notify);

// A let split's link, on the acting master under the split's locks: first
// (the split gstore with its new copies) names second (the new gstore made
// for the split) as its next, second the member that followed first, and
// head, when given, names second as the chain's tail. The records go into
// the cache and their slots under one redo record of the kind an append
// writes (type 7; its free-list slot empty, the head slot empty without
// head), so that a restart finds the split linked whole or not at all.
void sys_link_split_gstores(const GStore &first, const GStore &second, const GStore *head);
// Frees member n, which nothing names (a let split's new gstore before its
// link): its copies are dropped, then its record goes to the free list.
// False, changing nothing, when n is not a member in use.
bool sys_free_gstore(uint32_t n);

// Boot of a single node after a crash, once the boot rollback has run and
// before any statement: every member record in use (with copies, not a
// head) that no walk from an in-use head along the next numbers reaches is
// freed, its copies dropped first, each with a "GSTO" trace line. A let
// split killed after making its new gstore and before linking it leaves
// such a member, and so does a drop or truncation killed while it freed a
// chain's records one by one; no drop of a chain would reach them.
// Returns how many were freed.
int free_unlinked_gstores();

// Drops the chain head (of object key; 0 ignored) with every copy store.
void drop_gstores(uint32_t head, uint64_t key);
// Truncates the chain to its emptied head.
void truncate_gstores(uint32_t head);

void sys_drop_gstores(uint32_t head, uint64_t key);
void sys_trunc_gstores(uint32_t head);

// Registers a new chain (head, of object key) in the undo of the creating
// transaction, so that a crash before its commit drops the chain (drop) or
// empties it (!drop); the transaction layer writes the item
// (store_txn_calls). undo_new_gstos applies that item: only while the
// server rolls back unfinished transactions at boot; otherwise nothing
// (the cut of a bulk import's member, below, at any rollback).
void undo_reg_new_gstos(uint32_t head, uint64_t key, bool drop);
void undo_new_gstos(uint32_t head, uint64_t key, int drop);

// Bulk import: member n, appended to its chain for an import, is recorded
// in the undo of the calling thread's current transaction (an item of the
// new-chain kind with drop mode UNDO_GSTO_CUT, made durable at once), so
// that rolling the transaction back, at run time or at the boot rollback,
// cuts the chain before n: n and every member behind it leave the chain
// with their copies (cut_gstores).
constexpr int UNDO_GSTO_CUT = 2;
void undo_reg_imp_gstore(uint32_t n, uint64_t key);
// Cuts the chain of member n (of object key) before n. Nothing when n is
// not a member of key's chain in use (cut already); a head record whose
// tail still names a member cut by an interrupted cut is set right.
void cut_gstores(uint32_t n, uint64_t key);
void sys_cut_gstores(uint32_t n, uint64_t key);

// A copy of a gstore: its node and local store.
struct GStoreCopy {
  uint16_t node;
  uint32_t store;
};
// Lists the major and valid copies of the chain from head on (stopping at
// the first record not in use).
std::vector<GStoreCopy> collect_gstore_copys(uint32_t head);
// Drops the listed copies: here directly, on other live nodes by a batched
// call; copies on dead nodes are left for the store check.
void drop_gstore_copys(const std::vector<GStoreCopy> &copies);

// System objects: gives the fixed number n (an index 1 to 199 of its group)
// to key when it is not in use yet.
void init_gstore(uint64_t key, uint32_t n, int copies, int type);
void sys_init_gstore(uint64_t key, uint32_t n, int copies, int type);
// Bulk import: appends behind the current tail without re-checking it.
// note(n, key), when given, runs once the new member's number n is known
// and before anything of the append is saved or logged (here under the
// chain lock and the group space's mutex): the caller makes the undo item
// of n durable there, so no crash leaves n in the chain without it. A note
// that raises leaves the chain and the free list as they were. Forwarded
// to another acting master, note runs after the append returns.
using ImpAppendNote = std::function<void(uint32_t n, uint64_t key)>;
uint32_t append_imp_gstore(uint32_t head, GStore *out, const ImpAppendNote &note = {});
uint32_t sys_append_imp_gstore(uint32_t head, GStore *out, bool notify, const ImpAppendNote &note = {});
// Sets the encryptor of every record of the chain and re-encrypts its copies.
void encry_gstores(uint32_t head, int encry);
void sys_encry_gstores(uint32_t head, int encry);
// On the mirror of a master: the encryption change of a chain the master
// sent, applied to the records under the group space's mutex.
void on_sync_encry_gstores(uint32_t head, int encry);

// The thread's list of chains to drop once its DDL statement committed:
// delay_drop_gstores queues a head once, drop_delay_gstores drops them in
// order and empties the list, clear_delay_gstores empties it without
// dropping (a failed statement). The statement commits through
// commit_trans_dropping (txn/commit_drops.h), which makes the list durable
// for the boot rollback until the drops are done.
void delay_drop_gstores(uint32_t head, uint64_t key);
void drop_delay_gstores();
void clear_delay_gstores();
// The queued chains in order, each with the change number its head record
// has now (0 when the record is not cached).
struct DelayedGstore {
  uint32_t head;
  uint64_t key;
  uint64_t lsn;
};
std::vector<DelayedGstore> delayed_gstores();
// The boot rollback's completion of a queued drop whose statement
// committed: drops the chain when its head record is still the head of key
// with change number lsn (a chain dropped already, or a later chain under
// the same number, is left alone); outside the boot rollback nothing.
void undo_drop_gstos(uint32_t head, uint64_t key, uint64_t lsn);

// Runs fn holding the group lock of n's group (intent-exclusive) and the
// chain lock of n, as a change of one record needs.
void gstore_chain_locked(uint32_t n, const std::function<void()> &fn);
// Runs fn holding the group lock of group g exclusively.
void gstore_group_locked(int g, const std::function<void()> &fn);
// Runs fn holding the group lock of n's group and the chain lock of n,
// both intent-exclusive: stream copies of one gstore run side by side
// while drops and truncations of it wait.
void gstore_chain_locked_ix(uint32_t n, const std::function<void()> &fn);

// Repair and migration of one record: takes the object's cluster-wide lock
// (obj_key | 0x3000000000000000) shared within 500 ms, then the group lock
// of g exclusively within 200 ms. False, holding neither, when one of them
// is refused (the record is skipped for this pass).
bool gstore_repair_lock(uint64_t obj_key, int g);
void gstore_repair_unlock(uint64_t obj_key, int g);
// Releases every lock of the calling thread's transaction.
void gstore_free_thd_locks();
// Runs fn holding the chain lock of n alone (a further member of a chain
// whose head's locks the caller holds).
void gstore_member_locked(uint32_t n, const std::function<void()> &fn);
