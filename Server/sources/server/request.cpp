// The client-request task.
#include "server/request.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include "catalog/sysdb.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/cmdlog.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/monitor.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "frame/thd.h"
#include "net/dbc.h"
#include "net/dbuse.h"
#include "net/session.h"
#include "net/sessvar.h"
#include "net/thd_views.h"
#include "net/trust.h"
#include "executor/expr_param.h"
#include "parser/gram_session.h"
#include "parser/gram_users.h"
#include "parser/lexer.h"
#include "parser/nodes.h"
#include "parser/parse.h"
#include "parser/gram_pl.h"
#include "pl/interp.h"
#include "pl/pl_call.h"
#include "pl/pl_pack.h"
#include "pl/pl_trig.h"
#include "pl/tracer.h"
#include "pl/comp_sql.h"
#include "security/audit.h"
#include "server/anon_block.h"
#include "server/call_stmt.h"
#include "server/routine_glue.h"
#include "server/boot.h"
#include "sql/cursor.h"
#include "sql/ddl_truncate.h"
#include "sql/ddl_encrypt.h"
#include "sql/dispatch.h"
#include "sql/prepare.h"
#include "txn/lock.h"
#include "txn/savepoint.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "txn/xlog.h"

namespace {

// A request text that is empty or longer than max_sql_size MiB.
constexpr int kErrSqlTooLong = 837;

// The thread's error slot, kept across the undo work of a failed request so
// that the client gets the error that failed it.
struct ErrSlot {
  int level, number, code, pos;
  char msg[THD_ERR_MSG_LEN];
  ParseErr *errs, *errs_tail;
  void save(const Thd *t) {
    level = t->err_level;
    number = t->err_no;
    code = t->err_code;
    pos = t->parse_pos;
    std::memcpy(msg, t->err_msg, sizeof msg);
    errs = t->parse_errs;
    errs_tail = t->parse_errs_tail;
  }
  void restore(Thd *t) const {
    t->err_level = level;
    t->err_no = number;
    t->err_code = code;
    t->parse_pos = pos;
    std::memcpy(t->err_msg, msg, sizeof msg);
    t->parse_errs = errs;
    t->parse_errs_tail = errs_tail;
  }
};

static_assert(int(SESS_ERR_MSG_LEN) == int(THD_ERR_MSG_LEN), "a kept message is a whole error slot's message");

// Keeps the outcome of the session's request with the session (SQLCODE and
// SQLERRM read it in its next requests): the error that ended the request,
// or level 0 when it ended without one.
void keep_request_outcome(DBC *dbc, const ErrSlot *failed) {
  if (failed == nullptr || failed->level <= 1) {
    dbc->last_err_level = dbc->last_err_code = 0;
    dbc->last_err_msg[0] = 0;
    return;
  }
  dbc->last_err_level = failed->level;
  const ErrInfo *row = failed->code == 0 ? err_row(failed->number) : nullptr;
  dbc->last_err_code = row != nullptr ? row->code : failed->code;
  std::memcpy(dbc->last_err_msg, failed->msg, sizeof dbc->last_err_msg);
  dbc->last_err_msg[sizeof dbc->last_err_msg - 1] = 0;
}

void clear_err_slot(Thd *t) {
  t->err_level = t->err_no = t->err_code = 0;
  t->err_msg[0] = 0;
  t->parse_pos = 0;
  clear_parse_errors();
}

void set_stmt_text(Thd *t, const char *text) {
  pthread_mutex_lock(&t->mutex);
  t->stmt_text = text;
  pthread_mutex_unlock(&t->mutex);
}

// Waits (5 ms steps, under the operation lock) until no thread other than
// the calling one is bound to the block.
void wait_others_unbound(TransCtl *ctl, Thd *self) {
  pthread_mutex_t *m = trans_op_mutex(ctl);
  for (;;) {
    pthread_mutex_lock(m);
    bool alone = true;
    for (ThdLink *l = ctl->thd_list.next; l != &ctl->thd_list; l = l->next)
      if (l != &self->trans_link) alone = false;
    pthread_mutex_unlock(m);
    if (alone) return;
    usleep(5000);
  }
}

uint32_t be32(const unsigned char *b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

// Reads and drops n bytes of the connection.
void drain(DBC *dbc, int64_t n) {
  char buf[4096];
  while (n > 0) {
    int k = n > (int64_t)sizeof buf ? (int)sizeof buf : (int)n;
    dbc_read(dbc, buf, k);
    n -= k;
  }
}

void close_conn(DBC *dbc) {
  if (dbc->closed) return;
  dbc->closed = true;
  if (dbc->req_ops && dbc->req_ops->close) dbc->req_ops->close(dbc);
}

// The request's final reply. The session stays busy until end_request_state:
// once idle, the receive thread may close it, freeing its record and giving
// its transaction block to another session.
void send_k(DBC *dbc) {
  dbc_send(dbc, "K", 1);
  dbc_flush(dbc);
}

// The session waits for its next request (or its worker keeps it). Called
// last, once the worker no longer reads the record nor is bound to the
// block: a thread still linked in the block's thread list when the block is
// reset would, at its unbinding, cut the next user's threads out of it, and
// a stop of that session's request would then reach none of them.
void end_request_state(DBC *dbc) {
  if (dbc->req_ops && dbc->req_ops->set_state) dbc->req_ops->set_state(dbc, 2);
}

// The request's parameter rows become the thread's bound parameters: the
// first row is current, the others wait for the batch variants, which
// step through them (batch_rows above 1). The values are borrowed from the
// request's records, which live as long as the request.
void bind_request_params(Thd *thd, const Request *req) {
  thd->batch_rows = req->groups;
  thd->bound_params = nullptr;
  thd->bound_param_num = 0;
  if (req->params == nullptr || req->per_group <= 0 || req->groups <= 0) return;
  const int64_t n = static_cast<int64_t>(req->groups) * req->per_group;
  auto *bp = static_cast<BoundParam *>(mc_alloc0(curr_mem(), sizeof(BoundParam) * static_cast<size_t>(n)));
  for (int64_t i = 0; i < n; i++) {
    const ZPParam &p = req->params[i];
    bp[i].type_id = p.type_id;
    bp[i].name = p.name;
    bp[i].value = p.value;
    bp[i].value.buf = nullptr;
    bp[i].value.cap = 0;
    bp[i].value.flags2 &= static_cast<uint8_t>(~VAR2_OWNS_OBJ);
  }
  thd->bound_params = bp;
  thd->bound_param_num = req->per_group;
}

void unbind_request_params(Thd *thd) {
  thd->bound_params = nullptr;
  thd->bound_param_num = 0;
  thd->batch_rows = 0;
}

int conn_state_code(const DBC *dbc) { return 100 * dbc->state_flag1 + 10 * dbc->state_flag3 + dbc->recv_state; }

// BEGIN, COMMIT and ROLLBACK of the connection's transaction, through the
// transaction model. BEGIN registers the transaction at once and marks it
// explicit, so that AUTO_COMMIT does not end it with its next command;
// ROLLBACK undoes the work and ends the transaction. SAVEPOINT, RELEASE
// SAVEPOINT and ROLLBACK TO SAVEPOINT work on the levels of the
// transaction's savepoints; ROLLBACK TO keeps the transaction open.
void run_trans_stmt(Request *req, const TransactionStmt *st) {
  TransCtl *ctl = req->dbc->trans;
  if (!ctl) zp_raise(3, ERR_NO_SUPPORT);
  bind_trans(ctl);
  switch (st->trans_kind) {
    case TRANS_BEGIN:
      tx_model->begin_trans(false);
      ctl->stmt_begun = 0;
      return;
    case TRANS_COMMIT:
      tx_model->commit_trans(ctl);
      return;
    case TRANS_ROLLBACK:
      if (st->savepoint)
        rollback_trans_to(st->savepoint);
      else
        tx_model->abort_trans(ctl);
      return;
    case TRANS_SAVEPOINT:
      create_savepoint(st->savepoint ? st->savepoint : "");
      return;
    case TRANS_RELEASE:
      release_savepoint(st->savepoint ? st->savepoint : "");
      return;
    default:
      zp_raise(3, ERR_NO_SUPPORT);
  }
}

// Runs one parsed statement. Transaction control goes to the transaction
// model, an anonymous block to the PL compiler and interpreter, every other
// statement to the statement dispatcher.
void run_statement(Request *req, const LocNode *st) {
  if (st->tag == T_TransactionStmt) {
    run_trans_stmt(req, reinterpret_cast<const TransactionStmt *>(st));
    return;
  }
  if (st->tag == T_ProcDef && reinterpret_cast<const ProcDef *>(st)->name == nullptr) {
    run_anonymous_proc(req, reinterpret_cast<ProcDef *>(const_cast<LocNode *>(st)));
    return;
  }
  run_command(reinterpret_cast<Node *>(const_cast<LocNode *>(st)));
  if (req->dbc->proc_cursors != nullptr) close_proc_cursors(req->dbc);
}

// Parses the request text and runs its statements in order.
// The command log gets the text once it is parsed, so that the secret
// literals the parser found (passwords, keys) are masked in it. The parser
// converts string literals into the working set; a statement that moves
// the session to a database of another set (USE) would leave the literals
// of the statements after it in the old one, so those are parsed again,
// from the next one's start, in the new set (not in a request with
// parameters, whose numbering runs over the whole text; the positions of
// their errors then count from that start).
void run_statements(Request *req, const char *text, int len, bool log_cmd) {
  Thd *thd = curr_thd();
  List *stmts = nullptr;
  try {
    stmts = parse_request(req->dbc, text);
  } catch (ZPEx &) {
    if (log_cmd) reg_command_log(req->dbc, text, len);
    throw;
  }
  if (log_cmd) reg_command_log(req->dbc, text, len);
  int n = length(stmts);
  TransCtl *ctl = req->dbc->trans;
  bool first = true;
  const char *base = text;  // the text the statements' offsets count from
  int base_len = len;
  const CharSet *parsed_in = thd->work_cset;
  for (List *c = stmts; c != nullptr;) {
    const LocNode *st = static_cast<const LocNode *>(lfirst(c));
    if (!first && ctl) {
      ctl->cmd_id++;
      drop_stmt_snapshot(ctl);
    }
    first = false;
    char *own = nullptr;
    if (n > 1 && st->start_offset >= 0 && st->end_offset <= base_len && st->start_offset <= st->end_offset) {
      int k = st->end_offset - st->start_offset;
      own = static_cast<char *>(mc_alloc(curr_mem(), (size_t)k + 1));
      std::memcpy(own, base + st->start_offset, (size_t)k);
      own[k] = 0;
      set_stmt_text(thd, own);
    }
    run_statement(req, st);
    audit_stmt_end(true, nullptr);
    if (thd->err_level == 1) {
      send_err_info(req->dbc);
      clear_err_slot(thd);
    }
    if (own) {
      set_stmt_text(thd, text);
      mc_free(own);
    }
    c = lnext(c);
    if (c != nullptr && thd->work_cset != parsed_in && req->params == nullptr) {
      const LocNode *next = static_cast<const LocNode *>(lfirst(c));
      if (next->start_offset >= 0 && next->start_offset <= base_len) {
        base += next->start_offset;
        base_len -= next->start_offset;
        c = parse_request(req->dbc, base);
        parsed_in = thd->work_cset;
      }
    }
  }
}

// The text logged for a slow request that executed a prepared statement:
// "statement text:prepared text" (the latter in the session's character
// set) in one block of the current context, which the caller frees; null
// when slow requests are not logged, the request is not slow yet, or it ran
// no prepared statement.
char *get_prepare_orgin_sql(DBC *dbc, Thd *thd, long long start_us) {
  if (slow_sql_time < 1 || thd->stmt_text == nullptr) return nullptr;
  if ((cmdlog_now_us() - start_us) / 1000 <= slow_sql_time) return nullptr;
  MutexGuard g(&thd->mutex);
  const auto *e = static_cast<const PrepEntry *>(thd->prepared);
  if (e == nullptr || thd->stmt_text == nullptr) return nullptr;
  const CharSet *cs = dbc->sess_cset != nullptr ? dbc->sess_cset : &zp_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zp_charset_utf8_general_ci, cs, e->text != nullptr ? e->text : "", 0, &n);
  const size_t a = std::strlen(thd->stmt_text);
  auto *out = static_cast<char *>(mc_alloc(curr_mem(), a + 1 + static_cast<size_t>(n) + 1));
  std::memcpy(out, thd->stmt_text, a);
  out[a] = ':';
  std::memcpy(out + a + 1, conv, static_cast<size_t>(n));
  out[a + 1 + n] = 0;
  mc_free(conv);
  return out;
}

// A statement split into one command per batch row failed at a row: only
// that row's command is undone; the rows before it stay in the transaction
// and, under AUTO_COMMIT in a transaction the statement began, are
// committed as the statement's own work would have been. When that commit
// fails (a deferred check), the transaction is rolled back as a whole.
void undo_split_stmt(DBC *dbc, TransCtl *ctl) {
  ctl->split_cmds = 0;
  tx_model->rollback_cmd(static_cast<uint32_t>(ctl->cmd_id));
  ctl->in_cmd = 0;
  if (!(ctl->stmt_begun && dbc->auto_commit)) return;
  try {
    tx_model->commit_trans(ctl);
  } catch (ZPEx &) {
    bind_trans(ctl);
    tx_model->abort_trans(ctl);
  }
}

// Undoes what the failed request did, by the error's level. Returns false
// when the connection was closed instead (network error).
bool undo_failed(Thd *thd, DBC *dbc, int level, long long start_us, char *src_text) {
  TransCtl *ctl = dbc->trans;
  switch (level) {
    case 1:
    case 2:
    case 3:
      if (ctl) {
        bind_trans(ctl);
        if (ctl->split_cmds && ctl->in_cmd && !ctl->cmd_read_only) {
          undo_split_stmt(dbc, ctl);
        } else if (ctl->stmt_begun && dbc->auto_commit) {
          tx_model->abort_trans(ctl);
        } else if (ctl->in_cmd && !ctl->cmd_read_only) {
          tx_model->rollback_cmd(static_cast<uint32_t>(ctl->cmd_id));
          ctl->in_cmd = 0;
        }
      }
      break;
    case 4:
      // The work was stopped (a session kill, a client cancel, a closed
      // connection): once no other thread works for it, the transaction is
      // rolled back, which frees its locks.
      if (ctl) {
        ctl->killed = 0;
        bind_trans(ctl);
        wait_others_unbound(ctl, thd);
        // A stop still pending is spent: the rollback must not fail on it.
        __atomic_store_n(&thd->abort_code, 0, __ATOMIC_RELEASE);
        tx_model->abort_trans(ctl);
      }
      break;
    case 5:
      if (ctl) {
        bind_trans(ctl);
        tx_model->abort_trans(ctl);
      }
      break;
    case 6:
      if (ctl) {
        bind_trans(ctl);
        tx_model->abort_trans(ctl);
      }
      usleep(100000);
      break;
    case 8:
      try {
        if (ctl) {
          bind_trans(ctl);
          tx_model->abort_trans(ctl);
        }
      } catch (ZPEx &) {
        reg_sys_trace("DBC", "processing net err ocurr error(session_id:%d,err_no:%d)", dbc->sess_id,
                      thd->err_no);
      }
      reg_slowsql_command(dbc, src_text ? src_text : thd->stmt_text, start_us);
      close_conn(dbc);
      return false;
    default:
      if (ctl) {
        bind_trans(ctl);
        tx_model->rollback_cmd(static_cast<uint32_t>(ctl->cmd_id));
        ctl->in_cmd = 0;
      }
      set_signal_handler();
  }
  return true;
}

}  // namespace

