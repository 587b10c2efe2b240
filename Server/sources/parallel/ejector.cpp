// Ejector base, registry, start, row streaming, cancel and errors: see
// ejector.h.
#include "parallel/ejector.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "cluster/msg_dispatch.h"
#include "executor/expr_eval.h"
#include "executor/hashtab.h"
#include "executor/workspace.h"
#include "frame/codecs.h"
#include "frame/containers.h"
#include "frame/error.h"
#include "frame/logfile.h"
#include "frame/sysvar_tab.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "frame/taskpool.h"
#include "parallel/ej_eval.h"
#include "parallel/ej_ops.h"
#include "storage/expr_iface.h"
#include "storage/srow.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/ttype.h"
#include "types/zpvar.h"

using namespace clu;

int eje_para_num = 0;
int eje_wind_num = 8;
std::mutex eje_mutex;

namespace {

DataEj *ej_hash_tab[EJ_BUCKETS];
std::mutex eje_hash_spins[EJ_STRIPES_MAX];

int stripes() { return eje_para_num > 0 ? eje_para_num : 32; }
int window() { return eje_wind_num < 1 ? 1 : (eje_wind_num > 255 ? 255 : eje_wind_num); }
int gate_num() { return msg_gate_num > 0 ? msg_gate_num : 1; }

// ---- cancel receipts ----
struct Receipt {
  Receipt *next, *prev;
  uint32_t expected;
  uint32_t received;
  EjWaiter *waiter;
  uint8_t ready;
  uint8_t killed;
  uint64_t qid;
};
std::mutex cancel_recpt_spin;
Receipt cancel_recpt_head{&cancel_recpt_head, &cancel_recpt_head, 0, 0, nullptr, 0, 0, 0};

thread_local EjWaiter *t_ej_waiter = nullptr;

void post_small(uint16_t node, const void *msg, int len, uint8_t type) {
  MsgBuff *b = alloc_udp_sbuff(-1);
  std::memcpy(b->data(), msg, static_cast<size_t>(len));
  Msg *m = b->msg();
  m->type = type;
  m->length = static_cast<uint32_t>(len);
  m->frag_num = 1;
  m->frag_idx = 0;
  m->target = node;
  m->source = static_cast<uint16_t>(my_node_id);
  udp_post_msg(node, b);
}

void send_receipt(uint16_t node, uint64_t qid, uint16_t step, uint16_t pipe, uint8_t lpu, uint8_t stop) {
  MsgEjeRpt r{};
  r.qid = qid;
  r.step = step;
  r.pipe = pipe;
  r.lpu = lpu;
  r.stop = stop;
  post_small(node, &r, sizeof r, MSG_EJE_RPT);
}

// Receipts to another node go through a post-message task (kind 11), so a
// dispatching thread never waits for a send window.
void post_msg_task(void *data) {
  auto *b = static_cast<MsgBuff *>(data);
  try {
    udp_post_msg(b->msg()->target, b);
  } catch (ZPEx &) {
  }
}

}  // namespace

// ---- waits ------------------------------------------------------------------------

EjWaiter *ej_self_waiter() {
  if (t_ej_waiter == nullptr) {
    static thread_local EjWaiter w;
    w.thd = curr_thd();
    w.state.store(EJ_WOKEN);
    sem_init(&w.sem, 0, 0);
    t_ej_waiter = &w;
  }
  // A worker thread runs the requests of many sessions, each with its own
  // thread record: the waiter names the record of the running one.
  t_ej_waiter->thd = curr_thd();
  return t_ej_waiter;
}

void ej_wait(EjWaiter *w, int state, unsigned key, uint8_t *told) {
  w->state.store(state);
  bool announced = false;
  if (w->thd != nullptr && w->thd->kind == 9 && (told == nullptr || *told == 0 || task_queue_len.load() > 0)) {
    task_worker_blocks(2, key);
    announced = true;
    if (told != nullptr) *told = 1;
  }
  while (sem_wait(&w->sem) != 0 && errno == EINTR) {
  }
  if (announced) task_worker_unblocks(2, key);
}

void ej_wake(EjWaiter *w) {
  w->state.store(EJ_WOKEN);
  sem_post(&w->sem);
}

// ---- registry -------------------------------------------------------------------

void init_eject_system() {
  eje_para_num = cata_parti_num < 1 ? 1 : (cata_parti_num > EJ_STRIPES_MAX ? EJ_STRIPES_MAX : cata_parti_num);
  std::lock_guard<std::mutex> g(cancel_recpt_spin);
  cancel_recpt_head.next = cancel_recpt_head.prev = &cancel_recpt_head;
}

uint32_t ej_bucket(uint64_t qid, uint16_t step, uint8_t lpu) {
  return (static_cast<uint32_t>(qid) * 256u + static_cast<uint32_t>(step) * 16u + lpu) % EJ_BUCKETS;
}

std::mutex &ej_stripe(uint32_t stripe) { return eje_hash_spins[stripe % EJ_STRIPES_MAX]; }

void reg_ejector(DataEj *ej) {
  const uint32_t b = ej_bucket(ej->qid, ej->step, ej->lpu);
  ej->stripe = b % static_cast<uint32_t>(stripes());
  std::lock_guard<std::mutex> g(ej_stripe(ej->stripe));
  ej->hash_next = ej_hash_tab[b];
  ej_hash_tab[b] = ej;
}

void unreg_ejector(DataEj *ej) {
  const uint32_t b = ej_bucket(ej->qid, ej->step, ej->lpu);
  std::lock_guard<std::mutex> g(ej_stripe(b % static_cast<uint32_t>(stripes())));
  for (DataEj **p = &ej_hash_tab[b]; *p != nullptr; p = &(*p)->hash_next)
    if (*p == ej) {
      *p = ej->hash_next;
      ej->hash_next = nullptr;
      return;
    }
}

namespace {
// The registered ejector of (qid, step, lpu); the caller holds its stripe.
DataEj *find_locked(uint64_t qid, uint16_t step, uint8_t lpu) {
  for (DataEj *e = ej_hash_tab[ej_bucket(qid, step, lpu)]; e != nullptr; e = e->hash_next)
    if (e->qid == qid && e->step == step && e->lpu == lpu) return e;
  return nullptr;
}
std::mutex &stripe_of(uint64_t qid, uint16_t step, uint8_t lpu) {
  return ej_stripe(ej_bucket(qid, step, lpu) % static_cast<uint32_t>(stripes()));
}
}  // namespace

DataEj *get_data_ej(uint64_t qid, uint16_t step, uint8_t lpu) {
  std::lock_guard<std::mutex> g(stripe_of(qid, step, lpu));
  return find_locked(qid, step, lpu);
}

int ej_registered_count() {
  int n = 0;
  for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
    std::lock_guard<std::mutex> g(ej_stripe(b % static_cast<uint32_t>(stripes())));
    for (DataEj *e = ej_hash_tab[b]; e != nullptr; e = e->hash_next) n++;
  }
  return n;
}

MemCtx *ej_new_mem() {
  if (task_mem == nullptr) zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
  return &create_link_mem(&task_mem->head, false)->head;
}

void *ej_alloc_object(size_t size) { return mc_alloc0(&task_mem->head, size); }

void ej_free_raw(void *obj, MemCtx *mem) {
  if (obj != nullptr) mc_free(obj);
  if (mem != nullptr) destroy_mem_ctx(mem);
}

