// SYS_JOBS rows, packed job arguments, the boot load of the queue and the
// remote calls of the master node's queue.
#include "services/job/job_catalog.h"

#include <cstring>
#include <string>

#include "catalog/cata_reg.h"
#include "catalog/cscan.h"
#include "catalog/proc_cata.h"
#include "catalog/systab.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "sql/rfc_iface.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/cast.h"
#include "types/zpvar.h"
#include "services/job/job_next_run.h"
#include "services/job/job_queue.h"

namespace {

enum {
  RFC_ADD_JOB = 118,
  RFC_DROP_JOB = 119,
  RFC_REMOVE_JOB = 120,
  RFC_SET_BEGIN_T = 121,
  RFC_SET_END_T = 122,
  RFC_SET_SCHED_STR = 123,
  RFC_SET_AUTO_DROP = 124,
};

// The cursor over a job's row by JOB_ID.
CScan *job_by_id(int db, int job, bool for_update) {
  ZPVar key = cata_int_key(job);
  return cscan_new(curr_mem(), db, job_table(), "JOB_ID", &key, for_update);
}

void queue_from_row(CScan *c) {
  const int db = get_field_oid(c, "DB_ID");
  const int job = get_field_oid(c, "JOB_ID");
  if (job_master_nid(db) != my_node_id) return;
  const char *cal = cata_test_null(c, "REPET_INTERVAL") ? "" : get_field_str(c, "REPET_INTERVAL");
  sched_queue_add_job(db, job, nullptr, nullptr, get_field_i8(c, "BEGIN_T"), get_field_i8(c, "END_T"), cal, true,
                      true, get_field_bool(c, "AUTO_DROP"));
}

// The retirement of an auto-drop job: its row deleted in a transaction of
// the scheduler thread's own; a failure is traced and the job goes anyway.
void retire_row(int db, int job, int which) {
  Thd *t = curr_thd();
  try {
    tx_model->begin_trans(false);
    {
      CScanHold c(job_by_id(db, job, true));
      if (c->begin() && c->next()) c->remove();
    }
    tx_model->commit_trans(t->curr_trans);
  } catch (const ZPEx &e) {
    reg_sys_trace("JOB_ERR", which == 1 ? "JOB(ID=%d)死亡作业清除错误1,errno=%d" : "JOB(ID=%d)死亡作业清除错误2,errno=%d",
                  job, e.number);
    FreeAllRs(t);
    try {
      tx_model->clean_trans(t->curr_trans);
    } catch (const ZPEx &) {
    }
    t->err_level = t->err_no = 0;
  }
}

// ---- remote calls -------------------------------------------------------------------------

struct RfcHead {
  int32_t db, job;
};

RfcHead rfc_head(MsgRfc *m) {
  RfcHead h{};
  rfc_read(m, &h.db, 4);
  rfc_read(m, &h.job, 4);
  return h;
}

void _rfc_add_job(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  on_job_created(h.db, h.job);
}
void _rfc_drop_job(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  on_job_dropped(h.db, h.job);
}
void _rfc_remove_job(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  sched_queue_remove_job(h.db, h.job);
}
void _rfc_set_begin_t(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  int64_t v;
  rfc_read(m, &v, 8);
  sched_queue_set_job_begin_t(h.db, h.job, v);
}
void _rfc_set_end_t(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  int64_t v;
  rfc_read(m, &v, 8);
  sched_queue_set_job_end_t(h.db, h.job, v);
}
void _rfc_set_sched_str(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  int32_t n;
  rfc_read(m, &n, 4);
  if (n < 0 || n > 65536) zp_raise(3, ERR_NODE_FAILED);
  std::string text(static_cast<size_t>(n), '\0');
  if (n > 0) rfc_read(m, text.data(), static_cast<uint32_t>(n));
  sched_queue_set_job_sched_str(h.db, h.job, n > 0 ? text.c_str() : nullptr);
}
void _rfc_set_auto_drop(MsgRfc *m) {
  RfcHead h = rfc_head(m);
  uint8_t f;
  rfc_read(m, &f, 1);
  sched_queue_set_job_auto_drop(h.db, h.job, f != 0);
}

void send_call(int func, int db, int job, const void *extra = nullptr, uint32_t n = 0) {
  std::string p(8 + n, '\0');
  std::memcpy(p.data(), &db, 4);
  std::memcpy(p.data() + 4, &job, 4);
  if (n) std::memcpy(p.data() + 8, extra, n);
  rfc_call(job_master_nid(db), func, p.data(), static_cast<uint32_t>(p.size()));
}

bool here(int db) { return job_master_nid(db) == my_node_id; }

}  // namespace