void run_cleanups(Thd *t) {
  ThdCleanup *ring = &t->cleanups;
  if (!ring->next) {
    ring->prev = ring->next = ring;
    return;
  }
  while (ring->next != ring) {
    ThdCleanup *n = ring->next;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->prev = n->next = n;
    if (n->cleanup) n->cleanup(n);
  }
}

void request_handler(DBC *dbc) {
  Thd *thd = curr_thd();
  long long start_us = cmdlog_now_us();
  // A new request: fresh error slot and session state in the thread record.
  clear_err_slot(thd);
  // Text values of the request are held in the session's database set:
  // literals are converted into it, stored text is read in it, and the
  // client output converts from it to the session's client set.
  thd->work_cset = dbc->db_charset != nullptr ? dbc->db_charset : &zp_charset_utf8_general_ci;
  thd->conn = dbc;
  thd->db_id = dbc->db_id;
  thd->user_id = dbc->user_id;
  thd->schema_id = dbc->schema_id;
  thd->sess_cset = dbc->sess_cset;
  pl_reset_thread(thd);
  Request req{dbc, 0, 0, nullptr};
  audit_stmt_begin();
  char *text = nullptr;
  char *src_text = nullptr;
  bool alive = true;
  bool answered = false;
  try {
    TransCtl *ctl = dbc->trans;
    if (ctl) {
      if (ctl->killed) wait_others_unbound(ctl, thd);
      bind_trans(ctl);
      ctl->cmd_id++;
      ctl->split_cmds = 0;
      drop_stmt_snapshot(ctl);
    }
    unsigned char lb[4];
    dbc_read(dbc, lb, 4);
    int32_t len = (int32_t)be32(lb);
    if (len <= 0 || (int64_t)len > (int64_t)max_sql_size * 1024 * 1024) {
      // Refused: the text and the parameter block are read and dropped so
      // that the connection stays in step with the client.
      if ((int64_t)len + 1 > 0) drain(dbc, (int64_t)len + 1);
      net_read_params(dbc, &req.per_group, &req.groups);
      zp_raise(3, ERR_SQL_TOO_LONG, max_sql_size);
    }
    monitor_count_request();
    // Spans of the previous request's secrets no longer apply.
    secret_spans_clear();
    secret_params_clear();
    // The request's "?" and ":name" parameters are numbered from 1.
    parse_thd_state()->param_no = 0;
    text = static_cast<char *>(mc_alloc(curr_mem(), (size_t)len + 3));
    dbc_read(dbc, text, len + 1);
    text[len] = text[len + 1] = text[len + 2] = 0;
    set_stmt_text(thd, text);
    req.params = net_read_params(dbc, &req.per_group, &req.groups);
    // A text that does not decode in the session's character set is refused
    // whole (584), once the request is read: nothing of it is parsed, and
    // no later conversion drops its bad bytes silently.
    if (!str_well_formed(dbc->sess_cset ? dbc->sess_cset : &zp_charset_utf8_general_ci, text, (size_t)len))
      zp_raise(ZP_ERROR, ERR_CHAR_INCOMPLETE);
    // The frame gives the text's length, but the parser and everything that
    // keeps the text read it to its first zero byte: a zero byte inside it
    // (in a literal too) would run a shorter statement than the one sent,
    // so such a text is refused whole (1011) and nothing of it runs.
    if (std::memchr(text, 0, (size_t)len) != nullptr) zp_raise(ZP_ERROR, ERR_UNEXPECTED_SYMBOL, "\\0");
    thd_request = &req;
    bind_request_params(thd, &req);
    if (!reg_command && command_log_open()) stop_command_log();
    if (ctl && ctl->killed) {
      if (reg_command) reg_command_log(dbc, text, len);
      thd_request = nullptr;
      req.params = nullptr;
      req.groups = req.per_group = 0;
      zp_raise(4, ERR_ABORT);
    }
    run_statements(&req, text, len, reg_command);
    audit_make_durable();
    src_text = get_prepare_orgin_sql(dbc, thd, start_us);
    if (thd->err_level == 1) {
      send_err_info(dbc);
      clear_err_slot(thd);
    }
    // Undo redo this worker still parks goes into the stream before the
    // final reply: the session's next request may run on another worker,
    // whose frames of the same undo blocks must not go ahead of these.
    flush_xcache();
    // Kept before the final reply: once the client has it, it may send its
    // next request, which finds the outcome however soon it is read.
    keep_request_outcome(dbc, nullptr);
    try {
      send_k(dbc);
      answered = true;
    } catch (ZPEx &) {
      reg_slowsql_command(dbc, src_text ? src_text : thd->stmt_text, start_us);
      close_conn(dbc);
      alive = false;
    }
  } catch (ZPEx &ex) {
    ErrSlot slot;
    slot.save(thd);
    if (!slot.level) {
      slot.level = ex.level;
      slot.number = ex.number;
    }
    int level = slot.level;
    pl_reset_thread(thd);
    FreeAllRs(thd);
    run_cleanups(thd);
    bool sent_ok = true;
    try {
      do_all_on_cmd_err();
      src_text = get_prepare_orgin_sql(dbc, thd, start_us);
      // A lost connection takes every cursor with it; any failure ends the
      // cursors PL code opened.
      try {
        if (level == 8) close_all_cursor(dbc);
        if (dbc->proc_cursors != nullptr) close_proc_cursors(dbc);
      } catch (ZPEx &) {
      }
      alive = undo_failed(thd, dbc, level, start_us, src_text);
      // The failed statement's audit records, after its rollback.
      if (audit_pending()) {
        std::string err = slot.msg;
        audit_stmt_end(false, err.c_str());
      }
      audit_make_durable();
    } catch (ZPEx &) {
      // The undo failed: the transaction leaves the active set without undo.
      try {
        if (dbc->trans) {
          bind_trans(dbc->trans);
          if (dbc->trans->active) tx_model->inactive_trans(dbc->trans);
          free_trans_locks(dbc->trans);
          reset_trans_ctl(dbc->trans);
        }
      } catch (ZPEx &) {
      }
      if (dbc->trans) bind_trans(dbc->trans);
      alive = !dbc->closed;
    }
    slot.restore(thd);
    try {
      flush_xcache();  // as before the reply of a request that succeeded
    } catch (ZPEx &) {
    }
    keep_request_outcome(dbc, &slot);
    if (alive && !dbc->closed) {
      try {
        send_err_info(dbc);
        send_k(dbc);
        answered = true;
      } catch (ZPEx &) {
        sent_ok = false;
      }
      if (!sent_ok) {
        reg_slowsql_command(dbc, src_text ? src_text : thd->stmt_text, start_us);
        close_conn(dbc);
        alive = false;
      }
    } else if (level != 8) {
      reg_sys_trace("DBC", "connect state exception 2,state(%d)", conn_state_code(dbc));
    }
  }
  if (alive && dbc->close_mark == 10) {
    if (answered) {
      reg_slowsql_command(dbc, src_text ? src_text : thd->stmt_text, start_us);
      close_conn(dbc);
      alive = false;
    } else {
      reg_sys_trace("DBC", "connect state exception 1,state(%d)", conn_state_code(dbc));
    }
  }
  if (alive) {
    try {
      reg_slowsql_command(dbc, src_text ? src_text : thd->stmt_text, start_us);
    } catch (ZPEx &) {
    }
  }
  if (thd->own_mem.bytes_held > 128LL * 1024 * 1024 && thd->stmt_text) {
    reg_sys_trace("MEM", "task mem %dM", (int)(thd->own_mem.bytes_held >> 20));
    if ((debug_flag & 2) && alive) {
      try {
        reg_command_log(dbc, thd->stmt_text, (int)std::strlen(thd->stmt_text));
      } catch (ZPEx &) {
      }
    }
  }
  clear_err_slot(thd);
  pthread_mutex_lock(&thd->mutex);
  thd->stmt_text = nullptr;
  thd->prepared = nullptr;
  pthread_mutex_unlock(&thd->mutex);
  if (text) mc_free(text);
  if (src_text) mc_free(src_text);
  run_cleanups(thd);
  // The worker leaves the connection's block: a thread still bound to it
  // would hold up the next request of a killed session (which waits until no
  // other thread is bound) and would sit in the block's thread list after
  // the session gave the block back.
  bind_trans(thd->own_trans);
  // A stop that came after the work ended is not kept for the thread's next
  // request: the killer marks only threads bound to the session's block.
  __atomic_store_n(&thd->abort_code, 0, __ATOMIC_RELEASE);
  thd->conn = nullptr;
  thd_request = nullptr;
  unbind_request_params(thd);
  if (answered && alive && !dbc->closed) end_request_state(dbc);
}

