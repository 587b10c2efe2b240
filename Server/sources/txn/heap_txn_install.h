// The transaction layer's side of the heap's transaction calls
// (storage/heap_txn_calls.h).
#pragma once

// Fills heap_txn_calls with the transaction layer's functions and the
// selected model's visibility and activity tests, and installs the heap's
// rollback actions (items 104 to 107) and the LOB store's (108 and 109) in
// the undo dispatch. Done once when
// the object is loaded, by init_trans_mgr and again by init_trans_model
// (which may select another model).
void install_heap_txn_calls();
