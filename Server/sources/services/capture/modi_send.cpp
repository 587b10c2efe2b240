// The senders of change capture: row records (insert, update, delete),
// definition and control records, the transaction's control messages and the
// change-sending lock; see modi_send.h.
#include "services/capture/modi_send.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "catalog/cata_dbcache.h"
#include "catalog/dbreg.h"
#include "catalog/schema.h"
#include "catalog/table.h"
#include "charset/strconv.h"
#include "frame/error.h"
#include "frame/guard.h"
#include "frame/logfile.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/process.h"
#include "frame/session_state.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "storage/record.h"
#include "txn/rtrans_iface.h"
#include "txn/transctl.h"
#include "txn/xlog.h"
#include "types/numeric/decimal.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/ttype.h"
#include "types/zpvar.h"

ModiSrv modi_srv_tab[2] = {};
int modi_node_num = 0;
uint32_t modi_msg_data_size = 8192 - MODI_MSG_HDR;
void (*modi_post_fn)(int node, ModiMsg *m) = nullptr;
volatile uint16_t req_pause_nid = 0;

namespace msend {

pthread_rwlock_t modi_send_lock;
bool modi_lock_ready = false;

int64_t modi_now_us() {
  if (sys_time_us != 0) return sys_time_us;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// ---- building a record into message buffers -------------------------------------------

// A thread's buffer of one whole fragment, in which its records are built:
// a record that fits in one fragment leaves in a message of its own size
// (a row record is a few dozen bytes, a fragment some kilobytes), and the
// buffer is built in again by the thread's next record.
struct BuildBuf {
  ModiMsg *m = nullptr;
  ~BuildBuf() { std::free(m); }
};
thread_local BuildBuf t_build;

ModiMsg *take_build_buf() {
  const uint32_t cap = MODI_MSG_HDR + modi_msg_data_size;
  ModiMsg *m = t_build.m;
  if (m == nullptr || m->cap != cap) return modi_msg_new(cap);
  t_build.m = nullptr;
  std::memset(m, 0, sizeof(ModiMsg) + MODI_MSG_HDR);
  m->cap = cap;
  return m;
}

void keep_build_buf(ModiMsg *m) {
  m->frag = nullptr;
  if (t_build.m == nullptr) t_build.m = m;
  else std::free(m);
}

// A record under construction: the first fragment, the one being filled and
// its fill.
struct RecBuild {
  ModiMsg *first = nullptr;
  ModiMsg *cur = nullptr;
  uint32_t fill = 0;
  ~RecBuild() { modi_msg_free(first); }
  // The record's messages; a record of one fragment is copied into a
  // message of its size, and the fragment buffer kept for the next record.
  ModiMsg *release() {
    close_last();
    ModiMsg *m = first;
    first = cur = nullptr;
    if (m != nullptr && m->frag == nullptr && m->cap == MODI_MSG_HDR + modi_msg_data_size) {
      const uint32_t len = MODI_MSG_HDR + fill;
      ModiMsg *fit;
      try {
        fit = modi_msg_new(len);
      } catch (ZPEx &) {
        modi_msg_free(m);
        throw;
      }
      std::memcpy(fit->buf, m->buf, len);
      keep_build_buf(m);
      return fit;
    }
    return m;
  }
  void close_last() {
    if (cur == nullptr) return;
    modi_wr<uint32_t>(cur->buf, MSG_OFF_LEN, MODI_MSG_HDR + fill);
    modi_wr<uint32_t>(cur->buf, MD_FILL, fill);
  }
  // Closes the current fragment and opens the next, with the same head.
  void next_frag() {
    modi_wr<uint32_t>(cur->buf, MSG_OFF_LEN, MODI_MSG_HDR + fill);
    modi_wr<uint32_t>(cur->buf, MD_FILL, 0);
    ModiMsg *m = modi_msg_new(MODI_MSG_HDR + modi_msg_data_size);
    std::memcpy(m->buf, cur->buf, MODI_MSG_HDR);
    modi_wr<uint32_t>(m->buf, MD_FILL, 0);
    cur->frag = m;
    cur = m;
    fill = 0;
  }
  // Bytes that may be cut over fragments (msg_put_any).
  void put(const void *p, size_t n) {
    const char *s = static_cast<const char *>(p);
    while (n > 0) {
      if (fill == modi_msg_data_size) next_frag();
      size_t k = modi_msg_data_size - fill;
      if (k > n) k = n;
      std::memcpy(cur->buf + MODI_MSG_HDR + fill, s, k);
      fill += static_cast<uint32_t>(k);
      s += k;
      n -= k;
    }
  }
  // A small field (a 2- or 4-byte length or number), never cut.
  void field(const void *p, size_t n) {
    if (modi_msg_data_size - fill < n) next_frag();
    put(p, n);
  }
  void u16(uint16_t v) { field(&v, 2); }
  void i32(int32_t v) { field(&v, 4); }
};

void rb_begin(RecBuild &b, int action, uint32_t parti, int db, int obj) {
  b.first = b.cur = take_build_buf();
  char *h = b.cur->buf;
  h[MSG_OFF_CLASS] = static_cast<char>(MSG_MODI_DAT);
  modi_wr<uint16_t>(h, MSG_OFF_SRC, static_cast<uint16_t>(my_node_id));
  h[MD_ACTION] = static_cast<char>(action);
  h[MD_PARTI] = static_cast<char>(parti);
  modi_wr<int32_t>(h, MD_DB, db);
  modi_wr<int32_t>(h, MD_OBJ, obj);
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr) {
    modi_wr<int64_t>(h, MD_TRAN, static_cast<int64_t>(c->trans_id));
    modi_wr<int32_t>(h, MD_SP, c->sp_level);
    modi_wr<int32_t>(h, MD_CMD, c->cmd_id);
    modi_wr<int32_t>(h, MD_ROWS, c->modify_count);
  }
  modi_wr<int64_t>(h, MD_TIME, modi_now_us());
}

// Text in the UTF-8 of the catalog converted to the session's database
// character set (the same bytes when that is a UTF-8 set); the current
// context holds a converted copy.
// The character set of a database, kept per thread for the last database
// asked for (a database's character set does not change).
const CharSet *db_cs(int db) {
  thread_local int last_db = -1;
  thread_local const CharSet *last_cs = nullptr;
  if (db != last_db) {
    last_cs = get_db_charset(db);
    last_db = db;
  }
  return last_cs;
}

const char *to_db_cs(const char *s, int *len) {
  Thd *thd = curr_thd();
  const CharSet *to = db_cs(thd->db_id);
  *len = static_cast<int>(std::strlen(s));
  if (to == nullptr || to == &zp_charset_utf8_general_ci) return s;
  return strconv(curr_mem(), &zp_charset_utf8_general_ci, to, s, *len, len);
}

void put_name(RecBuild &b, const char *s) {
  int n = 0;
  const char *p = to_db_cs(s != nullptr ? s : "", &n);
  b.u16(static_cast<uint16_t>(n));
  b.put(p, static_cast<size_t>(n));
}

int32_t col_type_id(const Field &f) { return f.type != nullptr ? f.type->type_id : 0; }

// Contract: one column value after its type id: NULL u16 0; a large object
// whose length plus 3 reaches max_allow_lob_len MiB u16 0, any other u16 4,
// i32 n and its bytes (read whole from the store when stored there);
// NUMERIC u16 n and its decimal text; an empty value u16 1 and one zero
// byte; any other u16 n and the cell's bytes.
void put_value(RecBuild &b, const Field &f, const ZPVar *v) {
  if (v == nullptr || var_is_null(v)) return b.u16(0);
  const int32_t tid = col_type_id(f);
  if (f.is_lob) {
    const Blob *blob = var_blob(v);
    if (blob == nullptr) return b.u16(0);
    const int64_t limit = static_cast<int64_t>(max_allow_lob_len) * 1048576;
    if (static_cast<int64_t>(blob->len) + 3 >= limit) return b.u16(0);
    const char *bytes = blob_bytes(blob);
    int64_t n = blob->len;
    ZPVar whole{};
    struct Freed {
      ZPVar *v;
      ~Freed() { var_free(v); }
    } fw{&whole};
    if (bytes == nullptr) {
      n = load_lob_data(blob, &whole);
      bytes = var_is_null(&whole) ? "" : var_data(&whole);
      if (n + 3 >= limit) return b.u16(0);
    }
    b.u16(4);
    b.i32(static_cast<int32_t>(n));
    b.put(bytes, static_cast<size_t>(n));
    return;
  }
  if (tid == TID_NUM) {
    Decimal d{};
    std::memcpy(&d, var_data(v), v->len < sizeof d ? v->len : sizeof d);
    char text[DEC_STR_SIZE];
    const int n = numeric2str(&d, static_cast<int>(v->len), text);
    b.u16(static_cast<uint16_t>(n));
    b.put(text, static_cast<size_t>(n));
    return;
  }
  if (v->len == 0) {
    b.u16(1);
    const char z = 0;
    b.put(&z, 1);
    return;
  }
  b.u16(static_cast<uint16_t>(v->len));
  b.put(var_data(v), v->len);
}

const ZPVar *cell(const Record *r, int i) { return r != nullptr && i < r->col_num ? &r->cols[i] : nullptr; }

void put_key_entries(RecBuild &b, const Table *t, const Record *r) {
  b.u16(static_cast<uint16_t>(t->modi_key_num));
  for (int k = 0; k < t->modi_key_num; k++) {
    const int c = t->modi_keys[k];
    b.u16(static_cast<uint16_t>(c));
    b.u16(static_cast<uint16_t>(col_type_id(t->fields[c])));
    put_value(b, t->fields[c], cell(r, c));
  }
}

// The full name of the last table a thread shipped, in the database's
// character set: the rows of one statement name one table. The record, its
// name, schema and catalog row version decide, so a renamed table or a
// record made again at the same address is named afresh.
struct NameCache {
  const Table *t = nullptr;
  const char *name = nullptr;
  int32_t schema = 0, db = 0;
  int64_t row_ver = 0;
  std::string text;
};

void put_row_head(RecBuild &b, const Table *t, ROWID rowid) {
  b.put(&rowid, sizeof rowid);
  thread_local NameCache nc;
  const int db = curr_thd()->db_id;
  if (nc.t != t || nc.name != t->name || nc.schema != t->schema_id || nc.db != db || nc.row_ver != t->row_ver) {
    int n = 0;
    const char *p = to_db_cs(get_full_name(t), &n);
    nc.text.assign(p, static_cast<size_t>(n));
    nc.t = t;
    nc.name = t->name;
    nc.schema = t->schema_id;
    nc.db = db;
    nc.row_ver = t->row_ver;
  }
  b.u16(static_cast<uint16_t>(nc.text.size()));
  b.put(nc.text.data(), nc.text.size());
}

// ---- receivers ----------------------------------------------------------------------

void post_to(int node, ModiMsg *m) {
  if (modi_post_fn == nullptr) {
    modi_msg_free(m);
    zp_raise(ZP_ERROR, ERR_CLU_NO_GATHER);
  }
  modi_post_fn(node, m);
}

ModiMsg *copy_chain(const ModiMsg *m) {
  ModiMsg *head = nullptr, **tail = &head;
  for (; m != nullptr; m = m->frag) {
    ModiMsg *c = modi_msg_new(m->cap);
    std::memcpy(c->buf, m->buf, modi_rd<uint32_t>(m->buf, MSG_OFF_LEN));
    *tail = c;
    tail = &c->frag;
  }
  return head;
}

// Adds the node to the transaction's change-capture node list, unless it is
// there already. With the first node the redo position of the transaction's
// begin and first undo is noted (the record follows a change) and the redo
// writer is asked to write it now: the commit needs that part durable
// before its commit control goes out, and the writer then has the
// statements' time to do it. The frames the thread still parks (an undo
// item waits there for the next record) go into the stream first, else no
// position could be noted and the commit would force the whole redo, one
// more forced write in a row before the commit control. A transaction with
// no undo yet (a definition record first) notes nothing; its commit forces
// the whole redo.
void add_stub(TransCtl *c, int node) {
  if (c == nullptr) return;
  bool first;
  {
    MutexGuard g(trans_op_mutex(c));
    for (RTransStub *s = c->modi_stubs; s != nullptr; s = s->next)
      if (s->node == node) return;
    first = c->modi_stubs == nullptr;
    RTransStub *s = alloc_trans_stub();
    s->node = static_cast<uint16_t>(node);
    s->state = 0;
    s->next = c->modi_stubs;
    c->modi_stubs = s;
  }
  if (!first || c->read_only || c->last_undo_pos < 0) return;
  flush_xcache();
  c->capture_redo_end = redo_thread_put_end();
  redo_write_soon(c->capture_redo_end);
}

// Contract: the record goes to the major (entry s1) and mirror (entry s2) of
// its partition when both are active, reachable and different, else to the
// one of them that is; each receiving node joins the transaction's node list
// before the post. A record no receiver can take fails its statement (1165):
// it is never dropped unwritten.
void post_row_record(ModiMsg *m, uint32_t parti) {
  const int n = modi_node_num;
  const ModiSrv &e1 = modi_srv_tab[parti % n];
  const ModiSrv &e2 = modi_srv_tab[(parti % n + 1) % n];
  const int a = e1.active && modi_node_reachable(e1.node) ? e1.node : 0;
  const int bn = e2.active && modi_node_reachable(e2.node) ? e2.node : 0;
  TransCtl *c = curr_thd()->curr_trans;
  if (a != 0 && bn != 0 && a != bn) {
    ModiMsg *copy = copy_chain(m);
    add_stub(c, a);
    add_stub(c, bn);
    post_to(a, m);
    post_to(bn, copy);
    return;
  }
  const int to = a != 0 ? a : bn;
  if (to == 0) {
    modi_msg_free(m);
    zp_raise(ZP_ERROR, ERR_CLU_NO_GATHER);
  }
  add_stub(c, to);
  post_to(to, m);
}

// Whether a row change is shipped: not from a trigger when
// trigger_modify_log_level is 0, not without a server node, not under the
// session's DISABLE_BINLOG.
bool row_shipped() {
  Thd *thd = curr_thd();
  if (thd->trig_depth > 0 && trigger_modify_log_level == 0) return false;
  if (modi_node_num == 0) return false;
  if (thd->conn != nullptr && thd->conn->binlog_off) return false;
  return true;
}

// One row record: built under the shared lock and posted; an error on the
// way is traced, the lock released and the error raised again.
void send_row(const char *who, int action, Table *t, ROWID rowid, Record *old, Record *rec) {
  if (!row_shipped()) return;
  const uint32_t parti = key_hash(t, action == MODI_DELETE ? old : rec);
  modi_lock_shared(who);
  try {
    ModiMsg *m = build_row_record(action, t, rowid, old, rec);
    modi_wr<uint8_t>(m->buf, MD_PARTI, static_cast<uint8_t>(parti));
    for (ModiMsg *f = m->frag; f != nullptr; f = f->frag) f->buf[MD_PARTI] = static_cast<char>(parti);
    post_row_record(m, parti);
  } catch (ZPEx &) {
    reg_sys_trace("MODI", "%s ex", who);
    modi_unlock();
    throw;
  }
  modi_unlock();
}

}  // namespace msend
using namespace msend;