// Runs one request; when the session's next request came while this
// worker waited for it (net_take_next_request), the worker runs that one
// next, as a task of its own.
void request_task(void *dbc) {
  net_allow_hold(true);
  try {
    request_handler(static_cast<DBC *>(dbc));
  } catch (...) {
    // A session kept before the failure is waited for as always: it must
    // not stay busy without a worker.
    net_allow_hold(false);
    DBC *next = nullptr;
    if (net_take_next_request(&next)) task_run_next(1, next);
    throw;
  }
  net_allow_hold(false);
  DBC *next = nullptr;
  if (net_take_next_request(&next)) task_run_next(1, next);
}

namespace {

int active_sessions() { return get_act_sess_num(); }
void close_db_sessions(int db_id) { close_all_dbcs(db_id); }
void close_one_session(int32_t id) { kill_session(id); }
// Contract: rolls back the transaction of an idle session that ABORT
// SESSION stopped, in the calling thread, as that session's own request
// would (its connection, user, database and schema in the thread record,
// its block bound, no other thread bound to it); a rollback that fails ends
// the transaction without undo. The block stays marked killed, so that the
// session's next request reports the stop. The thread's own state comes
// back however it ends.
void roll_back_idle_session(DBC *dbc) {
  Thd *thd = curr_thd();
  TransCtl *own = thd->curr_trans;
  SessionState *conn = thd->conn;
  const int db = thd->db_id, user = thd->user_id, schema = thd->schema_id;
  const CharSet *cset = thd->sess_cset;
  const int32_t code = __atomic_exchange_n(&thd->abort_code, 0, __ATOMIC_ACQ_REL);
  thd->conn = dbc;
  thd->db_id = dbc->db_id;
  thd->user_id = dbc->user_id;
  thd->schema_id = dbc->schema_id;
  thd->sess_cset = dbc->sess_cset;
  TransCtl *ctl = dbc->trans;
  try {
    bind_trans(ctl);
    wait_others_unbound(ctl, thd);
    tx_model->abort_trans(ctl);
  } catch (ZPEx &) {
    try {
      bind_trans(ctl);
      if (ctl->active) tx_model->inactive_trans(ctl);
      free_trans_locks(ctl);
      reset_trans_ctl(ctl);
    } catch (ZPEx &) {
    }
    clear_err_slot(thd);
  }
  bind_trans(own);
  thd->conn = conn;
  thd->db_id = db;
  thd->user_id = user;
  thd->schema_id = schema;
  thd->sess_cset = cset;
  // The caller's own pending stop, if any, is its again; one aimed at the
  // rolled-back block while it was bound is spent.
  __atomic_store_n(&thd->abort_code, code, __ATOMIC_RELEASE);
}

void abort_one_session(int32_t id) { kill_session_trans(id, roll_back_idle_session); }
void alter_connect_policy(Node *stmt) { ddl_alter_connect_policy(reinterpret_cast<ConnectPolicyStmt *>(stmt)); }

}  // namespace