Table *job_table() { return get_sys_table(0, "SYS_JOBS"); }

// Contract: entries in ascending position; only entries with a value
// (type id not 0) are written.
void pack_job_params(int count, const JobParam *params, ZPVar *out) {
  std::string b(1, '\0');
  int n = 0;
  for (int i = 0; i < count && i < JOB_PARAM_MAX; i++) {
    const JobParam &p = params[i];
    if (p.type_id <= 0) continue;
    const bool null = var_is_null(&p.value);
    const uint32_t len = null ? 0 : p.value.len;
    if (len > JOB_PARAM_VAL_MAX) zp_raise(ZP_ERROR, ERR_JOB_21037);
    b.push_back(static_cast<char>(i));
    b.push_back(static_cast<char>(p.type_id & 0xFF));
    b.push_back(static_cast<char>(null ? 0 : len == 0 ? 0x80 : len));
    if (len) b.append(var_data(&p.value), len);
    n++;
  }
  b[0] = static_cast<char>(n);
  var_set_bytes(out, b.data(), static_cast<uint32_t>(b.size()));
  out->flags |= VAR_NOTNULL;
}

namespace {

// Reads the packed string; entries at or past limit end the reading.
bool unpack_into(JobParam *params, const void *bytes, int len, int limit) {
  if (bytes == nullptr || len < 1) return false;
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  const int n = p[0];
  int at = 1;
  for (int i = 0; i < n; i++) {
    if (at + 3 > len) return false;
    const int pos = p[at], type = p[at + 1], lb = p[at + 2];
    const int vlen = lb == 0x80 ? 0 : lb;
    if (at + 3 + vlen > len) return false;
    if (pos >= limit) return true;
    JobParam &e = params[pos];
    e.type_id = type;
    var_set_null(&e.value);
    if (lb != 0) {
      var_set_bytes(&e.value, p + at + 3, static_cast<uint32_t>(vlen));
      e.value.flags |= VAR_NOTNULL;
    }
    at += 3 + vlen;
  }
  return true;
}

}  // namespace

bool unpack_job_params0(JobParam *params, const void *bytes, int len) {
  return unpack_into(params, bytes, len, JOB_PARAM_MAX);
}

// Contract: see the header; conversion errors raise.
int unpack_job_params(JobParam *params, List *proc_params, const void *bytes, int len) {
  int count = 0;
  foreach_cell(c, proc_params) count++;
  if (count > JOB_PARAM_MAX) return -1;
  for (int i = 0; i < count; i++) params[i] = JobParam{};
  unpack_into(params, bytes, len, count);
  int i = 0;
  foreach_cell(c, proc_params) {
    auto *fp = static_cast<ProcParam *>(lfirst(c));
    JobParam &e = params[i++];
    if (e.type_id > 0) {
      if (fp->type != nullptr && e.type_id != fp->type->type_id && !var_is_null(&e.value)) {
        ZPVar out{};
        if (!convert_data(&e.value, e.type_id, &out, fp->type->type_id, fp->len)) return -1;
        var_free(&e.value);
        e.value = out;
      }
      if (fp->type != nullptr) e.type_id = fp->type->type_id;
    } else if (fp->default_expr != nullptr) {
      e.type_id = -1;
    } else {
      return -1;
    }
  }
  return count;
}

void cata_set_job_idle(int db, int job, int64_t last_run_us) {
  CScanHold c(job_by_id(db, job, true));
  if (!c->begin() || !c->next()) return;
  Table *t = job_table();
  Record *rec = make_record(curr_mem(), t->field_num);
  set_field_str(rec, t, "STATE", "IDLE");
  set_field_i8(rec, t, "LAST_RUN_T", last_run_us);
  c->update(rec);
}

void cata_del_job(int db, int job) {
  CScanHold c(job_by_id(db, job, true));
  if (c->begin() && c->next()) c->remove();
}

int job_master_nid(int db) {
  if (master_grp_num <= 1 || db <= 0) {
    const MasterPair &m = masters[0];
    if (m.master == 0) return my_node_id;
    if (!clu_node_alive(m.master) && m.mirror_master != 0) return m.mirror_master;
    return m.master;
  }
  const MasterPair &m = (&masters[0])[(db - 1) % master_grp_num];
  if (!clu_node_alive(m.master) && m.mirror_master != 0) return m.mirror_master;
  return m.master;
}

