// The commit of a statement that queued chains to drop once it commits
// (storage/gstore_ops.h, delay_drop_gstores): the chains are dropped after
// the commit, outside the transaction, and a keeper transaction open from
// before the commit until the drops are done lets the boot rollback finish
// them when the server stops in between.
#pragma once

struct TransCtl;

// Contract: with nothing queued, c commits and that is all. Otherwise a
// keeper transaction is begun first, with one drop item (storage/
// undo_item.h, type 115) per queued chain naming c and the chain's head
// record as it is now; then c commits, the queued chains are dropped in
// order (the queue emptied) and the keeper commits. Should the server stop
// before the keeper's commit, the boot rollback takes its items back and
// drops each chain whose owner c committed. A failed commit of c keeps the
// queue and passes its error on, as does a failed drop; the keeper is
// committed on every path (its items do nothing online), the thread bound
// to c again.
void commit_trans_dropping(TransCtl *c);