bool modi_node_reachable(int node) {
  if (node == 0) return false;
  if (node == my_node_id) return modi_post_fn != nullptr;
  return clu_node_alive(node);
}

// Only the links and the 80-byte head are zeroed: the data part is written
// before it is read (a record's fill says how far), and a buffer of a whole
// fragment is not cleared for the few bytes of a small record.
ModiMsg *modi_msg_new(uint32_t cap) {
  auto *m = static_cast<ModiMsg *>(std::malloc(sizeof(ModiMsg) + cap));
  if (m == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  std::memset(m, 0, sizeof(ModiMsg) + (cap < MODI_MSG_HDR ? cap : MODI_MSG_HDR));
  m->cap = cap;
  return m;
}

void modi_msg_free(ModiMsg *m) {
  while (m != nullptr) {
    ModiMsg *n = m->frag;
    std::free(m);
    m = n;
  }
}

ModiData *modi_item_new(uint32_t len) {
  auto *d = static_cast<ModiData *>(std::calloc(1, sizeof(ModiData) + len));
  if (d == nullptr) zp_raise(ZP_ERROR, ERR_MEM_ALLOC);
  modi_wr<uint32_t>(d->hdr, RH_LEN, len);
  return d;
}

ModiData *modi_item_copy(const ModiData *d) {
  ModiData *c = modi_item_new(item_len(d));
  std::memcpy(c->hdr, d->hdr, MODI_REC_HDR + item_len(d));
  c->sp_no = d->sp_no;
  c->cmd_no = d->cmd_no;
  return c;
}

void modi_item_free(ModiData *d) { std::free(d); }

ModiData *modi_item_from_msg(const ModiMsg *m) {
  uint32_t len = 0;
  for (const ModiMsg *f = m; f != nullptr; f = f->frag) len += modi_rd<uint32_t>(f->buf, MSG_OFF_LEN) - MODI_MSG_HDR;
  ModiData *d = modi_item_new(len);
  const char *h = m->buf;
  d->sp_no = modi_rd<int32_t>(h, MD_SP);
  d->cmd_no = modi_rd<int32_t>(h, MD_CMD);
  modi_wr<int64_t>(d->hdr, RH_TRAN, modi_rd<int64_t>(h, MD_TRAN));
  d->hdr[RH_ACTION] = h[MD_ACTION];
  d->hdr[RH_PARTI] = h[MD_PARTI];
  modi_wr<uint16_t>(d->hdr, RH_SRC, modi_rd<uint16_t>(h, MSG_OFF_SRC));
  modi_wr<int32_t>(d->hdr, RH_DB, modi_rd<int32_t>(h, MD_DB));
  modi_wr<int64_t>(d->hdr, RH_DTIME, modi_rd<int64_t>(h, MD_TIME));
  modi_wr<int32_t>(d->hdr, RH_OBJ, modi_rd<int32_t>(h, MD_OBJ));
  modi_wr<uint16_t>(d->hdr, RH_LOBS, modi_rd<uint16_t>(h, MD_LOBS));
  char *p = d->data;
  for (const ModiMsg *f = m; f != nullptr; f = f->frag) {
    const uint32_t n = modi_rd<uint32_t>(f->buf, MSG_OFF_LEN) - MODI_MSG_HDR;
    std::memcpy(p, f->buf + MODI_MSG_HDR, n);
    p += n;
  }
  return d;
}

// The item lies in the memory of a message of one fragment: its head and
// data take no more room than the message's links, head and data, so the
// data move down once and the message's block becomes the item's.
static_assert(offsetof(ModiData, data) <= offsetof(ModiMsg, buf) + MODI_MSG_HDR,
              "an item must fit in the block of its message");

ModiData *modi_item_take_msg(ModiMsg *m) {
  if (m->frag != nullptr) {
    ModiData *d;
    try {
      d = modi_item_from_msg(m);
    } catch (ZPEx &) {
      modi_msg_free(m);
      throw;
    }
    modi_msg_free(m);
    return d;
  }
  const char *h = m->buf;
  const uint32_t len = modi_rd<uint32_t>(h, MSG_OFF_LEN) - MODI_MSG_HDR;
  char hdr[MODI_REC_HDR] = {};
  modi_wr<int64_t>(hdr, RH_TRAN, modi_rd<int64_t>(h, MD_TRAN));
  hdr[RH_ACTION] = h[MD_ACTION];
  hdr[RH_PARTI] = h[MD_PARTI];
  modi_wr<uint16_t>(hdr, RH_SRC, modi_rd<uint16_t>(h, MSG_OFF_SRC));
  modi_wr<int32_t>(hdr, RH_DB, modi_rd<int32_t>(h, MD_DB));
  modi_wr<int64_t>(hdr, RH_DTIME, modi_rd<int64_t>(h, MD_TIME));
  modi_wr<int32_t>(hdr, RH_OBJ, modi_rd<int32_t>(h, MD_OBJ));
  modi_wr<uint16_t>(hdr, RH_LOBS, modi_rd<uint16_t>(h, MD_LOBS));
  modi_wr<uint32_t>(hdr, RH_LEN, len);
  const int32_t sp = modi_rd<int32_t>(h, MD_SP);
  const int32_t cmd = modi_rd<int32_t>(h, MD_CMD);
  auto *d = reinterpret_cast<ModiData *>(m);
  std::memmove(d->data, m->buf + MODI_MSG_HDR, len);
  d->next = nullptr;
  d->sp_no = sp;
  d->cmd_no = cmd;
  d->ack = nullptr;
  d->ack_last = false;
  std::memcpy(d->hdr, hdr, MODI_REC_HDR);
  return d;
}

char *modi_msg_payload(const ModiMsg *m, uint32_t *len) {
  uint32_t n = 0;
  for (const ModiMsg *f = m; f != nullptr; f = f->frag) n += modi_rd<uint32_t>(f->buf, MSG_OFF_LEN) - MODI_MSG_HDR;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), n + 1));
  char *p = out;
  for (const ModiMsg *f = m; f != nullptr; f = f->frag) {
    const uint32_t k = modi_rd<uint32_t>(f->buf, MSG_OFF_LEN) - MODI_MSG_HDR;
    std::memcpy(p, f->buf + MODI_MSG_HDR, k);
    p += k;
  }
  *len = n;
  return out;
}

