// Internal connections: a session record without a socket for the work the
// server starts by itself (scripts, jobs). What is sent to it is dropped and
// no input ever arrives.
#include "net/null_dbc.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "frame/process.h"
#include "frame/memctx.h"
#include "net/dbuse.h"
#include "frame/sysvars.h"
#include "net/session.h"
#include "pl/tracer.h"
#include "txn/transctl.h"

namespace {
void nop_send(DBC *, const void *, int) {}
void nop_flush(DBC *) {}
void nop_close(DBC *) {}
bool nop_has_input(DBC *) { return false; }
const DBCOps null_ops = {DbcOp<nop_send>::call, DbcOp<nop_flush>::call};
const DBCReqOps null_req_ops = {nullptr, nullptr, DbcOp<nop_close>::call, DbcOp<nop_has_input>::call};
}  // namespace

int null_send(DBC *, const void *, int n) { return n; }
int null_flush(DBC *) { return 0; }
int null_close(DBC *) { return 0; }
int null_test_in(DBC *) { return 0; }

DBC *new_null_dbc(MemCtx *memctx) {
  MemCtx *parent = memctx ? memctx : (net_mem ? net_mem : &g_mem.head);
  DBC *d = static_cast<DBC *>(mc_alloc0(parent, sizeof(DBC)));
  d->tag = 2;
  d->conn_kind = CONN_INTERNAL;
  d->ops = &null_ops;
  d->req_ops = &null_req_ops;
  d->trust = 1;
  d->alive = 1;
  d->cursor_quota = -1;
  d->session_mem = &create_bin_mem(parent, 2048, false, 102)->head;
  d->trans = take_trans_ctl();
  d->iso_level = 1;
  std::snprintf(d->charset_name, sizeof d->charset_name, "%s", def_charset ? def_charset : "UTF8");
  std::snprintf(d->timezone_name, sizeof d->timezone_name, "%s", def_timezone ? def_timezone : "");
  d->sess_cset = load_charset(d->charset_name);
  __atomic_store_n(&d->last_active, sys_time, __ATOMIC_RELAXED);
  for (int i = 0; i < 7; i++) d->quota.w[i] = -1;
  return d;
}

void free_null_dbc(DBC *d) {
  dbc_unlink_locked(d);
  trace_stop(d);
  sess_forget_password(d);
  // The package states and statement handles the session's PL code made.
  free_package_instances(d);
  if (d->session_mem) destroy_mem_ctx(d->session_mem);
  d->session_mem = nullptr;
  if (d->trans) give_back_trans_ctl(d->trans);
  d->trans = nullptr;
  mc_free(d);
}
