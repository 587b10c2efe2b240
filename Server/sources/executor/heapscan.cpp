// The heap-file scan; see heapscan.h.
#include "executor/heapscan.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/table.h"
#include "executor/ejcreate_iface.h"
#include "executor/prun.h"
#include "executor/textscan.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/thd.h"
#include "storage/srow.h"
#include "txn/lock.h"
#include "types/zpvar.h"

namespace {

constexpr uint64_t kFileLockBase = 0x9000000000000000ULL;

// Reads exactly n bytes at off; false on a short read or an error.
bool read_at(int fd, void *p, size_t n, int64_t off) {
  auto *b = static_cast<char *>(p);
  while (n > 0) {
    const ssize_t r = pread(fd, b, n, off);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return true;
}

// Whether len bytes hold one uncompressed row image whose header, offset
// slots and data lie inside them, so that reading any of its values stays
// in the record.
bool image_fits(const char *p, int len) {
  if (len < 2) return false;
  const auto *row = reinterpret_cast<const SRow *>(p);
  if (srow_bytes(row)[0] & SROW_COMPRESSED) return false;
  const int n = srow_col_num(row);
  if (n == 0) return true;
  const int h = srow_hdr_len(row);
  if (h > len) return false;
  const int d = srow_data_len(row);
  if (h + d > len) return false;
  int prev = 0;
  for (int i = 1; i < n; i++) {
    const int at = srow_slot(row, n, i);
    if (at < prev || at > d) return false;
    prev = at;
  }
  return true;
}

}  // namespace

// Contract: h := (h * 37) XOR c' over the path's bytes in 32-bit signed
// arithmetic (wrapping), c' the byte as a signed char, lower-case ASCII
// letters taken as upper case; the C remainder of h by 1048583 (with the
// sign of h) in the low 32 bits under 0x9000000000000000.
uint64_t file_lock_id(const char *path) {
  uint32_t h = 0;
  for (const char *p = path; p != nullptr && *p != 0; p++) {
    int c = *p;
    if (c >= 'a' && c <= 'z') c -= 32;
    h = (h * 37u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  }
  const int32_t r = static_cast<int32_t>(h) % 1048583;
  return kFileLockBase | static_cast<uint32_t>(r);
}

HeapScan::HeapScan(MemCtx *, LogTable *t, Eval **tgts, int n, Eval *filt, uint16_t step, uint8_t step2)
    : Scan(TAG_HEAP_SCAN, sizeof(HeapScanState)), table(t), lock_id(file_lock_id(t->file_path)) {
  targets = tgts;
  target_num = n;
  filter = filt;
  step_no = step;
  input_no = step2;
}

void HeapScan::init(char *ws) {
  clean(ws);
  HeapScanState *s = st(ws);
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->fd = -1;
  s->op.values = values_alloc(target_num);
}

// Contract: the constant guard; the IS lock on the file's lock id (waiting
// without limit; only inside a transaction); the file opened read-only
// inside the external-table directory, else the lock is given back and 39
// raised; the reading starts at offset 0.
bool HeapScan::begin(char *ws) {
  HeapScanState *s = st(ws);
  s->op.rows = 0;
  s->op.done = 0;
  if (const_guard(ws, filter)) return false;
  if (!s->locked && curr_thd()->curr_trans != nullptr) s->locked = lock(lock_id, LOCK_IS, -1) == LOCK_GRANTED;
  if (s->fd <= 0) {
    s->fd = open_ext_file(table->file_path);
    if (s->fd < 0) {
      s->op.done = 1;
      stop(ws);
      zp_raise(ZP_ERROR, ERR_OPEN_FILE, table->file_path != nullptr ? table->file_path : "");
    }
  }
  s->end_off = INT64_MAX;
  s->off = 0;
  s->pos_state = -1;
  return true;
}

// Contract: the row step; then each record in file order (length, image,
// the same length again) until the data end or a damaged record (also an
// image whose offsets leave the record), whose records before it were
// returned. The record is the thread's current row
// image while the filter and the targets are evaluated.
bool HeapScan::next(char *ws) {
  HeapScanState *s = st(ws);
  auto end_rows = [&] {
    s->op.done = 1;
    for (int i = 0; i < target_num && s->op.values != nullptr; i++) var_set_null(&s->op.values[i]);
    return false;
  };
  if (!row_step(ws) || s->fd <= 0) return end_rows();
  for (;;) {
    if (s->off >= s->end_off) {
      s->pos_state = 1;
      return end_rows();
    }
    uint16_t len = 0, tail = 0;
    if (!read_at(s->fd, &len, 2, s->off) || len == 0) return end_rows();
    mc_free(s->rec);
    s->rec = static_cast<char *>(mc_alloc(curr_mem(), len));
    if (!read_at(s->fd, s->rec, len, s->off + 2) || !read_at(s->fd, &tail, 2, s->off + 2 + len) || tail != len ||
        !image_fits(s->rec, len)) {
      mc_free(s->rec);
      s->rec = nullptr;
      s->pos_state = 1;
      return end_rows();
    }
    s->off += len + 4;
    s->pos_state = 0;
    CurRow &cr = cur_row();
    const CurRow saved = cr;
    cr.body = s->rec;
    cr.pos = 0;
    cr.ver = 0;
    cr.rec_id = 0;
    try {
      const bool pass = filter == nullptr || cond_holds(filter, ws);
      if (pass) eval_targets(ws);
      cr = saved;
      if (pass) return true;
    } catch (const ZPEx &) {
      cr = saved;
      stop(ws);
      throw;
    }
  }
}

void HeapScan::stop(char *ws) {
  HeapScanState *s = st(ws);
  mc_free(s->rec);
  s->rec = nullptr;
  if (s->fd > 0) close(s->fd);
  s->fd = -1;
  if (s->locked) {
    s->locked = 0;
    unlock(lock_id, LOCK_IS);
  }
}

void HeapScan::clean(char *ws) {
  HeapScanState *s = st(ws);
  if (s->fd > 0 || s->rec != nullptr || s->locked) stop(ws);
  values_free(s->op.values, target_num);
}

// Contract: one heap-scan worker on this node, started by the collector.
int HeapScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                  int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  const PE me = local_pe();
  rfc_cre_heapscan_ej(ws, me, query_id, step_no, static_cast<uint16_t>(aim_step), input_no,
                      static_cast<uint8_t>(mode), pe_num, pes, consumer, key_num, keys, target_num, targets, filter,
                      table);
  eje_note(&start, me.node, step_no, 0);
  eje_note(producers, me.node, step_no, 0);
  return 1;
}