// ---- the partition of a row change --------------------------------------------------------

// Contract: h = h * m + b and m = m * 378551 over the bytes (signed) of the
// key cells in order, from h = 0, m = 63689, in 32-bit unsigned arithmetic;
// NULL and empty cells are skipped, a NUMERIC loses trailing zero bytes down
// to 2, a fixed CHAR all its trailing zero bytes (nothing left: skipped).
uint32_t key_hash_cells(const ZPVar *const *cells, const int32_t *type_ids, const bool *varying, int n) {
  uint32_t h = 0, m = 63689;
  for (int i = 0; i < n; i++) {
    const ZPVar *v = cells[i];
    if (v == nullptr || var_is_null(v) || v->len == 0) continue;
    const signed char *p = reinterpret_cast<const signed char *>(var_data(v));
    uint32_t len = v->len;
    if (type_ids[i] == TID_NUM) {
      while (len > 2 && p[len - 1] == 0) len--;
    } else if (type_ids[i] == TID_CHAR && !varying[i]) {
      while (len > 0 && p[len - 1] == 0) len--;
      if (len == 0) continue;
    }
    for (uint32_t k = 0; k < len; k++) {
      h = h * m + static_cast<uint32_t>(static_cast<int32_t>(p[k]));
      m *= 378551u;
    }
  }
  return h;
}