// Contract: every enabled row whose database's master is this node (of
// database db only when db > 0); a row whose calendar string no longer
// parses is traced and left out.
int load_jobs(int db) {
  int n = 0;
  CScanHold c(cscan_new(curr_mem(), 0, job_table(), nullptr, nullptr, false));
  if (!c->begin()) return 0;
  while (c->next()) {
    if (db > 0 && get_field_oid(c.get(), "DB_ID") != db) continue;
    if (!get_field_bool(c.get(), "ENABLE")) continue;
    try {
      queue_from_row(c.get());
      n++;
    } catch (const ZPEx &e) {
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)加载失败,errno=%d", get_field_oid(c.get(), "JOB_ID"), e.number);
      Thd *t = curr_thd();
      t->err_level = t->err_no = 0;
    }
  }
  return n;
}

void on_job_created(int db, int job) {
  CScanHold c(job_by_id(db, job, false));
  if (!c->begin() || !c->next()) return;
  if (!get_field_bool(c.get(), "ENABLE")) return;
  queue_from_row(c.get());
}

void on_job_dropped(int db, int job) {
  CScanHold c(job_by_id(db, job, false));
  if (!c->begin() || !c->next()) return;
  if (set_sched_queue_job_auto_drop(db, job)) zp_notice(ERR_JOB_RUNNING, get_field_str(c.get(), "JOB_NAME"));
}

void tell_add_job(int db, int job) {
  if (here(db))
    on_job_created(db, job);
  else
    send_call(RFC_ADD_JOB, db, job);
}
void tell_add_job(int db, int job, int64_t begin_us, int64_t end_us, const char *calendar, bool auto_drop) {
  if (here(db))
    sched_queue_add_job(db, job, nullptr, nullptr, begin_us, end_us, calendar, true, true, auto_drop);
  else
    send_call(RFC_ADD_JOB, db, job);
}
void tell_drop_job(int db, int job) {
  if (here(db))
    on_job_dropped(db, job);
  else
    send_call(RFC_DROP_JOB, db, job);
}
void tell_remove_job(int db, int job) {
  if (here(db))
    sched_queue_remove_job(db, job);
  else
    send_call(RFC_REMOVE_JOB, db, job);
}
void tell_set_begin_t(int db, int job, int64_t begin_us) {
  if (here(db))
    sched_queue_set_job_begin_t(db, job, begin_us);
  else
    send_call(RFC_SET_BEGIN_T, db, job, &begin_us, 8);
}
void tell_set_end_t(int db, int job, int64_t end_us) {
  if (here(db))
    sched_queue_set_job_end_t(db, job, end_us);
  else
    send_call(RFC_SET_END_T, db, job, &end_us, 8);
}
void tell_set_sched_str(int db, int job, const char *text) {
  if (here(db)) {
    sched_queue_set_job_sched_str(db, job, text);
    return;
  }
  std::string p(4, '\0');
  int32_t n = text ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
  std::memcpy(p.data(), &n, 4);
  if (text) p.append(text, static_cast<size_t>(n));
  send_call(RFC_SET_SCHED_STR, db, job, p.data(), static_cast<uint32_t>(p.size()));
}
void tell_set_auto_drop(int db, int job, bool flag) {
  if (here(db)) {
    sched_queue_set_job_auto_drop(db, job, flag);
    return;
  }
  uint8_t f = flag ? 1 : 0;
  send_call(RFC_SET_AUTO_DROP, db, job, &f, 1);
}

void init_job_catalog() {
  rfc_register_handler(RFC_ADD_JOB, _rfc_add_job);
  rfc_register_handler(RFC_DROP_JOB, _rfc_drop_job);
  rfc_register_handler(RFC_REMOVE_JOB, _rfc_remove_job);
  rfc_register_handler(RFC_SET_BEGIN_T, _rfc_set_begin_t);
  rfc_register_handler(RFC_SET_END_T, _rfc_set_end_t);
  rfc_register_handler(RFC_SET_SCHED_STR, _rfc_set_sched_str);
  rfc_register_handler(RFC_SET_AUTO_DROP, _rfc_set_auto_drop);
  job_retire_row = retire_row;
}
