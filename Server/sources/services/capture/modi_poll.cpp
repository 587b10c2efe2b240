// The poll of captured changes; see modi_poll.h.
#include "services/capture/modi_poll.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "catalog/auth_iface.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "services/capture/modi_catalog.h"
#include "services/capture/modi_filter.h"
#include "services/capture/modi_log.h"
#include "services/capture/modi_read.h"
#include "services/capture/modi_sql.h"
#include "storage/ctlfile.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/reply.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace mpoll {

const ReplyCol kCols[15] = {
    {"TRAN_ID", TID_I8, -1, 0},      {"ACTION", TID_I4, -1, 0},   {"PARTI_NO", TID_I4, -1, 0},
    {"SRC_NID", TID_I4, -1, 0},      {"DB_ID", TID_I4, -1, 0},    {"OBJ_ID", TID_I4, -1, 0},
    {"DILIVER_TIME", TID_DT, -1, 0}, {"COMMIT_TIME", TID_DT, -1, 0}, {"FNO", TID_I4, -1, 0},
    {"FPOS", TID_I8, -1, 0},         {"LOB_NUM", TID_I4, -1, 0},  {"DAT_LEN", TID_I4, -1, 0},
    {"DATA", TID_BIN, -1, 0},        {"SQL", TID_CHAR, -1, 0},    {"SQL_UNDO", TID_CHAR, -1, 0},
};

constexpr int64_t kSaveEvery = 104857600;
int64_t meta_misses = 0;

bool null_arg(SysFuncArgs *a, int i) { return i >= a->argc || var_is_null(&a->args[i]); }

// An integer argument (argument i + 1 for the error), def when NULL.
int64_t int_arg(SysFuncArgs *a, int i, int64_t def) {
  if (null_arg(a, i)) return def;
  const int32_t t = a->types != nullptr ? a->types[i] : TID_I8;
  if (t != TID_I1 && t != TID_I2 && t != TID_I4 && t != TID_I8) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, i + 1);
  return fixed_int_value(t, var_data(&a->args[i]));
}

// A text argument in UTF-8, NUL-terminated in the current context.
char *text_arg(SysFuncArgs *a, int i) {
  if (null_arg(a, i)) return nullptr;
  const ZPVar *v = &a->args[i];
  Thd *t = curr_thd();
  const CharSet *cs = t->sess_cset ? t->sess_cset : &zp_charset_utf8_general_ci;
  char *copy = static_cast<char *>(mc_alloc0(curr_mem(), v->len + 2));
  std::memcpy(copy, var_data(v), v->len);
  if (cs == &zp_charset_utf8_general_ci) return copy;
  return strconv(curr_mem(), cs, &zp_charset_utf8_general_ci, copy, static_cast<int>(v->len), nullptr);
}

void send_i4(SessionState *dbc, int32_t x) { reply_i32_value(dbc, x); }

void send_i8(SessionState *dbc, int64_t x) {
  if (dbc->result_char) {
    char t[24];
    reply_ascii_value(dbc, t, std::snprintf(t, sizeof t, "%" PRId64, x));
    return;
  }
  reply_i32(dbc, 8);
  reply_i64_raw(dbc, x);
}

void send_bytes(SessionState *dbc, const char *p, uint32_t n) {
  reply_i32(dbc, static_cast<int32_t>(n));
  if (n > 0) dbc_send(dbc, p, static_cast<int>(n));
}

void put_be32(char *&p, uint32_t x) {
  p[0] = static_cast<char>(x >> 24);
  p[1] = static_cast<char>(x >> 16);
  p[2] = static_cast<char>(x >> 8);
  p[3] = static_cast<char>(x);
  p += 4;
}
void put_i4(char *&p, int32_t x) {
  put_be32(p, 4);
  put_be32(p, static_cast<uint32_t>(x));
}
void put_i8(char *&p, int64_t x) {
  put_be32(p, 8);
  put_be32(p, static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32));
  put_be32(p, static_cast<uint32_t>(x));
}

