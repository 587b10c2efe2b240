// The argument and result record of one item of a batched remote call, as
// the store handlers see it: a 16-byte header (the caller's result callback
// and context, echoed by the dispatcher) followed by the item's own bytes.
// The batched-call layer of the cluster is not part of the build yet; it
// dispatches items to the handlers declared with the modules that own them.
#pragma once

#include <cstdint>

struct RbcArg {
  uint64_t callback;  // the caller's result callback (0 none)
  uint64_t context;   // the caller's context
};

enum { RBC_ARG_HEAD = 16 };
static_assert(sizeof(RbcArg) == RBC_ARG_HEAD, "the item header is 16 bytes");

// The item's bytes after the header.
inline const char *rbc_body(const RbcArg *a) { return reinterpret_cast<const char *>(a) + RBC_ARG_HEAD; }
