// The local store operations that copy a store's data: copying a store to
// another node and read duplicates (temporary stores built from a major
// store) are not built yet and raise "not supported" (245); an in-memory
// store image of a bulk import is written into a copy store on this node,
// while the copy to another node needs the cluster's transport and raises
// "node failed" (1125), as for a dead node.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "storage/mstore.h"

// Copies local store sto to node target (into target_sto, 0 for a new
// store); the target's store number (0 on failure) and in copied whether
// data was copied.
uint32_t replicate_store(uint32_t sto, int target, uint32_t target_sto, bool &copied);
// Streams local store sto to node, which keeps it as a temporary store
// (its read duplicate); adds node to sto's duplicate mask. True when built.
bool build_store_dup(uint32_t sto, int node);
// One of the 128 store-operation mutexes, chosen by the low 7 bits of sto.
pthread_mutex_t *store_op_mutex(uint32_t sto);
// Writes the image into copy store sto of gstore gno, on this node or on
// node; nonzero on success. Here: sto must be a store of this node that
// has no block yet (0 otherwise); each image block becomes the store's next
// block (logged as a new block, written through the buffer pool with the
// store's encryptor), then the store's row count grows by the image's and
// its change number passes the image's. The rows carry no redo of their
// own: the importer checkpoints before its commit.
int repli_local_memory_store(MStore *img, uint32_t gno, uint32_t sto);
int replicate_memory_store(MStore *img, uint32_t gno, int node, uint32_t sto);