void ej_note_creator(DataEj *ej) {
  Thd *t = curr_thd();
  ej->origin_node = static_cast<uint16_t>(my_node_id);
  ej->trans.trans = t->curr_trans;
  ej->trans.read_latest = trans_read_latest;
  ej->trans.sess_cset = t->sess_cset;
  ej->trans.work_cset = t->work_cset;
}

void delete_ejector(DataEj *ej) {
  ej->clear(nullptr);
  MemCtx *mem = ej->mem;
  ej->mem = nullptr;
  ej->~DataEj();
  ej_free_raw(ej, mem);
}

// ---- the base -------------------------------------------------------------------

namespace {
bool int_key_type(TypeID type);
}  // namespace

DataEj::DataEj(const EjCommon &c)
    : qid(c.qid),
      step(c.step),
      aim_step(c.aim_step),
      charset_id(c.charset_id),
      input_no(c.input_no),
      lpu(c.lpu),
      eje_mode(c.eje_mode),
      cons_num(static_cast<uint16_t>(c.cons_num)),
      key_num(static_cast<uint16_t>(c.key_num)),
      out_expr_num(c.out_expr_num),
      out_exprs(dup_evals(curr_mem(), c.out_exprs, c.out_expr_num)),
      filter(dup_eval(curr_mem(), c.filter)),
      keys(dup_evals(curr_mem(), c.keys, c.key_num)) {
  // The expressions above are this ejector's own copies (in its memory),
  // with the values only the query's thread can compute made constants.
  MemCtx *cm = curr_mem();
  if (out_expr_num > 0)
    out_vals = static_cast<ZPVar *>(mc_alloc0(cm, sizeof(ZPVar) * static_cast<size_t>(out_expr_num)));
  if (eje_mode == 6) {
    out_num = 1;
    out_pipes = static_cast<EjOutPipe *>(mc_alloc0(cm, sizeof(EjOutPipe)));
    out_pipes[0].node = c.collector.node;
    out_pipes[0].lpu = c.collector.slot;
  } else if (c.cons_num > 0) {
    out_num = static_cast<uint16_t>(c.cons_num);
    out_pipes = static_cast<EjOutPipe *>(mc_alloc0(cm, sizeof(EjOutPipe) * static_cast<size_t>(c.cons_num)));
    for (int i = 0; i < c.cons_num; i++) {
      out_pipes[i].node = c.consumers[i].node;
      out_pipes[i].lpu = c.consumers[i].slot;
    }
  }
  for (int i = 0; i < out_num; i++) out_pipes[i].credits = static_cast<uint8_t>(window());
  if (out_num > 0) out_div.set(out_num);
  if (key_num > 0 && (eje_mode == 1 || eje_mode == 7 || eje_mode == 8)) {
    key_bind.collect(keys, key_num, nullptr);
    keys_direct = 1;
    key_cols = static_cast<EjKeyCol *>(mc_alloc0(cm, sizeof(EjKeyCol) * static_cast<size_t>(key_num)));
    for (int i = 0; i < key_num; i++) {
      key_cols[i].col = key_bind.direct_col(keys[i]);
      key_cols[i].int_type = int_key_type(keys[i] != nullptr ? keys[i]->type : 0) ? 1 : 0;
      if (key_cols[i].col < 0) keys_direct = 0;
    }
    if (!keys_direct) {
      key_mods = static_cast<ExecNumMod *>(mc_alloc0(cm, sizeof(ExecNumMod) * static_cast<size_t>(key_num)));
      for (int i = 0; i < key_num; i++)
        if (!exec_num_mod_of(keys[i], &key_mods[i])) key_mods[i].col = nullptr;
    }
  }
  if (filter != nullptr) filter_bind.collect(nullptr, 0, filter);
}

DataEj::~DataEj() {
  if (mem != nullptr) {
    destroy_mem_ctx(mem);
    mem = nullptr;
  }
}

void DataEj::make_inputs(int n, int producers) {
  in_pipes = static_cast<EjInPipe *>(mc_alloc0(curr_mem(), sizeof(EjInPipe) * static_cast<size_t>(n + 1)));
  in_num = static_cast<uint16_t>(n);
  in_pipes[0].producers_left = producers;
}

void DataEj::execute(char *) {}
void DataEj::on_signal(int) {}
void DataEj::chain_proc(char *ws, const SRow *row, int len) { eject_srow(ws, row, len); }
int DataEj::chain_over() { return end_eject(); }
bool DataEj::chain_drops(char *) { return false; }

bool DataEj::chain_takes_vals() const { return false; }

// Contract: frees the row cell, every queued input buffer (answering each
// dropped one with a stop receipt when this ejector stopped early, so its
// producers never wait for a credit) and the pending output buffers.
void DataEj::clear(char *) {
  if (chain_next != nullptr) {
    DataEj *c = chain_next;
    chain_next = nullptr;
    unreg_ejector(c);
    delete_ejector(c);
  }
  var_free(&row_cell);
  row_cell = ZPVar{};
  key_bind.release();
  filter_bind.release();
  if (out_vals != nullptr)
    for (int i = 0; i < out_expr_num; i++) var_free(&out_vals[i]);
  for (int i = 0; i < in_num; i++) {
    EjInPipe *p = &in_pipes[i];
    if (p->prev != nullptr) free_udp_buff(p->prev);
    p->prev = nullptr;
    MsgBuff *list;
    {
      std::lock_guard<std::mutex> g(ej_stripe(stripe));
      list = p->head;
      p->head = p->tail = p->cur = nullptr;
    }
    for (MsgBuff *b = list; b != nullptr;) {
      MsgBuff *n = b->queue_next;
      if (stop_early) {
        auto *d = reinterpret_cast<MsgEjeData *>(b->msg());
        try {
          send_receipt(d->h.source, d->qid, d->step, d->pipe, d->lpu, 1);
        } catch (ZPEx &) {
        }
      }
      free_udp_buff(b);
      b = n;
    }
  }
  for (int i = 0; i < out_num; i++) {
    if (out_pipes[i].pending != nullptr) free_udp_buff(out_pipes[i].pending);
    out_pipes[i].pending = nullptr;
    out_pipes[i].used = 0;
  }
}

void DataEj::trace_end(uint64_t rows) {
  if (!g_debug_print) return;
  debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", static_cast<int>(step),
               static_cast<int>(lpu), static_cast<int>(aim_step), static_cast<int>(eje_mode), static_cast<int>(rows));
}

void DataEj::check_stop() {
  if (take_interrupt()) zp_raise(4, ERR_ABORT);
  raise_recorded();
}

// Contract: the error fields are written under the stripe mutex by other
// threads, which raise stop_seen after them; they are read under it too.
void DataEj::raise_recorded() {
  if (stop_seen.load(std::memory_order_acquire) == 0) return;
  int level, number;
  {
    std::lock_guard<std::mutex> g(ej_stripe(stripe));
    level = err_class;
    number = err_no;
  }
  if (number != 0) zp_raise2(level, number);
}