// The request task, and the services of the session and server layers
// that the statement dispatcher calls; the bootstrap script runs through the
// dispatcher; the end of a transaction empties the session's ON COMMIT
// DELETE ROWS temporary tables; blocks that exec_sql meets run as anonymous
// blocks; the PL interpreter gets its global memory and its connection check.
void init_request_handler() {
  task_handler_tab[1] = request_task;
  dispatch_services = {active_sessions, close_db_sessions, login_database, DbcOp<set_session_builtin_var>::call,
                       DbcOp<show_session_builtin_var>::call, signal_exit, dispatch_services.fault_level,
                       send_thds_state, close_one_session, abort_one_session, alter_connect_policy};
  script_stmt_runner = run_script_stmt;
  exec_block_hook = [](Node *block) { run_anonymous_proc(nullptr, reinterpret_cast<ProcDef *>(block)); };
  pl_conn_alive_hook = [](SessionState *s) { return !static_cast<DBC *>(s)->closed; };
  init_proc_env();
  init_pl_sql_compiler();
  // Stored routines are compiled and run for the catalog, SQL and executor.
  install_pl_call_hooks();
  install_routine_calls();
  // Trigger bodies are compiled and run for the trigger catalog.
  install_pl_trigger_calls();
  // Packages are compiled for the package catalog.
  install_pl_pack_hooks();
  install_execute_stmt();
  // The PL debugger: TRACE statements and the sessions they attach to.
  init_trace_mgr();
  trace_calls.with_session = [](int32_t id, void (*fn)(SessionState *, void *), void *arg) {
    struct Call {
      void (*fn)(SessionState *, void *);
      void *arg;
    } call{fn, arg};
    with_dbc(id, [](DBC *d, void *c) { static_cast<Call *>(c)->fn(d, static_cast<Call *>(c)->arg); }, &call);
  };
  set_dbcs_encry_hook = set_dbcs_encry;
  trans_end_temp_hook = truncate_on_commit_tables;
}
