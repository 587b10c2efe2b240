// The result sets of SHOW DATA_TYPES, METHODS and OPERATORS.
#include "sql/show_lists.h"

#include <strings.h>

#include <cstdio>

#include "frame/containers.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "types/reply.h"
#include "types/registry.h"
#include "types/type_table.h"

namespace {

// Streams the lists of data types, methods and operators to the client, with send_show_list
// choosing the list by name. Each writer sends a header, then rows built from length-prefixed
// values in header order. After each row it asks keep_sending whether to go on, which flushes
// periodically and lets the client end a long list early.
constexpr int32_t kChar = 30, kInt = 5, kBool = 2;
constexpr int kFlushRows = 200;

void send_int(SessionState *dbc, int32_t v) {
  if (dbc->result_char) {
    // Text form: the length, then the digits, so 42 goes as length 2 and "42". The longest value,
    // -2147483648, has 11 characters and fits.
    char t[16];
    int n = std::snprintf(t, sizeof t, "%d", v);
    reply_i32(dbc, n);
    dbc_send(dbc, t, n);
    return;
  }
  reply_i32(dbc, 4);
  reply_i32(dbc, v);
}

// One character, T or F, whether or not result_char is set.
void send_bool(SessionState *dbc, bool b) {
  reply_i32(dbc, 1);
  char c = b ? 'T' : 'F';
  dbc_send(dbc, &c, 1);
}

// After every 200 rows: flush, and stop when the client has sent '.'.
bool keep_sending(SessionState *dbc, int rows) {
  // rows is the number already sent, counted from 1: 199 returns at once, 200 flushes.
  if (rows % kFlushRows != 0) return true;
  dbc_flush(dbc);
  // Tested first so that the read does not wait for a client that has sent nothing.
  if (!dbc_has_input(dbc)) return true;
  char c = 0;
  dbc_read(dbc, &c, 1);
  return c != '.';
}

void row_start(SessionState *dbc) {
  char r = 'R';
  dbc_send(dbc, &r, 1);
}

}  // namespace

void send_datatype_info(SessionState *dbc) {
  const ReplyCol cols[] = {
      {"DOMAIN_NAME", kChar, 32, 0}, {"TYPE_UID", kInt, -1, 0}, {"TYPE_ID", kInt, -1, 0}, {"IS_SYS", kBool, -1, 0}};
  reply_header(dbc, cols, 4);
  int rows = 0;
  for (int i = 0; i < SYS_DTYPE_SLOTS; ++i) {
    const TType *t = sys_dtypes[i];
    // Empty slots may lie anywhere in the table; rows counts only the types sent, so the flush
    // interval is in rows, not slots.
    if (t == nullptr) continue;
    row_start(dbc);
    reply_text(dbc, t->name ? t->name : "");
    send_int(dbc, t->type_id);
    send_int(dbc, t->type_id);
    // Type id 78 is sent as T, 79 as F.
    send_bool(dbc, t->type_id < 79);
    if (!keep_sending(dbc, ++rows)) return;
  }
}

void send_method_info(SessionState *dbc) {
  const ReplyCol cols[] = {{"NAME", kChar, 32, 0},       {"RET_TYPE", kChar, 32, 0}, {"PARAM_NUM", kInt, -1, 0},
                           {"PARAMS", kChar, 128, 0},    {"IS_SYS", kBool, -1, 0},   {"OPTION", kInt, -1, 0}};
  reply_header(dbc, cols, 6);
  XVector<MethodRow> list;
  sys_methods_rows_maker(curr_mem(), list);
  for (int i = 0; i < list.count; ++i) {
    const MethodRow &m = list[i];
    row_start(dbc);
    reply_text(dbc, m.name ? m.name : "");
    reply_text(dbc, m.ret_type ? m.ret_type : "");
    send_int(dbc, m.param_num);
    reply_text(dbc, m.params ? m.params : "");
    send_bool(dbc, true);
    send_int(dbc, m.options);
    // Leaves the loop instead of returning, so that the list is cleared when the client stops it
    // too.
    if (!keep_sending(dbc, i + 1)) break;
  }
  list.clear();
}

void send_operator_info(SessionState *dbc) {
  const ReplyCol cols[] = {{"NAME", kChar, 32, 0},
                           {"RET_TYPE", kChar, 32, 0},
                           {"L_OPERAND_TYPE", kChar, 32, 0},
                           {"R_OPERAND_TYPE", kChar, 32, 0},
                           {"IS_SYS", kBool, -1, 0}};
  reply_header(dbc, cols, 5);
  for (int i = 0; i < buildin_op_num; ++i) {
    const Operator *o = buildin_ops[i];
    row_start(dbc);
    reply_text(dbc, o->symbol ? o->symbol : "");
    reply_text(dbc, o->ret_type_name ? o->ret_type_name : "");
    reply_text(dbc, o->ltype_name ? o->ltype_name : "");
    reply_text(dbc, o->rtype_name ? o->rtype_name : "");
    send_bool(dbc, true);
    if (!keep_sending(dbc, i + 1)) return;
  }
}

// Names match in any letter case. False means nothing was sent; true is also returned when the
// client ended the list early.
bool send_show_list(SessionState *dbc, const char *name) {
  if (name == nullptr || dbc == nullptr) return false;
  if (strcasecmp(name, "DATA_TYPES") == 0) {
    send_datatype_info(dbc);
  } else if (strcasecmp(name, "METHODS") == 0) {
    send_method_info(dbc);
  } else if (strcasecmp(name, "OPERATORS") == 0) {
    send_operator_info(dbc);
  } else {
    return false;
  }
  return true;
}
