// The storage side of statistics gathering: the sampling service (54),
// which samples heap stores with UASrcScan and streams each column's sorted
// values back, and the index-key service (55), which reads the key values
// of B-tree index stores. The openers send a service's request and return
// the open pipe; the caller reads the reply (see each service's layout).
#pragma once

#include <cstdint>

#include "frame/containers.h"
#include "storage/gstore_lookup.h"
#include "types/ttype.h"

struct Eval;
struct RpcPipe;
struct Sort;

constexpr int RPC_AUTO_ANALYZE_TABLETS = 54;
constexpr int RPC_IDX_ANALYZE_TABLETS = 55;

// Opens service 54 to node and sends the request for tablets
// [first, first + count): character set, column types and expressions,
// interval, mode and local store numbers; the stream is flushed.
RpcPipe *rpc_auto_analyze_tablets(unsigned short node, int n, TypeID *types, Eval **exprs, int interval, int mode,
                                  XVector<Tablet> &tablets, int first, int count);
// Opens service 55 to node and sends its request.
RpcPipe *rpc_idx_analyze_tablets(unsigned short node, int key_count, int n, int *positions, TypeID *types, int mode,
                                 int interval, bool all, XVector<Tablet> &tablets, int first, int count);
// Adds the smallest and largest key value of each requested key position of
// one index store to that position's sort.
void analyze_idx_store(unsigned store, int key_count, int count, int *positions, TypeID *types, int mode, int interval,
                       Sort **sorts);
// Adds every key value of the requested positions to the sorts.
void analyze_idx_store_all(unsigned store, int key_count, int count, int *positions, TypeID *types, int mode,
                           int interval, Sort **sorts);
// The servers, registered at start-up.
void _rpc_auto_analyze_tablets(RpcPipe *p);
void _rpc_idx_analyze_tablets(RpcPipe *p);