namespace {
// Adds one computed key value to the routing hash by its canonical form:
// a large value (JSON, a character or binary large object, in memory or
// stored) by its bytes, whatever descriptor the cell holds; a composite by
// its packed bytes; anything else (arrays by their items) as the serial hash
// tables hash it (hash_value_canon). Values that the consumers take as equal
// thus go to one consumer.
int32_t route_value_hash(int32_t h, ZPVar *v, TypeID type) {
  if (var_is_null(v)) return tag_hash(h, nullptr, 0);
  const int32_t t = type & 0x7FFF;
  if (!tid_is_array(t) && t != TID_ARRAY &&
      ((v->flags & VAR_OBJECT) != 0 || t == TID_JSON || t == TID_CLOB || t == TID_BLOB)) {
    if (const Blob *b = var_blob(v); b != nullptr && blob_kind_known(b)) {
      if (const char *p = blob_bytes(b)) return tag_hash(h, p, static_cast<int>(b->len));
      ZPVar tmp{};
      const int64_t n = load_lob_data(b, &tmp);
      h = tag_hash(h, var_data(&tmp), static_cast<int>(n));
      var_free(&tmp);
      return h;
    }
    if ((v->flags & VAR_OBJECT) != 0) hash_pack_composite(v);
  }
  // An empty value goes where NULL goes when the grouping workers take the
  // two as one key (def_empty_str_as_null).
  return hash_value_canon(h, v, type, def_empty_str_as_null);
}

// An integer type of one to eight bytes, whose routing hash is its
// sign-extended value.
bool int_key_type(TypeID type) {
  const int32_t t = type & 0x7FFF;
  return t == TID_I1 || t == TID_I2 || t == TID_I4 || t == TID_I8;
}

// The sign-extended value of an integer column of len bytes; false for a
// length no integer type has (hashed by its bytes then).
bool int_key_value(const char *d, int len, int64_t *x) {
  switch (len) {
    case 1:
      *x = static_cast<int8_t>(d[0]);
      return true;
    case 2: {
      int16_t t;
      std::memcpy(&t, d, 2);
      *x = t;
      return true;
    }
    case 4: {
      int32_t t;
      std::memcpy(&t, d, 4);
      *x = t;
      return true;
    }
    case 8:
      std::memcpy(x, d, 8);
      return true;
    default:
      return false;
  }
}
// An integer key's cell hashed into h as hash_value_canon hashes its value
// (NULL as no bytes); false, with h unchanged, when the cell's length is no
// integer width. Inlined: the scan workers route every row by it.
[[gnu::always_inline]] inline bool int_cell_hash(const ZPVar *v, int32_t *h) {
  int64_t x = 0;
  if (var_is_null(v)) {
    *h = tag_hash(*h, nullptr, 0);
    return true;
  }
  if (!int_key_value(var_data(v), static_cast<int>(v->len), &x)) return false;
  *h = tag_hash8(*h, x);
  return true;
}
}  // namespace

uint32_t DataEj::route_hash(char *ws, const SRow *row, int len) {
  int32_t h = 0;
  switch (eje_mode) {
    case 1:
    case 7:
    case 8: {
      if (keys_direct && ws != nullptr) {
        // The values the key columns would decode into, read in place; an
        // integer column is hashed from its bytes as hash_value_canon
        // hashes its value (sign-extended to 8 bytes): from the value the
        // row's column was built from when the row has them, else from the
        // row.
        for (int i = 0; i < key_num; i++) {
          const int col = key_cols[i].col;
          if (key_cols[i].int_type != 0 && col < row_val_num) {
            if (int_cell_hash(&row_vals[col], &h)) continue;
          } else if (key_cols[i].int_type != 0 && col < srow_col_num(row)) {
            int len = 0;
            const char *d = srow_col_if_set(row, col, &len);
            int64_t x = 0;
            if (d == nullptr) {
              h = tag_hash(h, nullptr, 0);
              continue;
            }
            if (int_key_value(d, len, &x)) {
              h = tag_hash8(h, x);
              continue;
            }
          }
          ZPVar v{};
          ej_col_view(row, col, &v);
          h = route_value_hash(h, &v, keys[i]->type);
        }
        break;
      }
      key_bind.bind_from(ws, row, row_vals, row_val_num);
      for (int i = 0; i < key_num; i++) {
        // An integer column among the keys, from the value its row column
        // is built from, hashed as the direct keys above.
        const int col = key_cols[i].col;
        if (key_cols[i].int_type != 0 && col >= 0 && col < row_val_num && int_cell_hash(&row_vals[col], &h)) continue;
        // The NUMERIC MOD of an integer column (GROUP BY MOD(a, 10)) from
        // the column's bytes, hashed as its cell would be.
        if (key_mods != nullptr && key_mods[i].col != nullptr) {
          int64_t x = 0;
          const int k = exec_num_mod_value(key_mods[i], ws, &x);
          if (k >= 0) {
            h = k == 0 ? tag_hash(h, nullptr, 0) : num_hash_exact(h, x, 0);
            continue;
          }
        }
        // A NUMERIC key of casts and MOD over columns computed in machine
        // integers, hashed as its cell would be.
        if (keys[i] != nullptr && (keys[i]->type & 0x7FFF) == TID_NUM) {
          int64_t x = 0;
          int scale = 0;
          const int k = exec_num_exact(keys[i], ws, &x, &scale);
          if (k >= 0) {
            h = k == 0 ? tag_hash(h, nullptr, 0) : num_hash_exact(h, x, scale);
            continue;
          }
        }
        ZPVar v{};
        compute_expr(keys[i], &v, ws);
        h = route_value_hash(h, &v, keys[i] != nullptr ? keys[i]->type : 0);
        var_free(&v);
      }
      break;
    }
    case 2:
    case 9: {
      const int n = srow_col_num(row);
      for (int i = 0; i < key_num && i < n; i++) {
        int l = 0;
        const char *d = srow_col_if_set(row, i, &l);
        if (d != nullptr) h = tag_hash(h, d, l);
      }
      break;
    }
    case 3:
      // A set operation's input names the operation's column types as its
      // keys: each column is hashed by its canonical bytes, so rows the
      // operation holds equal (a FLOAT -0 and 0, two NaNs) reach one worker.
      h = key_num > 0 ? ej_row_key_hash(0, row, key_num, keys) : tag_hash(0, row, len);
      break;
    default:
      break;
  }
  return static_cast<uint32_t>(h);
}

// Contract: mode 0 and modes above 9 drop the row; 1 to 3 one pipe by the
// hash; 4 and 7 every pipe; 5 and 8 the next pipe in turn; 6 pipe 0; 9 one
// pipe by the hash of the first key columns, every pipe when they are all
// NULL (or there are none).
void DataEj::eject_srow(char *ws, const SRow *row, int len) {
  rows_out++;
  if (chain_next != nullptr) {
    chain_next->chain_proc(ws, row, len);
    return;
  }
  if (out_num == 0) return;
  switch (eje_mode) {
    case 1:
    case 2:
    case 3: {
      const uint32_t h = route_hash(ws, row, len);
      eject_data(pipe_of(h), h, row, len);
      return;
    }
    case 4:
      for (int i = 0; i < out_num; i++) eject_data(i, row, len);
      return;
    case 5:
      eject_data(pipe_of(rr_next++), row, len);
      return;
    case 6:
      eject_data(0, row, len);
      return;
    case 7: {
      const uint32_t h = route_hash(ws, row, len);
      for (int i = 0; i < out_num; i++) eject_data(i, h, row, len);
      return;
    }
    case 8: {
      const uint32_t h = route_hash(ws, row, len);
      eject_data(pipe_of(rr_next++), h, row, len);
      return;
    }
    case 9: {
      bool any = false;
      const int n = srow_col_num(row);
      for (int i = 0; i < key_num && i < n; i++)
        if (!srow_is_null(row, i)) any = true;
      const uint32_t h = route_hash(ws, row, len);
      if (any) {
        eject_data(static_cast<int>(h % out_num), h, row, len);
      } else {
        for (int i = 0; i < out_num; i++) eject_data(i, h, row, len);
      }
      return;
    }
    default:
      return;
  }
}

