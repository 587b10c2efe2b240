// Stand-in of the remote scan requests of the iotlet scans: the scan
// service of another node (which runs the same scan there and streams its
// rows back) does not exist yet, so opening one raises 1125, as for a node
// that cannot be reached.
#pragma once

#include <cstdint>

struct Eval;
struct Key;
struct RpcPipe;

// Opens the remote whole-iotlet scan of store sto_no on node; returns its
// pipe.
RpcPipe *rpc_uiot_scan(char *ws, uint16_t node, uint32_t sto_no, int count, Eval **columns, Eval *filter, bool lock);
// Opens the remote key-range scan (bounds low and high, null open).
RpcPipe *rpc_uiot_iscan(char *ws, uint16_t node, uint32_t sto_no, int key_count, int count, Eval **columns,
                        const Key *low, const Key *high, Eval *filter, bool lock);