// The twelve header columns of a row (in one send in the binary form).
void send_head(SessionState *dbc, const char *h, int64_t dtime_ms, int64_t ctime_ms, uint32_t fno, int64_t fpos,
               int32_t lobs, int32_t len) {
  if (!dbc->result_char) {
    char b[12 * 12 + 1];
    char *p = b;
    *p++ = 'R';
    put_i8(p, modi_rd<int64_t>(h, RH_TRAN));
    put_i4(p, static_cast<uint8_t>(h[RH_ACTION]));
    put_i4(p, static_cast<uint8_t>(h[RH_PARTI]));
    put_i4(p, modi_rd<uint16_t>(h, RH_SRC));
    put_i4(p, modi_rd<int32_t>(h, RH_DB));
    put_i4(p, modi_rd<int32_t>(h, RH_OBJ));
    put_i8(p, dtime_ms);
    put_i8(p, ctime_ms);
    put_i4(p, static_cast<int32_t>(fno));
    put_i8(p, fpos);
    put_i4(p, lobs);
    put_i4(p, len);
    dbc_send(dbc, b, static_cast<int>(p - b));
    return;
  }
  reply_byte(dbc, 'R');
  send_i8(dbc, modi_rd<int64_t>(h, RH_TRAN));
  send_i4(dbc, static_cast<uint8_t>(h[RH_ACTION]));
  send_i4(dbc, static_cast<uint8_t>(h[RH_PARTI]));
  send_i4(dbc, modi_rd<uint16_t>(h, RH_SRC));
  send_i4(dbc, modi_rd<int32_t>(h, RH_DB));
  send_i4(dbc, modi_rd<int32_t>(h, RH_OBJ));
  send_i8(dbc, dtime_ms);
  send_i8(dbc, ctime_ms);
  send_i4(dbc, static_cast<int32_t>(fno));
  send_i8(dbc, fpos);
  send_i4(dbc, lobs);
  send_i4(dbc, len);
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The rows of a record's large objects (16-byte references at the end of
// its data).
void send_lobs(SessionState *dbc, ModiReader &r, const ModiData *d) {
  const uint16_t lobs = modi_rd<uint16_t>(d->hdr, RH_LOBS);
  const uint32_t len = item_len(d);
  if (lobs == 0 || static_cast<uint64_t>(lobs) * 16 > len) return;
  const char *refs = d->data + len - static_cast<uint32_t>(lobs) * 16;
  for (uint16_t i = 0; i < lobs; i++) {
    const char *e = refs + 16 * i;
    const int32_t olen = modi_rd<int32_t>(e, 0);
    const uint32_t f = modi_rd<uint32_t>(e, 4);
    const int64_t at = modi_rd<int64_t>(e, 8);
    if (olen < 0) continue;
    char h[MODI_REC_HDR];
    r.read_lob(h, f, at, MODI_REC_HDR);
    char *obj = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(olen) + 1));
    r.read_lob(obj, f, at + MODI_REC_HDR, olen);
    const int64_t t = now_ms();
    send_head(dbc, h, t, t, f, modi_rd<int64_t>(h, RH_FPOS), lobs, olen);
    send_bytes(dbc, obj, static_cast<uint32_t>(olen));
    reply_i32(dbc, 0);
    reply_i32(dbc, 0);
    mc_free(obj);
  }
}

// The poll's wait for new records: the rows so far reach the client, and
// a '.' from it ends the poll.
thread_local SessionState *wait_dbc = nullptr;
thread_local bool wait_stop = false;

void flush_on_wait() {
  if (wait_dbc != nullptr) dbc_flush(wait_dbc);
}

// While the poll waits, its transaction would hold back the end of every
// later one: once the server's transaction counter has moved 1,048,576
// past it, it commits and a new one begins.
void renew_trans() {
  Thd *t = curr_thd();
  TransCtl *c = t->curr_trans;
  if (c == nullptr || !c->active) return;
  const int64_t top = __atomic_load_n(&g_ctl_var.TRANS_ID, __ATOMIC_RELAXED);
  if (top - static_cast<int64_t>(c->trans_id) <= 1048576) return;
  tx_model->commit_trans(c);
  tx_model->begin_trans(false);
}