uint32_t key_hash(const Table *t, const Record *rec) {
  enum { kMax = 64 };
  const ZPVar *cells[kMax];
  int32_t tids[kMax];
  bool vary[kMax];
  const int n = t->modi_key_num < kMax ? t->modi_key_num : kMax;
  for (int k = 0; k < n; k++) {
    const int c = t->modi_keys[k];
    cells[k] = cell(rec, c);
    tids[k] = col_type_id(t->fields[c]);
    vary[k] = t->fields[c].varying;
  }
  const uint32_t parts = modify_log_parti_num > 0 ? static_cast<uint32_t>(modify_log_parti_num) : 1;
  return key_hash_cells(cells, tids, vary, n) % parts;
}

char *get_full_name(const Table *t) {
  char *schema = get_schema_name(t->db_id, t->schema_id);
  const char *s = schema != nullptr ? schema : "";
  const size_t n = std::strlen(s) + 1 + std::strlen(t->name) + 1;
  char *out = static_cast<char *>(mc_alloc(curr_mem(), n));
  std::snprintf(out, n, "%s.%s", s, t->name);
  return out;
}

// ---- the row records ---------------------------------------------------------------------

// Contract: the data of an insert (ROWID, name, count, type and value per
// column), an update (ROWID, name, count, the key's OLD values, the assigned
// columns' NEW values, then FF FF or with log_supplement the numbered old
// row) or a delete (ROWID, name, the key's values, then FF FF or the old row
// without column numbers). PARTI_NO is left 0 for the caller.
ModiMsg *build_row_record(int action, Table *t, ROWID rowid, Record *old, Record *rec) {
  RecBuild b;
  rb_begin(b, action, 0, t->db_id, t->obj_id);
  put_row_head(b, t, rowid);
  const int n = t->field_num;
  if (action == MODI_INSERT) {
    b.u16(static_cast<uint16_t>(n));
    for (int i = 0; i < n; i++) {
      b.u16(static_cast<uint16_t>(col_type_id(t->fields[i])));
      put_value(b, t->fields[i], cell(rec, i));
    }
  } else if (action == MODI_UPDATE) {
    b.u16(static_cast<uint16_t>(n));
    put_key_entries(b, t, old);
    int assigned = 0;
    for (int i = 0; i < n; i++)
      if (const ZPVar *v = cell(rec, i); v != nullptr && (v->flags2 & 0x02)) assigned++;
    b.u16(static_cast<uint16_t>(assigned));
    for (int i = 0; i < n; i++) {
      const ZPVar *v = cell(rec, i);
      if (v == nullptr || !(v->flags2 & 0x02)) continue;
      b.u16(static_cast<uint16_t>(i));
      b.u16(static_cast<uint16_t>(col_type_id(t->fields[i])));
      put_value(b, t->fields[i], v);
    }
    if (!log_supplement) {
      b.u16(0xFFFF);
    } else {
      b.u16(static_cast<uint16_t>(n));
      for (int i = 0; i < n; i++) {
        b.u16(static_cast<uint16_t>(i));
        b.u16(static_cast<uint16_t>(col_type_id(t->fields[i])));
        put_value(b, t->fields[i], cell(old, i));
      }
    }
  } else {
    put_key_entries(b, t, old);
    if (!log_supplement) {
      b.u16(0xFFFF);
    } else {
      b.u16(static_cast<uint16_t>(n));
      for (int i = 0; i < n; i++) {
        b.u16(static_cast<uint16_t>(col_type_id(t->fields[i])));
        put_value(b, t->fields[i], cell(old, i));
      }
    }
  }
  return b.release();
}