namespace {
void fill_data_header(DataEj *e, MsgBuff *b, int pipe, int used) {
  auto *d = reinterpret_cast<MsgEjeData *>(b->msg());
  d->h.type = MSG_EJE_DATA;
  d->h.frag_num = 1;
  d->h.frag_idx = 0;
  d->h.length = static_cast<uint32_t>(used + EJ_DATA_HDR);
  d->h.target = e->out_pipes[pipe].node;
  d->qid = e->qid;
  d->step = e->step;
  d->aim_step = e->aim_step;
  d->pipe = static_cast<uint16_t>(pipe);
  d->lpu = e->lpu;
  d->cons_lpu = e->out_pipes[pipe].lpu;
  d->input_no = e->input_no;
}
}  // namespace

void DataEj::check_flow_wind(EjOutPipe *p) {
  bool wait = false;
  EjWaiter *self = ej_self_waiter();
  {
    std::lock_guard<std::mutex> g(ej_stripe(stripe));
    if (!p->closed) {
      if (p->credits != 0) {
        p->credits--;
      } else if (err_no == 0) {
        p->waiter = self;
        wait = true;
      }
    }
  }
  if (wait) ej_wait(self, EJ_WAIT_CREDIT, stripe, &told_pool);
  raise_recorded();
}

void DataEj::send_pending(int pi) {
  EjOutPipe *p = &out_pipes[pi];
  MsgBuff *b = p->pending;
  p->pending = nullptr;
  p->used = 0;
  udp_post_msg(p->node, b);
}

// Contract: a row that does not fit an empty buffer travels alone as a
// chain: the head carries the total length (and the hash) before the first
// bytes, every continuation repeats the 42-byte header.
void DataEj::post_large_row(int pi, bool hashed, uint32_t hash, const void *data, int len) {
  EjOutPipe *p = &out_pipes[pi];
  check_flow_wind(p);
  if (p->closed) return;
  const int cap = msg_data_size();
  const int gate = pi % gate_num();
  const auto *src = static_cast<const char *>(data);
  MsgBuff *head = alloc_udp_lbuff(gate);
  MsgBuff *last = head;
  int lead = hashed ? 6 : 2;
  char *pay = head->data() + EJ_DATA_HDR;
  if (hashed) {
    std::memcpy(pay, &hash, 4);
    const auto l16 = static_cast<uint16_t>(len);
    std::memcpy(pay + 4, &l16, 2);
  } else {
    const auto l16 = static_cast<uint16_t>(len);
    std::memcpy(pay, &l16, 2);
  }
  int first = cap - lead;
  if (first > len) first = len;
  std::memcpy(pay + lead, src, static_cast<size_t>(first));
  fill_data_header(this, head, pi, lead + first);
  int done = first;
  int frags = 1;
  while (done < len) {
    MsgBuff *b = alloc_udp_lbuff(gate);
    int n = len - done < cap ? len - done : cap;
    std::memcpy(b->data(), head->data(), EJ_DATA_HDR);
    std::memcpy(b->data() + EJ_DATA_HDR, src + done, static_cast<size_t>(n));
    b->msg()->length = static_cast<uint32_t>(EJ_DATA_HDR + n);
    b->msg()->frag_idx = static_cast<uint16_t>(frags);
    b->msg()->frag_num = 0;
    last->next_frag = b;
    last = b;
    done += n;
    frags++;
  }
  head->msg()->frag_num = static_cast<uint16_t>(frags);
  udp_post_msg(p->node, head);
}

namespace {
// The usual cases of append_item, as its steps decide them: an open pipe
// whose pending buffer has room for an item of len bytes (plain or
// hashed), and no stop recorded. Writes the item's lead (hash and length,
// or length) and returns where its len bytes go, the bytes that may be
// written there in *room; null when append_item must take the item. The
// caller writes the bytes, then adds item_lead(hashed) + len to used.
[[gnu::always_inline]] inline char *item_room(DataEj *e, int pi, bool hashed, uint32_t hash, int len, int *room) {
  EjOutPipe *p = &e->out_pipes[pi];
  if (p->pending == nullptr || p->closed || e->stop_seen.load(std::memory_order_acquire) != 0) return nullptr;
  const int cap = msg_data_size();
  char *at = p->pending->data() + EJ_DATA_HDR + p->used;
  const auto l16 = static_cast<uint16_t>(len);
  if (!hashed && (p->used == 0 || p->used + len <= cap) && len + 1 < cap) {
    std::memcpy(at, &l16, 2);
    *room = cap - p->used - 2;
    return at + 2;
  }
  if (hashed && (p->used == 0 || p->used + len + 5 < cap) && len + 5 < cap) {
    std::memcpy(at, &hash, 4);
    std::memcpy(at + 4, &l16, 2);
    *room = cap - p->used - 6;
    return at + 6;
  }
  return nullptr;
}

inline int item_lead(bool hashed) { return hashed ? 6 : 2; }

// How far ahead of a row built in place the pending buffer's next bytes are
// asked for. A buffer comes back from its consumer's core, so its lines are
// not writable here: without the request each new line's first store waits
// for the line, and the stores queued behind it stall the scan.
constexpr int kWriteAhead = 256;

// Asks for the cache line at p in a writable state (the plain prefetch
// builtin only reads it in where the compiler's target lacks the write form).
[[gnu::always_inline]] inline void prefetch_to_write(const char *p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  __builtin_prefetch(p, 1);
#endif
}

[[gnu::always_inline]] inline bool append_in_place(DataEj *e, int pi, bool hashed, uint32_t hash, const void *data,
                                                   int len) {
  int room = 0;
  char *to = item_room(e, pi, hashed, hash, len, &room);
  if (to == nullptr) return false;
  std::memcpy(to, data, static_cast<size_t>(len));
  EjOutPipe *p = &e->out_pipes[pi];
  p->used = static_cast<uint16_t>(p->used + len + item_lead(hashed));
  return true;
}

void append_item(DataEj *e, int pi, bool hashed, uint32_t hash, const void *data, int len) {
  EjOutPipe *p = &e->out_pipes[pi];
  const int cap = msg_data_size();
  for (;;) {
    if (p->closed) {
      if (p->pending != nullptr) free_udp_buff(p->pending);
      p->pending = nullptr;
      e->raise_recorded();
      return;
    }
    if (p->pending == nullptr) {
      p->pending = alloc_udp_lbuff(pi % gate_num());
      p->used = 0;
    }
    const bool full = p->used != 0 && (hashed ? p->used + len + 5 >= cap : p->used + len > cap);
    if (!full) break;
    fill_data_header(e, p->pending, pi, p->used);
    e->raise_recorded();
    if (!p->closed) e->check_flow_wind(p);
    if (!hashed && p->closed) continue;
    MsgBuff *b = p->pending;
    p->pending = alloc_udp_lbuff(pi % gate_num());
    p->used = 0;
    udp_post_msg(p->node, b);
  }
  e->raise_recorded();
  if (hashed ? len + 5 >= cap : len + 1 >= cap) {
    e->eject_large(pi, hashed, hash, data, len);
    return;
  }
  char *at = p->pending->data() + EJ_DATA_HDR + p->used;
  const auto l16 = static_cast<uint16_t>(len);
  if (hashed) {
    std::memcpy(at, &hash, 4);
    std::memcpy(at + 4, &l16, 2);
    std::memcpy(at + 6, data, static_cast<size_t>(len));
    p->used = static_cast<uint16_t>(p->used + len + 6);
  } else {
    std::memcpy(at, &l16, 2);
    std::memcpy(at + 2, data, static_cast<size_t>(len));
    p->used = static_cast<uint16_t>(p->used + len + 2);
  }
}
}  // namespace

