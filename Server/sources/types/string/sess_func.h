// The SQL functions over the session record: typed user variables,
// MY_LABEL, SEND_MSG and WRITE_MSG (handlers of the built-in function table).
#pragma once

#include <cstdint>

#include "types/ttype.h"

// The policy catalogue's label services, installed by the security layer at
// boot; while null, the label-text functions answer "not supported".
// policy_id: the id of a policy name (0 when none); text_label: the label
// number of a label text under that policy (raising for unknown level or
// category names); label_text: the text of a label number in the current
// memory context, null when the policy has no such level.
struct LabelFuncCalls {
  int (*policy_id)(int db, const char *name);
  int64_t (*text_label)(int db, int pid, const char *text);
  char *(*label_text)(int db, int pid, int64_t label);
};
extern LabelFuncCalls label_func_calls;

namespace sess_func {
void set_svar(SysFuncArgs *a, ZPVar *r);
void set_fvar(SysFuncArgs *a, ZPVar *r);
void set_dvar(SysFuncArgs *a, ZPVar *r);
void set_ivar(SysFuncArgs *a, ZPVar *r);
void get_svar(SysFuncArgs *a, ZPVar *r);
void get_fvar(SysFuncArgs *a, ZPVar *r);
void get_dvar(SysFuncArgs *a, ZPVar *r);
void get_ivar(SysFuncArgs *a, ZPVar *r);
void clr_sess_vars(SysFuncArgs *a, ZPVar *r);
void zp_label(SysFuncArgs *a, ZPVar *r);
void label_from_char(SysFuncArgs *a, ZPVar *r);
void label_str_cmp(SysFuncArgs *a, ZPVar *r);
void label_to_str(SysFuncArgs *a, ZPVar *r);
// 1 when label a dominates b (level not lower, every category of b in a),
// 0 when equal, else -1.
int label_cmp_value(int64_t a, int64_t b);
void send_msg(SysFuncArgs *a, ZPVar *r);
void write_msg(SysFuncArgs *a, ZPVar *r);
}  // namespace sess_func