void modi_send_insert_impl(Table *t, ROWID rowid, Record *rec) {
  send_row("modi_send_insert", MODI_INSERT, t, rowid, nullptr, rec);
}
void modi_send_update_impl(Table *t, ROWID rowid, Record *old, Record *rec) {
  send_row("modi_send_update", MODI_UPDATE, t, rowid, old, rec);
}
void modi_send_delete_impl(Table *t, ROWID rowid, Record *old) {
  send_row("modi_send_delete", MODI_DELETE, t, rowid, old, nullptr);
}

// ---- definition records ------------------------------------------------------------------

// Contract: i32 L and L bytes of prefix ("SET SCHEMA TO s;" when the schema
// id names one) and statement text, then u16 D and the description: with a
// table its database, schema and table ids, name and numbered column names;
// without one D = 8, the database and schema ids.
ModiMsg *build_ddl_record(int action, int db, int schema, int obj_id, const char *sql, Table *table) {
  RecBuild b;
  rb_begin(b, action, 0, db, obj_id);
  char prefix[256] = "";
  if (schema > 0) {
    if (char *s = get_schema_name(db, schema)) std::snprintf(prefix, sizeof prefix, "SET SCHEMA TO %s;", s);
  }
  int plen = 0;
  const char *p = to_db_cs(prefix, &plen);
  const char *text = sql != nullptr ? sql : "";
  int tlen = static_cast<int>(std::strlen(text));
  Thd *thd = curr_thd();
  const CharSet *to = db_cs(thd->db_id);
  if (to != nullptr && thd->sess_cset != nullptr && to != thd->sess_cset)
    text = strconv(curr_mem(), thd->sess_cset, to, text, tlen, &tlen);
  b.i32(plen + tlen);
  b.put(p, static_cast<size_t>(plen));
  b.put(text, static_cast<size_t>(tlen));
  if (table == nullptr) {
    b.u16(8);
    b.i32(db);
    b.i32(schema);
    return b.release();
  }
  // The description is built in a growing block first: its length leads it.
  size_t cap = 8192, len = 0;
  char *d = static_cast<char *>(mc_alloc(curr_mem(), cap));
  auto add = [&](const void *src, size_t n) {
    if (cap - len < n + 256) {
      while (cap - len < n + 256) cap += 8192;
      char *nd = static_cast<char *>(mc_alloc(curr_mem(), cap));
      std::memcpy(nd, d, len);
      d = nd;
    }
    std::memcpy(d + len, src, n);
    len += n;
  };
  auto add_name = [&](const char *s) {
    int n = 0;
    const char *c = to_db_cs(s != nullptr ? s : "", &n);
    const uint16_t k = static_cast<uint16_t>(n);
    add(&k, 2);
    add(c, static_cast<size_t>(n));
  };
  const int32_t ids[3] = {table->db_id, schema, table->obj_id};
  add(ids, sizeof ids);
  add_name(table->name);
  const uint16_t cols = static_cast<uint16_t>(table->field_num);
  add(&cols, 2);
  for (int i = 0; i < table->field_num; i++) {
    const uint16_t no = static_cast<uint16_t>(i);
    add(&no, 2);
    add_name(table->fields[i].name);
  }
  b.u16(static_cast<uint16_t>(len));
  b.put(d, len);
  return b.release();
}

