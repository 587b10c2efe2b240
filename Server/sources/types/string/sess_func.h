// The SQL functions over the session record: typed user variables,
// MY_LABEL, SEND_MSG and WRITE_MSG (handlers of the built-in function table).
#pragma once

#include "types/ttype.h"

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
void send_msg(SysFuncArgs *a, ZPVar *r);
void write_msg(SysFuncArgs *a, ZPVar *r);
}  // namespace sess_func
