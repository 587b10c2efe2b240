// SET of the system variables and the server parameters, and the
// setup-change message that carries a change to the other nodes.
#include "sql/sysvar_set.h"

#include <climits>
#include <cstring>

#include "frame/error.h"
#include "frame/node_id.h"
#include "frame/params.h"
#include "sql/exec_insert.h"
#include "storage/tablespace.h"
#include "txn/glock_msg_iface.h"

namespace {

MsgBuff *setup_msg_alloc() { return alloc_udp_lbuff(0); }

char sysvar_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sysvar_word_is(const char *value, const char *word) {
  for (; *value && *word; ++value, ++word)
    if (sysvar_upper(*value) != *word) return false;
  return *value == 0 && *word == 0;
}

// Skips blanks (0x20 only) and an optional '-'; true when the sign was given.
bool sysvar_sign(const char *&p) {
  while (*p == ' ') ++p;
  if (*p != '-') return false;
  ++p;
  return true;
}

// Whether broadcast_setup would reach any node for target_node.
bool setup_has_target(int target_node) {
  if (target_node == 0) return false;
  for (int i = 1; i <= clu_node_num; i++) {
    if (target_node >= 0 && i != target_node) continue;
    if (i == my_node_id) continue;
    if (clu_node_alive(i)) return true;
  }
  return false;
}

// An EXCLUDE_ERRNO value: n > 0 keeps error n out of the error log, n < 0
// lets it in again, 0 lets every error in.
void apply_errno_value(int32_t n) {
  if (n > 0)
    set_err_muted(n, true);
  else if (n < 0)
    set_err_muted(-n, false);
  else
    clear_err_muted();
}

}  // namespace

SetupMsgCalls setup_msg_calls = {setup_msg_alloc, udp_post_msg};

int sysvar_bool_value(const char *value) {
  if (sysvar_word_is(value, "TRUE") || sysvar_word_is(value, "ON")) return 1;
  if (sysvar_word_is(value, "FALSE") || sysvar_word_is(value, "OFF")) return 0;
  zp_raise(ZP_ERROR, ERR_VAR_NOT_BOOL);
}

// Contract: trailing text after the digits is ignored; the digits stop
// counting once the number is out of range, so a long run cannot overflow.
int32_t sysvar_errno_value(const char *value) {
  const char *p = value;
  bool neg = sysvar_sign(p);
  int32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > 1279) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  }
  return neg ? -n : n;
}

// Contract: never raises; digits beyond 64 bits wrap (two's complement), and
// bit 0 of the result is always set.
int64_t sysvar_trace_value(const char *value) {
  const char *p = value;
  bool neg = sysvar_sign(p);
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
  if (neg) n = 0 - n;
  return static_cast<int64_t>(n | 1);
}

// Contract: digits only (no sign, no blank); a number beyond the 32-bit
// range is no integer value of the variable either (560).
int32_t sysvar_fault_value(const char *value) {
  int64_t n = 0;
  for (const char *p = value; *p; ++p) {
    if (*p < '0' || *p > '9') zp_raise(ZP_ERROR, ERR_VAR_NOT_INT);
    n = n * 10 + (*p - '0');
    if (n > INT_MAX) zp_raise(ZP_ERROR, ERR_VAR_NOT_INT);
  }
  return static_cast<int32_t>(n);
}

// Contract: every value is checked before anything is stored. MAINTENANCE_MODE
// and CLUSTER_FAULT_LEVEL change this node only; the others are stored here
// first and then sent, so a failed send leaves this node changed.
void set_sys_var(VarToken token, const char *value, int target_node) {
  SetupVal val{};
  switch (token) {
    case VAR_MAINTENANCE_MODE:
      g_sys_maint_mode = sysvar_bool_value(value) != 0;
      return;
    case VAR_DEBUG_PRINT: {
      int on = sysvar_bool_value(value);
      g_debug_print = on != 0;
      val.bytes[0] = static_cast<char>(on);
      break;
    }
    case VAR_EXCLUDE_ERRNO: {
      int32_t n = sysvar_errno_value(value);
      std::memcpy(val.bytes, &n, sizeof n);
      apply_errno_value(n);
      break;
    }
    case VAR_TRACE_PRINT: {
      int64_t mask = sysvar_trace_value(value);
      g_trace_print = static_cast<uint64_t>(mask);
      std::memcpy(val.bytes, &mask, sizeof mask);
      break;
    }
    case VAR_CLUSTER_FAULT_LEVEL:
      cluster_fault_level = sysvar_fault_value(value);
      return;
    default:
      // Every other entry is read-only and refused by the lookup.
      zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  }
  broadcast_setup(token, val, target_node);
}