// Contract: nothing without a server node; under DISABLE_BINLOG or in a
// trigger with trigger_modify_log_level 0 the text becomes "load meta" and a
// record without a table is not shipped; unless forced, only for a database
// or schema registered as a modify source. Every active, reachable server
// node receives the record and joins the transaction's node list first.
void modi_send_ddl_impl(int action, int db, int schema, int /*obj_kind*/, int obj_id, const char *sql, Table *table,
                        bool force) {
  if (modi_node_num == 0) return;
  Thd *thd = curr_thd();
  if ((thd->conn != nullptr && thd->conn->binlog_off) || (thd->trig_depth > 0 && trigger_modify_log_level == 0)) {
    sql = "load meta";
    if (table == nullptr) return;
  }
  if (!force && !cache_get_db_reg_modify(db) && !cache_get_schema_reg_modify(db, schema)) return;
  modi_lock_shared("modi_send_ddl");
  try {
    ModiMsg *m = build_ddl_record(action, db, schema, obj_id, sql, table);
    TransCtl *c = thd->curr_trans;
    int first = 0;
    for (int i = 0; i < modi_node_num; i++) {
      const ModiSrv &e = modi_srv_tab[i];
      if (!e.active || !modi_node_reachable(e.node)) continue;
      if (i == 0) {
        first = e.node;
        continue;
      }
      add_stub(c, e.node);
      post_to(e.node, copy_chain(m));
    }
    if (first != 0) {
      add_stub(c, first);
      post_to(first, m);
    } else if (modi_node_num == 1) {
      // The one server cannot take the record: the statement fails rather
      // than leave the change out of the logs.
      modi_msg_free(m);
      zp_raise(ZP_ERROR, ERR_CLU_NO_GATHER);
    } else {
      modi_msg_free(m);
    }
  } catch (ZPEx &) {
    reg_sys_trace("MODI", "modi_send_ddl ex");
    modi_unlock();
    throw;
  }
  modi_unlock();
}