void DataEj::eject_large(int pipe, bool hashed, uint32_t hash, const void *data, int len) {
  post_large_row(pipe, hashed, hash, data, len);
}

namespace {
// The routing hash of modes 1 and 8 from the values the row is built from,
// as route_hash computes it from the row: only when every key is an integer
// column of those values whose value has an integer width, or the NUMERIC
// MOD of an integer column (key_mods) read over those values; false
// otherwise (route_hash reads the row then).
bool vals_route_hash_mixed(DataEj *e, char *ws, uint32_t *out);

bool vals_route_hash(DataEj *e, char *ws, uint32_t *out) {
  if (!e->keys_direct) return vals_route_hash_mixed(e, ws, out);
  int32_t h = 0;
  for (int i = 0; i < e->key_num; i++) {
    const int col = e->key_cols[i].col;
    if (e->key_cols[i].int_type == 0 || col >= e->row_val_num) return false;
    if (!int_cell_hash(&e->row_vals[col], &h)) return false;
  }
  *out = static_cast<uint32_t>(h);
  return true;
}

// The same when not every key is a column: each key an integer column of
// the values or the NUMERIC MOD of an integer column (key_mods), read over
// the values lent to the keys' operator.
bool vals_route_hash_mixed(DataEj *e, char *ws, uint32_t *out) {
  if (e->key_mods == nullptr) return false;
  for (int i = 0; i < e->key_num; i++)
    if (e->key_mods[i].col == nullptr && (e->key_cols[i].int_type == 0 || e->key_cols[i].col < 0)) return false;
  if (!e->key_bind.lend(ws, e->row_vals, e->row_val_num)) return false;
  int32_t h = 0;
  for (int i = 0; i < e->key_num; i++) {
    int64_t x = 0;
    if (e->key_mods[i].col != nullptr) {
      const int k = exec_num_mod_value(e->key_mods[i], ws, &x);
      if (k < 0) return false;
      h = k == 0 ? tag_hash(h, nullptr, 0) : num_hash_exact(h, x, 0);
      continue;
    }
    const int col = e->key_cols[i].col;
    if (col >= e->row_val_num) return false;
    if (!int_cell_hash(&e->row_vals[col], &h)) return false;
  }
  *out = static_cast<uint32_t>(h);
  return true;
}
}  // namespace

// Contract: the bytes, messages and routing of make_srow(vals, n, &row_cell)
// then eject_srow. The row is built in place when its pipe is known without
// it: modes 5 and 6, and modes 1 and 8 when vals_route_hash gives the hash;
// and when that pipe's pending buffer takes the item as append_in_place
// would (a row of a few plain cells by srow_fill_plain_cell). Otherwise (no room, a chained ejector, another mode) it is built in
// row_cell and sent as before; a row that raises (1300, 230) raises before
// anything is sent.
void DataEj::eject_vals(char *ws, ZPVar *vals, int n) {
  int pi = -1;
  bool hashed = false;
  uint32_t h = 0;
  if (chain_next == nullptr && out_num != 0 && (row_vals == nullptr || row_vals == vals)) {
    switch (eje_mode) {
      case 1:
      case 8:
        // route_hash reads the key columns in place only with a workspace.
        if (ws != nullptr && row_vals != nullptr && vals_route_hash(this, ws, &h)) {
          pi = eje_mode == 1 ? pipe_of(h) : pipe_of(rr_next++);
          hashed = true;
        }
        break;
      case 5:
        pi = pipe_of(rr_next++);
        break;
      case 6:
        pi = 0;
        break;
      default:
        break;
    }
  }
  if (pi < 0) {
    const SRow *row = make_srow(vals, n, &row_cell);
    eject_srow(ws, row, static_cast<int>(row_cell.len));
    return;
  }
  int data_len = 0;
  int len = srow_plain_cell_size(vals, n, &data_len);
  const bool plain = len >= 0;
  if (!plain) len = srow_cell_size_of(vals, n, &data_len);
  rows_out++;
  int room = 0;
  char *to = item_room(this, pi, hashed, h, len, &room);
  if (to != nullptr) {
    if (room > kWriteAhead) prefetch_to_write(to + kWriteAhead);
    if (plain)
      srow_fill_plain_cell(vals, n, to, data_len);
    else
      srow_fill_cell(vals, n, to, len, data_len, room);
    EjOutPipe *p = &out_pipes[pi];
    p->used = static_cast<uint16_t>(p->used + len + item_lead(hashed));
    return;
  }
  const SRow *row = make_srow(vals, n, &row_cell);
  if (hashed)
    eject_data(pi, h, row, static_cast<int>(row_cell.len));
  else
    eject_data(pi, row, static_cast<int>(row_cell.len));
}

void DataEj::eject_data(int pipe, const void *data, int len) {
  if (!append_in_place(this, pipe, false, 0, data, len)) append_item(this, pipe, false, 0, data, len);
}

void DataEj::eject_data(int pipe, uint32_t hash, const void *data, int len) {
  if (!append_in_place(this, pipe, true, hash, data, len)) append_item(this, pipe, true, hash, data, len);
}

// Contract: the items, in order, exactly as eject_data would put them: the
// pending buffer of an open pipe takes as many as have room under
// append_item's rule (an item goes in while used + 8 <= cap, or into an
// empty buffer); an item that does not fit, a closed pipe, a missing
// buffer or a recorded stop goes through append_item, which rotates the
// buffer, takes the credit or raises.
void DataEj::eject_data8(int pipe, const long long *vals, int n) {
  EjOutPipe *p = &out_pipes[pipe];
  const int cap = msg_data_size();
  constexpr int kItem = 2 + static_cast<int>(sizeof(long long));
  constexpr uint16_t kLen = sizeof(long long);
  int i = 0;
  while (i < n) {
    int fit = 0;
    if (p->pending != nullptr && !p->closed && stop_seen.load(std::memory_order_acquire) == 0 &&
        p->used + kLen <= cap)
      fit = (cap - kLen - p->used) / kItem + 1;
    if (fit == 0) {
      append_item(this, pipe, false, 0, &vals[i], kLen);
      i++;
      continue;
    }
    if (fit > n - i) fit = n - i;
    char *at = p->pending->data() + EJ_DATA_HDR + p->used;
    for (int k = 0; k < fit; k++, at += kItem) {
      std::memcpy(at, &kLen, 2);
      std::memcpy(at + 2, &vals[i + k], sizeof(long long));
    }
    p->used = static_cast<uint16_t>(p->used + fit * kItem);
    i += fit;
  }
}

uint16_t DataEj::take_in_notice() {
  std::lock_guard<std::mutex> g(ej_stripe(stripe));
  return in_notice;
}

uint16_t DataEj::notice_out() {
  const Thd *t = curr_thd();
  if (t->err_level == 1 && t->err_no > 0 && t->err_no <= 0xFFFF) return static_cast<uint16_t>(t->err_no);
  return take_in_notice();
}

