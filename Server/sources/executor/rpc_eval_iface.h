// Stand-in for the wire form of executable expressions on storage pipes.
// Only the kinds the statistics services ship are carried so far: the null
// tree and the column of the table row being processed (tag 891). Any other
// kind raises 245 (not supported) on either side until the full encoding
// exists.
//
// A tree is written in prefix order; every node begins with an i16 tag (0:
// the null tree, the whole encoding of it) and the i16 low bits of its
// result type. Tag 891 then carries: i16 column number, i32 type modifier,
// the tree of its attached column expression, i32 source and i32 target
// character-set ids.
#pragma once

struct Eval;
struct RpcPipe;

// Writes tree (null allowed). ws is the caller's per-execution workspace
// and eval_refs whether references to other operators' rows travel as
// constants; neither is used by the kinds carried so far.
void rpc_send_eval(char *ws, RpcPipe *p, const Eval *tree, bool eval_refs);
// Reads one tree; its nodes come from the current memory context. Null for
// the null tree.
Eval *rpc_read_eval(RpcPipe *p);