// ---- control messages --------------------------------------------------------------------

// Contract: one control (kind 2 commit, 5 rollback, 6 to a savepoint, 7 of
// a command) to every node of the list that is alive; a commit marks the
// node awaited and counts it before the post, so that an acknowledgement
// that comes back at once finds it counted. A commit that cannot reach a
// node of the list fails (1165): its records would not be on disk.
void send_modify_ctls_impl(TransCtl *c, int kind, int64_t value) {
  const int64_t now = modi_now_us();
  modi_lock_shared(kind == MODI_CTL_COMMIT ? "send_modify_ctls 2" : "send_modify_ctls");
  try {
    int nodes[8];
    int n = 0;
    {
      MutexGuard g(trans_op_mutex(c));
      c->modi_expect = c->modi_acked = 0;
      c->modi_fail = 0;
      for (RTransStub *s = c->modi_stubs; s != nullptr; s = s->next) {
        s->state = 0;
        if (!modi_node_reachable(s->node)) {
          if (kind == MODI_CTL_COMMIT) zp_raise(ZP_ERROR, ERR_CLU_NO_GATHER);
          continue;
        }
        if (kind == MODI_CTL_COMMIT) {
          s->state = 1;
          c->modi_expect++;
        }
        if (n < 8) nodes[n++] = s->node;
      }
    }
    for (int i = 0; i < n; i++) {
      ModiMsg *m = modi_msg_new(MODI_CTL_LEN);
      char *h = m->buf;
      h[MSG_OFF_CLASS] = static_cast<char>(MSG_MODI_CTL);
      modi_wr<uint16_t>(h, MSG_OFF_SRC, static_cast<uint16_t>(my_node_id));
      modi_wr<uint32_t>(h, MSG_OFF_LEN, MODI_CTL_LEN);
      modi_wr<int64_t>(h, MC_TRAN, static_cast<int64_t>(c->trans_id));
      modi_wr<int64_t>(h, MC_TIME, now);
      h[MC_KIND] = static_cast<char>(kind);
      modi_wr<uint16_t>(h, MC_NODE, static_cast<uint16_t>(my_node_id));
      modi_wr<int32_t>(h, MC_VALUE, static_cast<int32_t>(value));
      post_to(nodes[i], m);
    }
  } catch (ZPEx &) {
    reg_sys_trace("MODI", "send_modify_ctls ex");
    modi_unlock();
    throw;
  }
  modi_unlock();
}

