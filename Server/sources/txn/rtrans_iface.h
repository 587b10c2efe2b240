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
// The same for the change-capture servers of ctl (modi_stubs).
void send_modify_ctls(TransCtl *ctl, int action, int64_t value);
// Runs a barrier among the live participants of ctl and this node, so that
// the replica acknowledgements still under way arrive.
void sync_live_participants(TransCtl *ctl);
