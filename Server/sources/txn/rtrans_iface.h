// Remote (proxy) transactions and change capture as the transaction manager
// and the redo writer use them. Neither layer exists yet: see
// rtrans_iface.cpp.
#pragma once

#include <cstdint>

struct TransCtl;

// A participant of a root transaction (a node holding a proxy of it), also
// used for the change-capture servers that must acknowledge a commit.
struct RTransStub {
  RTransStub *next;
  uint16_t node;
  int16_t state;
};

// Called by the redo writer once the commit record of a proxy transaction
// queued with notify is durable.
void on_rtrans_commited(TransCtl *ctl);
// Sends a transaction-control action to every participant of ctl; the
// answers raise ctl_answered.
void send_rtrans_ctls(TransCtl *ctl, int action, int64_t value);
// The same for the change-capture servers of ctl (modi_stubs): the change
// capture installs modi_ctls_fn at start-up; without it the call raises
// "not supported".
void send_modify_ctls(TransCtl *ctl, int action, int64_t value);
extern void (*modi_ctls_fn)(TransCtl *ctl, int action, int64_t value);
// A node-list entry from the pool of free entries (stub_pool_spin), or a new
// one from the global memory context when the pool is empty.
RTransStub *alloc_trans_stub();
// Adds node to the change-capture node list of every active transaction that
// began on this node, unless it is there (under trans_act_lock).
void add_modi_srv_stub(uint16_t node);
// The change-capture acknowledgement of a commit (kind 13) for the
// transaction trans_id of this node: counts it and wakes the committer once
// every awaited one has come; failed marks the commit failed (its records
// could not be written).
void on_modi_commit_ack(uint64_t trans_id, bool failed);
// Runs a barrier among the live participants of ctl and this node, so that
// the replica acknowledgements still under way arrive.
void sync_live_participants(TransCtl *ctl);

// Change capture notes transactions whose change records may already be in
// its files but that end without a commit, so that a poll never returns
// them: the commit that failed after the change-capture servers wrote its
// records, and (at boot, before they are rolled back) the transactions the
// crash left unfinished. Installed by change capture at start-up; null
// until then.
extern void (*modi_trans_aborted_fn)(const uint64_t *trans_ids, int n);
