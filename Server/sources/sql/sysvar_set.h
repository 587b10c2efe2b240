// SET of the system variables and of the server parameters, and the
// setup-change cluster message (type 23) that carries such a change to other
// nodes. The dispatcher's set_variable offers a name to the session settings
// first and then comes here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/sysvar_tab.h"

struct MsgBuff;

// The payload of a setup change, zero-filled before use. Code 0 (a server
// parameter): the name, a zero byte, the value text, a zero byte. Code 20
// (DEBUG_PRINT): byte 0 the flag. Code 22 (EXCLUDE_ERRNO): bytes 0-3 the
// signed error number (0 clears all, n > 0 mutes n, n < 0 un-mutes -n).
// Code 23 (TRACE_PRINT): bytes 0-7 the signed mask. Code 30: bytes 0-3 the
// message time-out.
struct SetupVal {
  char bytes[64];
};

// The setup-change message as it travels, in host byte order: the 24-byte
// cluster header (type 23, length 96), the code, 4 unused bytes, the payload.
struct MsgSetup {
  char head[24];
  int32_t code;
  int32_t unused;
  SetupVal val;
};
static_assert(sizeof(MsgSetup) == 96 && offsetof(MsgSetup, code) == 24 && offsetof(MsgSetup, val) == 32,
              "the setup message layout is a wire format");
constexpr uint8_t MSG_SETUP_TYPE = 23;

// The transport broadcast_setup sends with: a zeroed message buffer and the
// post to a node (the buffer then belongs to the transport). The defaults
// are the cluster messaging's; tests record instead.
struct SetupMsgCalls {
  MsgBuff *(*alloc)();
  void (*post)(int node, MsgBuff *b);
};
extern SetupMsgCalls setup_msg_calls;

// Value checks of the settable system variables; each raises before
// anything changes.
// "TRUE"/"ON" 1, "FALSE"/"OFF" 0 (letter case ignored); else 559.
int sysvar_bool_value(const char *value);
// Blanks, an optional '-', the leading digits (none: 0); outside
// -1279..1279: 380.
int32_t sysvar_errno_value(const char *value);
// Blanks, an optional '-', the leading digits (none: 0), then OR 1.
int64_t sysvar_trace_value(const char *value);
// Empty: 0; a character that is not a digit: 560.
int32_t sysvar_fault_value(const char *value);

// SET of a settable system variable by token (the caller has checked the
// privilege): stores it here and sends it on to target_node (below 0 every
// other alive node, 0 none, else that node) for the cluster-wide ones.
void set_sys_var(VarToken token, const char *value, int target_node);
// SET of a server parameter on target_node (as above; this node is changed
// unless another node is named); 1274 for a node that does not exist, 68 for
// a name that is no parameter, 380 for a change too long for the message
// when another node is to get it.
void set_server_param(const char *name, const char *value, int target_node);

// Sends one setup-change message with code and payload to every alive node
// other than this one that target_node selects (below 0 all, 0 none, else
// that node). Waits for nothing; a node that is not alive is skipped.
void broadcast_setup(VarToken code, const SetupVal &val, int target_node);
// Applies a received setup change on this node.
void on_msg_setup(const MsgSetup *msg);
