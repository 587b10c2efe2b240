// Stand-in of the remote virtual-table scan (RPC service 36) until the
// cluster's messaging exists: a stream of one node's rows of a virtual table,
// each a 2-byte row length (host order) followed by the SRow image of the
// target values, ended by a length of 0.
//
// The scan reads the stream through VtPipe. rpc_vtab_uscan opens one through
// the installed transport; none is installed in a server yet, so a twin read
// from another node raises "node failed" (1125), as for a dead node. Tests
// install a transport that serves prepared rows.
#pragma once

#include <cstddef>
#include <cstdint>

struct Eval;
struct VtPipe;

// Operations of one kind of stream.
struct VtPipeOps {
  // Reads exactly len bytes; raises when the peer failed.
  void (*read)(VtPipe *p, void *data, size_t len);
  // Ends the stream after its last row and frees it; raises the peer's error.
  void (*stop)(VtPipe *p);
  // Breaks the stream off and frees it; never raises.
  void (*abort)(VtPipe *p);
};

struct VtPipe {
  const VtPipeOps *ops;
};

typedef VtPipe *(*VtabUscanFn)(char *ws, uint16_t node, int table_id, int file_kind, int16_t target_num,
                               Eval **targets, Eval *filter);
extern VtabUscanFn vtab_uscan_fn;

// Opens the row stream of virtual table table_id on node, with the targets
// and filter evaluated there; 1125 without a transport.
VtPipe *rpc_vtab_uscan(char *ws, uint16_t node, int table_id, int file_kind, int16_t target_num, Eval **targets,
                       Eval *filter);
inline void vt_pipe_read(VtPipe *p, void *data, size_t len) { p->ops->read(p, data, len); }
inline void vt_pipe_stop(VtPipe *p) { p->ops->stop(p); }
inline void vt_pipe_abort(VtPipe *p) { p->ops->abort(p); }