// ---- the change-sending lock ------------------------------------------------------------

void init_modi_sender() {
  if (modi_lock_ready) return;
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&modi_send_lock, &a);
  pthread_rwlockattr_destroy(&a);
  modi_lock_ready = true;
}

// Contract: waits while the lock is held exclusively; a failed attempt is
// traced the first time and every 200th, and tried again after 10 ms.
void modi_lock_shared(const char *who) {
  if (!modi_lock_ready) init_modi_sender();
  for (int fails = 0; pthread_rwlock_rdlock(&modi_send_lock) != 0; fails++) {
    if (fails % 200 == 0) reg_sys_trace("MODI", "%s relock", who);
    usleep(10000);
  }
}

void modi_unlock() { pthread_rwlock_unlock(&modi_send_lock); }

void pause_modi_send(int node) {
  if (!modi_lock_ready) init_modi_sender();
  req_pause_nid = static_cast<uint16_t>(node);
  pthread_rwlock_wrlock(&modi_send_lock);
  reg_sys_trace("MODI", "node %d request wlock of modify send success", node);
}

// Contract: marks the node's server entries active; only the node that
// paused releases the pause, after it joined the node list of every active
// transaction begun here.
void resume_modi_send(int node) {
  for (int i = 0; i < modi_node_num; i++)
    if (modi_srv_tab[i].node == node) modi_srv_tab[i].active = 1;
  if (node != req_pause_nid) {
    reg_sys_trace("MODI", "ignore free wlock, free node %d not match request node %d", node, (int)req_pause_nid);
    return;
  }
  add_modi_srv_stub(static_cast<uint16_t>(node));
  pthread_rwlock_unlock(&modi_send_lock);
  req_pause_nid = 0;
  reg_sys_trace("MODI", "free node %d  wlock of modify send success", node);
}

void check_unlock_wlock() {
  const int node = req_pause_nid;
  if (node == 0 || modi_node_reachable(node)) return;
  pthread_rwlock_unlock(&modi_send_lock);
  reg_sys_trace("MODI", "node %d exception,free wlock of modify send", node);
  req_pause_nid = 0;
}

bool have_gnode_be_joining() {
  for (int i = 0; i < modi_node_num; i++)
    if (modi_srv_tab[i].node != 0 && modi_node_reachable(modi_srv_tab[i].node) && !modi_srv_tab[i].active) return true;
  return false;
}