// Contract: the node check comes first; a change meant for another node is
// neither applied nor validated here; a change that cannot travel whole is
// refused (380) before this node changes, when some node is to get it.
void set_server_param(const char *name, const char *value, int target_node) {
  if (target_node > clu_node_num || (target_node >= 1 && clu_node(target_node) == nullptr))
    zp_raise(ZP_ERROR, ERR_CLU_NOT_EXIST_NODE, target_node);
  SetupVal val{};
  size_t name_len = std::strlen(name), value_len = std::strlen(value);
  bool fits = name_len + value_len + 2 <= sizeof val.bytes;
  if (!fits && setup_has_target(target_node)) zp_raise(ZP_ERROR, ERR_VALUE_RANGE);
  if (target_node <= 0 || target_node == my_node_id) {
    if (!modify_setup(name, value)) zp_raise(ZP_ERROR, ERR_SESSION_VAR, name);
  }
  if (!fits) return;
  std::memcpy(val.bytes, name, name_len);
  std::memcpy(val.bytes + name_len + 1, value, value_len);
  broadcast_setup(VAR_NONE, val, target_node);
}

// Contract: nodes 1 to clu_node_num in order; target_node below 0 selects
// every node, 0 none, else only that node; this node and nodes that are not
// alive are skipped. One 96-byte type-23 message per node reached.
void broadcast_setup(VarToken code, const SetupVal &val, int target_node) {
  if (target_node == 0) return;
  for (int i = 1; i <= clu_node_num; i++) {
    if (target_node >= 0 && i != target_node) continue;
    if (i == my_node_id || !clu_node_alive(i)) continue;
    MsgBuff *b = setup_msg_calls.alloc();
    MsgSetup *m = reinterpret_cast<MsgSetup *>(msg_of(b));
    msg_set_head(msg_of(b), MSG_SETUP_TYPE, sizeof(MsgSetup));
    m->code = code;
    m->val = val;
    setup_msg_calls.post(i, b);
  }
}

// Contract: codes 20, 22, 23 and 30 set their variable as received (the
// trace mask without OR); any other code is a parameter change applied with
// the same checks as a local SET. A payload whose texts are not terminated
// within its 64 bytes is ignored. Errors stay on this node.
void on_msg_setup(const MsgSetup *msg) {
  const char *p = msg->val.bytes;
  switch (msg->code) {
    case VAR_DEBUG_PRINT:
      g_debug_print = p[0] != 0;
      return;
    case VAR_EXCLUDE_ERRNO: {
      int32_t n;
      std::memcpy(&n, p, sizeof n);
      apply_errno_value(n);
      return;
    }
    case VAR_TRACE_PRINT: {
      int64_t mask;
      std::memcpy(&mask, p, sizeof mask);
      g_trace_print = static_cast<uint64_t>(mask);
      return;
    }
    case VAR_MSG_TIMEOUT_ALL: {
      int32_t t;
      std::memcpy(&t, p, sizeof t);
      msg_timeout = t;
      return;
    }
    default: {
      size_t room = sizeof msg->val.bytes;
      size_t name_len = strnlen(p, room);
      if (name_len + 1 >= room) return;
      const char *value = p + name_len + 1;
      if (strnlen(value, room - name_len - 1) == room - name_len - 1) return;
      if (!modify_setup(p, value)) zp_raise(ZP_ERROR, ERR_SESSION_VAR, p);
      return;
    }
  }
}