// Contract: binds the thread back to its own transaction, then per pipe
// posts the pending buffer (no credit taken) and an end message carrying
// stop_early and the notice to pass on (notice_out), closed pipes included.
int DataEj::end_eject() {
  Thd *t = curr_thd();
  if (t->own_trans != nullptr && t->curr_trans != t->own_trans) bind_trans(t->own_trans);
  const uint16_t notice = notice_out();
  if (chain_next != nullptr) {
    if (stop_early) chain_next->stop_early = 1;
    if (notice != 0) {
      std::lock_guard<std::mutex> g(ej_stripe(chain_next->stripe));
      chain_next->in_notice = notice;
    }
    return chain_next->chain_over();
  }
  for (int i = 0; i < out_num; i++) {
    EjOutPipe *p = &out_pipes[i];
    if (p->pending != nullptr) {
      if (p->used != 0 && !p->closed) {
        fill_data_header(this, p->pending, i, p->used);
        send_pending(i);
      } else {
        free_udp_buff(p->pending);
        p->pending = nullptr;
        p->used = 0;
      }
    }
    MsgEjeEnd m{};
    m.qid = qid;
    m.step = step;
    m.aim_step = aim_step;
    m.lpu = lpu;
    m.cons_lpu = p->lpu;
    m.input_no = input_no;
    m.stop_early = stop_early;
    m.notice[0] = static_cast<uint8_t>(notice & 0xFF);
    m.notice[1] = static_cast<uint8_t>(notice >> 8);
    post_small(p->node, &m, sizeof m, MSG_EJE_END);
  }
  return out_num;
}

const SRow *DataEj::get_srow(int input) { return read_item(input, false, nullptr); }
const SRow *DataEj::get_srow(int input, uint32_t &hash) { return read_item(input, true, &hash); }

// Contract: waits until input has a buffer, its producers have all ended,
// or an error is recorded (raised); merges a multi-buffer message in place
// in the queue; returns the row in place, valid until the next call; a
// used-up buffer is answered with a flow receipt and kept as prev.
const SRow *DataEj::read_item(int input, bool hashed, uint32_t *hash) {
  EjInPipe *p = &in_pipes[input - 1];
  if (p->cur == nullptr) {
    EjWaiter *self = ej_self_waiter();
    // A producer usually has the next buffer on its way: a few yields
    // before sleeping spare a wake-up per buffer.
    for (int spin = 0; spin < 32; spin++) {
      {
        std::lock_guard<std::mutex> g(ej_stripe(stripe));
        if (p->head != nullptr || p->producers_left <= 0 || err_no != 0) break;
      }
      std::this_thread::yield();
    }
    for (;;) {
      bool wait = false;
      {
        std::lock_guard<std::mutex> g(ej_stripe(stripe));
        if (p->head == nullptr && p->producers_left > 0 && err_no == 0) {
          p->waiter = self;
          wait = true;
        } else {
          p->cur = p->head;
        }
      }
      if (!wait) break;
      ej_wait(self, EJ_WAIT_INPUT, stripe, &told_pool);
    }
    raise_recorded();
    if (p->cur == nullptr) return nullptr;
    p->read_pos = 0;
  }
  if (p->cur->next_frag != nullptr) {
    MsgBuff *whole = merge_udp_buffs(p->cur);
    MsgBuff *old = p->cur;
    {
      std::lock_guard<std::mutex> g(ej_stripe(stripe));
      whole->queue_next = old->queue_next;
      if (p->head == old) p->head = whole;
      if (p->tail == old) p->tail = whole;
      p->cur = whole;
    }
    free_udp_buff(old);
  }
  MsgBuff *b = p->cur;
  char *pay = b->data() + EJ_DATA_HDR;
  const int pay_len = static_cast<int>(b->msg()->length) - EJ_DATA_HDR;
  char *item = pay + p->read_pos;
  const SRow *row;
  uint16_t l16;
  if (hashed) {
    std::memcpy(hash, item, 4);
    std::memcpy(&l16, item + 4, 2);
    row = reinterpret_cast<const SRow *>(item + 6);
    p->read_pos = static_cast<uint16_t>(p->read_pos + l16 + 6);
  } else {
    std::memcpy(&l16, item, 2);
    row = reinterpret_cast<const SRow *>(item + 2);
    p->read_pos = static_cast<uint16_t>(p->read_pos + l16 + 2);
  }
  if (p->read_pos >= pay_len) {
    auto *d = reinterpret_cast<MsgEjeData *>(b->msg());
    const uint16_t src = d->h.source;
    const uint64_t q = d->qid;
    const uint16_t st = d->step, pi = d->pipe;
    const uint8_t pl = d->lpu;
    if (p->prev != nullptr) free_udp_buff(p->prev);
    p->prev = b;
    {
      std::lock_guard<std::mutex> g(ej_stripe(stripe));
      p->head = b->queue_next;
      if (p->head == nullptr) p->tail = nullptr;
      b->queue_next = nullptr;
      p->cur = nullptr;
    }
    p->read_pos = 0;
    send_receipt(src, q, st, pi, pl, 0);
  }
  return row;
}

// Contract: per output pipe an error message (qid, step, the consumer's
// step and slot, level, number) to the pipe's node.
void DataEj::eject_error(int level, int number) {
  if (chain_next != nullptr) {
    chain_next->eject_error(level, number);
    return;
  }
  for (int i = 0; i < out_num; i++) {
    MsgEjeErr m{};
    m.qid = qid;
    m.step = step;
    m.rstep = aim_step;
    m.lpu = out_pipes[i].lpu;
    m.level = static_cast<uint8_t>(level);
    m.number = static_cast<uint16_t>(number);
    try {
      post_small(out_pipes[i].node, &m, sizeof m, MSG_EJE_ERR);
    } catch (ZPEx &) {
    }
  }
}

void DataEj::abort(int number) {
  if (err_no == ERR_CMD_ENDED) return;
  err_class = 3;
  err_no = static_cast<int16_t>(number);
  stop_seen.store(1, std::memory_order_release);
  for (int i = 0; i < in_num; i++)
    if (in_pipes[i].waiter != nullptr) {
      EjWaiter *w = in_pipes[i].waiter;
      in_pipes[i].waiter = nullptr;
      ej_wake(w);
      break;
    }
  for (int i = 0; i < out_num; i++)
    if (out_pipes[i].waiter != nullptr) {
      EjWaiter *w = out_pipes[i].waiter;
      out_pipes[i].waiter = nullptr;
      ej_wake(w);
      break;
    }
}

void DataEj::emit_values(char *ws) {
  Thd *t = curr_thd();
  const SRow *row = make_srow(out_vals, out_expr_num, &row_cell);
  CurRow saved = cur_row();
  const SRow *s1 = t->input_row1, *s2 = t->input_row2;
  t->input_row1 = t->input_row2 = row;
  bool pass = true;
  if (filter != nullptr) {
    // The filter reads the operator's own output values (a HAVING over the
    // aggregates): the built row is bound to them.
    filter_bind.bind(ws, row);
    ZPVar v{};
    compute_expr(filter, &v, ws);
    pass = (v.flags & VAR_NOTNULL) != 0 && v.val.bytes[0] > 0;
    var_free(&v);
  }
  if (pass) eject_srow(ws, row, static_cast<int>(row_cell.len));
  t->input_row1 = s1;
  t->input_row2 = s2;
  cur_row() = saved;
}

EjResult::EjResult(uint64_t q, uint16_t st) : DataEj(EjCommon{q, st, 0, 0, 1, 0, 0, 0, nullptr, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr}) {
  tag = TAG_EJ_RESULT;
  make_inputs(1, 0);
}

// ---- start ----------------------------------------------------------------------

void ej_start_locked(DataEj *ej) {
  if (ej->started) return;
  ej->started = 1;
  add_task(TASK_EJECTOR, ej, 2, ej->stripe);
}