bool stop_on_input() {
  renew_trans();
  if (wait_dbc == nullptr || !dbc_has_input(wait_dbc)) return false;
  char b = 0;
  dbc_read(wait_dbc, &b, 1);
  if (b == '.') wait_stop = true;
  return wait_stop;
}

struct WaitScope {
  explicit WaitScope(SessionState *d) {
    wait_dbc = d;
    wait_stop = false;
    modi_read_wait_fn = flush_on_wait;
    modi_read_idle_fn = stop_on_input;
  }
  ~WaitScope() {
    wait_dbc = nullptr;
    modi_read_wait_fn = nullptr;
    modi_read_idle_fn = nullptr;
  }
};

struct CtxScope {
  Thd *t;
  MemCtx *saved;
  BinMem *mem;
  CtxScope() : t(curr_thd()), saved(t->curr_mem), mem(create_bin_mem(saved, 65536, false, 0)) {
    t->curr_mem = &mem->head;
  }
  ~CtxScope() {
    t->curr_mem = saved;
    destroy_mem_ctx(&mem->head);
  }
  void reset() { mem->head.reset(&mem->head); }
};

}  // namespace mpoll

// Contract: no client, nothing; refused in a trigger (1273); the modify-
// source privilege or user 1 (168); an unknown subscriber 1164. The
// condition compiles and the start position is checked before the header
// goes out; the records of committed transactions then go out in file
// order until the byte limit is reached (or, without one, until the client
// sends '.' or the session stops); with the save flag the position after
// the last record read is saved every 100 MiB and at the end. On an error
// the position is not saved.
void bldin_poll_modify_data(SysFuncArgs *a, ZPVar *result) {
  using mpoll::int_arg;
  using mpoll::text_arg;
  auto null_arg = mpoll::null_arg;
  if (result != nullptr) var_set_null(result);
  Thd *t = curr_thd();
  SessionState *dbc = t->conn;
  if (dbc == nullptr || dbc->ops == nullptr) return;
  if (t->trig_depth > 0) zp_raise(ZP_ERROR, ERR_TRIG_NO_DDL);
  // A single server is its own change-capture server, the node a poll runs
  // on.
  if (t->user_id != 1 && !sys_check_auth(t->db_id, t->user_id, 0, 0, 0, 13, 10)) zp_raise(ZP_ERROR, ERR_NO_AUTH);
  if (null_arg(a, 0)) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 1);
  char *name = text_arg(a, 0);
  if (std::strlen(name) >= 128) name[127] = 0;
  const int subs = get_subscriber_id(name);
  if (subs < 1) zp_raise(ZP_ERROR, ERR_SUBSCRIPTION_NO_EXIST, name);

  const int64_t parti = int_arg(a, 1, 0);
  if (parti < 0 || parti >= (modi_thd_num > 0 ? modi_thd_num : 1)) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 2);
  std::shared_ptr<ModiFilter> filter;
  if (!null_arg(a, 2)) filter = modi_filter_compile(text_arg(a, 2));
  const int64_t limit = int_arg(a, 3, 0);
  if (limit < 0) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 4);
  const bool save = int_arg(a, 4, 0) == 1;
  const bool given = !null_arg(a, 5);
  int64_t fno = int_arg(a, 5, 0);
  int64_t off = int_arg(a, 6, 0);
  const int64_t mode = int_arg(a, 7, 0);
  if (fno < 0 || fno > UINT32_MAX) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 6);
  if (off < 0) zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 7);
  const int db = t->db_id;
  // Whether the saved position is where this poll begins: a poll that
  // moves nothing then leaves it as it is (no catalog write).
  bool from_saved = false;
  if (!given) {
    int64_t saved_off = 0;
    const int f = get_stream_pos(subs, static_cast<int>(parti), &saved_off);
    from_saved = f >= 0;
    if (f >= 0) {
      fno = f;
      off = saved_off;
    } else {
      const int m = get_modify_log_min_fn(db, static_cast<int>(parti));
      fno = m > 0 ? m : 0;
      off = 0;
    }
  }
  ModiReader r(db, static_cast<uint32_t>(parti), static_cast<uint32_t>(fno), off);
  if (r.fd < 0) {
    char txt[96];
    std::snprintf(txt, sizeof txt, "/MODI/DB_%08X_%08X.DMF,%llx ", static_cast<unsigned>(parti),
                  static_cast<unsigned>(fno), static_cast<unsigned long long>(off));
    zp_raise(ZP_ERROR, ERR_OPEN_FILE, txt);
  }
  if (given && (off >= (modi_pice_len > 0 ? modi_pice_len : INT64_MAX) || !r.at_record()))
    zp_raise(ZP_ERROR, ERR_FUNC_ARG_NO, 7);

  reply_header(dbc, mpoll::kCols, 15);
  mpoll::WaitScope ws(dbc);
  int64_t read = 0, since_save = 0;
  uint64_t n = 0;
  {
    mpoll::CtxScope mem;
    for (;;) {
      if (limit > 0 && read >= limit) break;
      if (n > 0 && n % 100 == 0) mem.reset();
      if (__atomic_load_n(&t->abort_code, __ATOMIC_ACQUIRE) != 0 &&
          __atomic_exchange_n(&t->abort_code, 0, __ATOMIC_ACQ_REL) == 101)
        zp_raise(4, ERR_ABORT);
      int64_t skipped = 0;
      ModiData *d = r.read_item(limit == 0, &skipped);
      read += skipped;
      since_save += skipped;
      if (d == nullptr) break;
      n++;
      const uint32_t len = item_len(d);
      read += len + MODI_REC_HDR;
      since_save += len + MODI_REC_HDR;
      if (save && since_save >= mpoll::kSaveEvery) {
        set_stream_pos(subs, static_cast<int>(parti), static_cast<int>(r.fno), r.off);
        since_save = 0;
      }
      if (filter && !modi_filter_check(filter.get(), d->hdr)) continue;
      const uint8_t action = item_action(d);
      const ModiTable *tab = mode == 2 ? nullptr : cache_get_ddl_modi_log(d);
      bool render = mode == 2 || tab != nullptr || action > 6;
      if (!render) {
        char txt[160];
        std::snprintf(txt, sizeof txt, "table meta info not found,tabid=%d pos(pno:%d,fno:%u,fpos:%" PRId64 ")",
                      modi_rd<int32_t>(d->hdr, RH_OBJ), item_parti(d), modi_rd<uint32_t>(d->hdr, RH_FNO),
                      modi_rd<int64_t>(d->hdr, RH_FPOS));
        if (ignore_when_meta_err == 0) zp_raise(ZP_ERROR, ERR_OBJECT_ERROR, txt);
        const int64_t k = __atomic_fetch_add(&mpoll::meta_misses, 1, __ATOMIC_RELAXED);
        if (k % 10000 == 0) {
          reg_sys_trace("MODI", "%s", txt);
          reply_byte(dbc, 'M');
          reply_text(dbc, txt);
          dbc_flush(dbc);
        }
        if (ignore_when_meta_err != 1) continue;
      }
      mpoll::send_head(dbc, d->hdr, modi_rd<int64_t>(d->hdr, RH_DTIME) / 1000, modi_rd<int64_t>(d->hdr, RH_CTIME) / 1000,
                r.fno, modi_rd<int64_t>(d->hdr, RH_FPOS), modi_rd<uint16_t>(d->hdr, RH_LOBS),
                static_cast<int32_t>(len));
      if (mode == 1) reply_i32(dbc, 0);
      else mpoll::send_bytes(dbc, d->data, len);
      if (mode == 2 || !render) {
        reply_i32(dbc, 0);
        reply_i32(dbc, 0);
      } else {
        send_modi_sql(dbc, tab, action, d->data, len);
      }
      mpoll::send_lobs(dbc, r, d);
      mc_free(d);
      if (n % 200 == 0) {
        dbc_flush(dbc);
        if (dbc_has_input(dbc)) {
          char b = 0;
          dbc_read(dbc, &b, 1);
          if (b == '.') break;
        }
      }
      if (mpoll::wait_stop) break;
    }
  }
  if (save && !(from_saved && static_cast<int64_t>(r.fno) == fno && r.off == off))
    set_stream_pos(subs, static_cast<int>(parti), static_cast<int>(r.fno), r.off);
  dbc_flush(dbc);
}