void send_eje_signal(uint16_t node, uint64_t qid, uint16_t step, uint8_t lpu, int sig) {
  MsgEjeSig m{};
  m.qid = qid;
  m.step = step;
  m.lpu = lpu;
  m.sig = sig;
  post_small(node, &m, sizeof m, MSG_EJE_SIG);
}

void fire_ejector_list(XVector<EjeNode> &list, uint64_t qid) {
  for (int i = 0; i < list.count; i++) {
    const EjeNode &e = list[i];
    send_eje_signal(e.node, qid, e.step, e.slot, 11);
  }
}

void on_fire_ejector(uint64_t qid, uint16_t step, uint8_t lpu) {
  std::lock_guard<std::mutex> g(stripe_of(qid, step, lpu));
  DataEj *e = find_locked(qid, step, lpu);
  if (e != nullptr) ej_start_locked(e);
}

// ---- message handlers -------------------------------------------------------------
namespace {

void on_data(MsgBuff *buff) {
  auto *d = reinterpret_cast<MsgEjeData *>(buff->msg());
  EjWaiter *wake = nullptr;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(stripe_of(d->qid, d->aim_step, d->cons_lpu));
    DataEj *e = find_locked(d->qid, d->aim_step, d->cons_lpu);
    if (e != nullptr && d->input_no >= 1 && d->input_no <= e->in_num) {
      found = true;
      ej_start_locked(e);
      EjInPipe *p = &e->in_pipes[d->input_no - 1];
      buff->queue_next = nullptr;
      if (p->tail != nullptr)
        p->tail->queue_next = buff;
      else
        p->head = buff;
      p->tail = buff;
      wake = p->waiter;
      p->waiter = nullptr;
    }
  }
  if (found) {
    if (wake != nullptr) ej_wake(wake);
    return;
  }
  const uint16_t src = d->h.source;
  const uint64_t q = d->qid;
  const uint16_t st = d->step, pi = d->pipe;
  const uint8_t pl = d->lpu;
  free_udp_buff(buff);
  if (src == static_cast<uint16_t>(my_node_id)) {
    send_receipt(src, q, st, pi, pl, 1);
  } else {
    MsgEjeRpt r{};
    r.qid = q;
    r.step = st;
    r.pipe = pi;
    r.lpu = pl;
    r.stop = 1;
    MsgBuff *b = alloc_udp_sbuff(-1);
    std::memcpy(b->data(), &r, sizeof r);
    b->msg()->type = MSG_EJE_RPT;
    b->msg()->length = sizeof r;
    b->msg()->frag_num = 1;
    b->msg()->target = src;
    add_task(TASK_POST_MSG, b, 1, 0);
  }
}

void on_end(Msg *m) {
  auto *e_msg = reinterpret_cast<MsgEjeEnd *>(m);
  EjWaiter *wake = nullptr;
  {
    std::lock_guard<std::mutex> g(stripe_of(e_msg->qid, e_msg->aim_step, e_msg->cons_lpu));
    DataEj *e = find_locked(e_msg->qid, e_msg->aim_step, e_msg->cons_lpu);
    if (e == nullptr || e_msg->input_no < 1 || e_msg->input_no > e->in_num) return;
    ej_start_locked(e);
    if (e_msg->stop_early) e->stop_early = 1;
    const uint16_t notice = static_cast<uint16_t>(e_msg->notice[0] | (e_msg->notice[1] << 8));
    if (notice != 0) e->in_notice = notice;
    EjInPipe *p = &e->in_pipes[e_msg->input_no - 1];
    if (p->producers_left > 0) p->producers_left--;
    if (p->producers_left == 0 && p->waiter != nullptr) {
      wake = p->waiter;
      p->waiter = nullptr;
    }
  }
  if (wake != nullptr) ej_wake(wake);
}

void on_receipt(Msg *m) {
  auto *r = reinterpret_cast<MsgEjeRpt *>(m);
  EjWaiter *wake = nullptr;
  {
    std::lock_guard<std::mutex> g(stripe_of(r->qid, r->step, r->lpu));
    DataEj *e = find_locked(r->qid, r->step, r->lpu);
    if (e == nullptr || r->pipe >= e->out_num) return;
    EjOutPipe *p = &e->out_pipes[r->pipe];
    if (r->stop != 0) p->closed = r->stop;
    if (p->waiter != nullptr) {
      wake = p->waiter;
      p->waiter = nullptr;
    } else if (p->credits < 255) {
      p->credits++;
    }
  }
  if (wake != nullptr) ej_wake(wake);
}

void on_signal(Msg *m) {
  auto *s = reinterpret_cast<MsgEjeSig *>(m);
  std::lock_guard<std::mutex> g(stripe_of(s->qid, s->step, s->lpu));
  DataEj *e = find_locked(s->qid, s->step, s->lpu);
  if (e == nullptr) return;
  if (s->sig == 11)
    ej_start_locked(e);
  else if (s->sig != 12)
    e->on_signal(s->sig);
}

void on_error(Msg *m) {
  auto *x = reinterpret_cast<MsgEjeErr *>(m);
  EjWaiter *wake = nullptr;
  {
    std::lock_guard<std::mutex> g(stripe_of(x->qid, x->rstep, x->lpu));
    DataEj *e = find_locked(x->qid, x->rstep, x->lpu);
    if (e == nullptr) return;
    ej_start_locked(e);
    if (e->err_no != ERR_CMD_ENDED) {
      e->err_class = static_cast<int8_t>(x->level);
      e->err_no = static_cast<int16_t>(x->number);
      e->stop_seen.store(1, std::memory_order_release);
    }
    for (int i = 0; i < e->in_num && wake == nullptr; i++)
      if (e->in_pipes[i].waiter != nullptr) {
        wake = e->in_pipes[i].waiter;
        e->in_pipes[i].waiter = nullptr;
      }
    for (int i = 0; i < e->out_num && wake == nullptr; i++)
      if (e->out_pipes[i].waiter != nullptr) {
        wake = e->out_pipes[i].waiter;
        e->out_pipes[i].waiter = nullptr;
      }
  }
  if (wake != nullptr) ej_wake(wake);
}

void on_cancel_resp(Msg *m) {
  auto *c = reinterpret_cast<MsgEjeCancelResp *>(m);
  EjWaiter *wake = nullptr;
  {
    std::lock_guard<std::mutex> g(cancel_recpt_spin);
    for (Receipt *r = cancel_recpt_head.next; r != &cancel_recpt_head; r = r->next) {
      if (reinterpret_cast<uint64_t>(r) != c->token || r->qid != c->qid) continue;
      r->received++;
      if (r->ready && r->received >= r->expected && r->waiter != nullptr) {
        wake = r->waiter;
        r->waiter = nullptr;
      }
      break;
    }
  }
  if (wake != nullptr) ej_wake(wake);
}

// ---- the task of an ejector (kind 8) ----
void ejector_task(void *data) {
  auto *ej = static_cast<DataEj *>(data);
  Thd *t = curr_thd();
  char *ws = ej->ws_size != 0 ? static_cast<char *>(mc_alloc0(t->curr_mem, ej->ws_size + 8)) : nullptr;
  const CharSet *sc = t->sess_cset, *wc = t->work_cset;
  const int saved_latest = trans_read_latest;
  // A stop meant for an earlier task of this worker is not this ejector's:
  // one of its own statement reaches it through the cancel.
  __atomic_store_n(&t->abort_code, 0, __ATOMIC_RELEASE);
  // A notice the thread holds is not this ejector's (its end passes on the
  // notices recorded while it runs); the thread gets it back afterwards.
  const ThdErrSave held(t);
  if (t->err_level == 1) {
    t->err_level = 0;
    t->err_no = 0;
    t->err_code = 0;
    t->err_msg[0] = 0;
  }
  if (ej->trans.trans != nullptr) bind_trans(ej->trans.trans);
  trans_read_latest = ej->trans.read_latest;
  if (ej->trans.sess_cset != nullptr) t->sess_cset = ej->trans.sess_cset;
  if (ej->trans.work_cset != nullptr) t->work_cset = ej->trans.work_cset;
  try {
    ej->execute(ws);
  } catch (ZPEx &e) {
    FreeAllRs(t);
    if (t->own_trans != nullptr && t->curr_trans != t->own_trans) bind_trans(t->own_trans);
    unreg_ejector(ej);
    if (e.number != ERR_CMD_ENDED) ej->eject_error(e.level, e.number);
    goto done;
  }
  unreg_ejector(ej);
done:
  if (t->own_trans != nullptr && t->curr_trans != t->own_trans) bind_trans(t->own_trans);
  trans_read_latest = saved_latest;
  t->sess_cset = sc;
  t->work_cset = wc;
  if (held.level == 1 && t->err_level <= 1) held.restore(t);
  // The receipt goes after the clear: a cancel that returns finds every
  // worker's memory (shared hash blocks, spill files) given back.
  const bool receipt = ej->err_no == ERR_CMD_ENDED || ej->cancel_wanted;
  const uint16_t to = ej->origin_node;
  const uint64_t qid = ej->qid, token = ej->cancel_receipt;
  try {
    delete_ejector(ej);
  } catch (ZPEx &) {
  }
  if (ws != nullptr) mc_free(ws);
  if (receipt) {
    try {
      send_cancel_receipt(to, qid, token);
    } catch (ZPEx &) {
    }
  }
}

}  // namespace

// ---- cancel ---------------------------------------------------------------------

// Contract: unstarted ejectors of qid (but EjResult and WITH-query ones, and
// those with an error) are unlinked under their stripe and deleted after it
// is released; started ones are aborted with 11 and counted.
int on_cancel_ejector(uint64_t qid, uint16_t node, uint64_t token) {
  int count = 0;
  std::vector<DataEj *> drop;
  for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
    std::lock_guard<std::mutex> g(ej_stripe(b % static_cast<uint32_t>(stripes())));
    for (DataEj **p = &ej_hash_tab[b]; *p != nullptr;) {
      DataEj *e = *p;
      if (e->qid != qid || e->tag == TAG_EJ_RESULT || e->tag == TAG_WITHQRY_EJ) {
        p = &e->hash_next;
        continue;
      }
      if (e->err_no != 0 && e->err_no != ERR_CMD_ENDED && e->started) {
        // It ends by its error; the cancel still waits for its end, so that
        // no worker of the query is left running (bound to the statement's
        // transaction) when the cancel returns.
        if (!e->cancel_wanted) {
          e->origin_node = node;
          e->cancel_receipt = token;
          e->cancel_wanted = 1;
          if (!e->chained) count++;
        }
        p = &e->hash_next;
        continue;
      }
      if (e->err_no == ERR_CMD_ENDED) {
        p = &e->hash_next;
        continue;
      }
      if (!e->started) {
        *p = e->hash_next;
        e->hash_next = nullptr;
        drop.push_back(e);
        continue;
      }
      e->origin_node = node;
      e->cancel_receipt = token;
      e->abort(ERR_CMD_ENDED);
      if (!e->chained) count++;
      p = &e->hash_next;
    }
  }
  for (DataEj *e : drop) delete_ejector(e);
  return count;
}

void send_cancel_receipt(uint16_t node, uint64_t qid, uint64_t token) {
  MsgEjeCancelResp m{};
  m.qid = qid;
  m.token = token;
  post_small(node, &m, sizeof m, MSG_EJE_CANCEL_RESP);
}

// Contract: on one node the cancel call runs on_cancel_ejector directly;
// the thread then waits until every counted ejector has sent its receipt
// (or its transaction's threads are killed).
void cancel_query_ejectors(uint64_t qid) {
  Receipt r{};
  r.qid = qid;
  {
    std::lock_guard<std::mutex> g(cancel_recpt_spin);
    r.prev = cancel_recpt_head.prev;
    r.next = &cancel_recpt_head;
    cancel_recpt_head.prev->next = &r;
    cancel_recpt_head.prev = &r;
  }
  const int n = on_cancel_ejector(qid, static_cast<uint16_t>(my_node_id), reinterpret_cast<uint64_t>(&r));
  EjWaiter *self = ej_self_waiter();
  std::unique_lock<std::mutex> g(cancel_recpt_spin);
  r.expected = static_cast<uint32_t>(n);
  r.ready = 1;
  while (r.received < r.expected && !r.killed) {
    r.waiter = self;
    g.unlock();
    ej_wait(self, EJ_WAIT_CANCEL);
    g.lock();
  }
  r.waiter = nullptr;
  r.prev->next = r.next;
  r.next->prev = r.prev;
}

namespace {
void wake_stopped_thread(int32_t tid) { abort_eje_waiter_tid(tid); }
}  // namespace

void abort_eje_waiter(Thd *thd, uint64_t) { abort_eje_waiter_tid(thd->tid); }

// Contract: at the first pipe of a bucket whose waiter is that thread, the
// ejector records 4/1 (the transaction was stopped) and the thread wakes.
void abort_eje_waiter_tid(int32_t tid) {
  for (uint32_t b = 0; b < EJ_BUCKETS; b++) {
    EjWaiter *wake = nullptr;
    {
      std::lock_guard<std::mutex> g(ej_stripe(b % static_cast<uint32_t>(stripes())));
      for (DataEj *e = ej_hash_tab[b]; e != nullptr && wake == nullptr; e = e->hash_next) {
        auto take = [&](EjWaiter *&w) {
          if (wake == nullptr && w != nullptr && w->thd != nullptr && w->thd->tid == tid) {
            wake = w;
            w = nullptr;
          }
        };
        for (int i = 0; i < e->in_num; i++) take(e->in_pipes[i].waiter);
        for (int i = 0; i < e->out_num; i++) take(e->out_pipes[i].waiter);
        if (wake != nullptr) {
          e->err_class = 4;
          e->err_no = ERR_ABORT;
          e->stop_seen.store(1, std::memory_order_release);
        }
      }
    }
    if (wake != nullptr) ej_wake(wake);
  }
}

void abort_eje_cancel_waiter(Thd *thd, uint64_t) {
  std::vector<EjWaiter *> wake;
  {
    std::lock_guard<std::mutex> g(cancel_recpt_spin);
    for (Receipt *r = cancel_recpt_head.next; r != &cancel_recpt_head; r = r->next)
      if (r->waiter != nullptr && r->waiter->thd == thd) {
        wake.push_back(r->waiter);
        r->waiter = nullptr;
        r->killed = 1;
      }
  }
  for (EjWaiter *w : wake) ej_wake(w);
}

void install_ejector_calls() {
  if (eje_para_num == 0) init_eject_system();
  eje_msg_calls = EjeMsgCalls{on_data, on_end, on_receipt, on_signal, on_cancel_resp, on_error};
  task_handler_tab[TASK_EJECTOR] = ejector_task;
  task_handler_tab[TASK_POST_MSG] = post_msg_task;
  trans_stop_wake = wake_stopped_thread;
  init_msg_dispatch();
}
