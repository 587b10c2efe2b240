// The table-row operations: see table_row.h.
#include "catalog/table_row.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/cons.h"
#include "catalog/cons_check.h"
#include "catalog/cscan.h"
#include "catalog/heap_table.h"
#include "catalog/index.h"
#include "catalog/iot_table.h"
#include "catalog/lob_cells.h"
#include "catalog/modi_iface.h"
#include "catalog/online_log.h"
#include "catalog/row_hooks_iface.h"
#include "catalog/row_values.h"
#include "catalog/tab_hcache.h"
#include "catalog/tab_open.h"
#include "catalog/table.h"
#include "catalog/trig_cata.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/process.h"
#include "frame/sysvars.h"
#include "frame/thd.h"
#include "parser/nodes.h"
#include "storage/bmpidx.h"
#include "storage/rtidx.h"
#include "storage/btidx.h"
#include "storage/gstore_lookup.h"
#include "storage/heap_read.h"
#include "storage/heap_row.h"
#include "storage/record.h"
#include "storage/row_image.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "txn/trans_model.h"
#include "types/string/lob_desc.h"
#include "types/zpvar.h"

namespace {

constexpr int kMaxFrameImage = 59999;

bool captured(const Table *t) { return t->modi_flags != 0 && t->modi_key_num > 0; }

uint64_t obj_key(const Table *t) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32) | static_cast<uint32_t>(t->obj_id);
}

void count_row(Table *t, int delta) {
  if (t->temp_type == 0) return;
  t->record_num += delta;
  if (t->record_num < 0) t->record_num = 0;
}

// Clears the error held in the thread record.
void clear_thd_error() {
  Thd *thd = curr_thd();
  thd->err_level = 0;
  thd->err_no = 0;
  thd->err_code = 0;
  thd->parse_pos = 0;
  thd->err_msg[0] = 0;
  thd->parse_errs = nullptr;
  thd->parse_errs_tail = nullptr;
}

struct VarFree {
  ZPVar *v;
  ~VarFree() { var_free(v); }
};

struct FreeRec {
  Record *r;
  ~FreeRec() { mc_free(r); }
};

// Whether rec changes a LOB column of t: one with the changed mark or one
// holding a new value (in memory or on the client).
bool lob_changed(const Table *t, const Record *rec) {
  if (t->lob_num == 0) return false;
  for (int i = 0; i < rec->col_num && i < t->field_num; i++) {
    if (!t->fields[i].is_lob) continue;
    if (rec->cols[i].flags2 & 0x02) return true;
    const Blob *b = var_blob(&rec->cols[i]);
    const uint32_t k = b != nullptr ? blob_kind(b) : 0;
    if (k == LOB_BORROWED || k == LOB_OWNED || k == LOB_CLIENT) return true;
  }
  return false;
}

// The record of a row image (a heap Row as the loaders give it) in the
// current context; its cells point into img (or expanded for a compressed
// row).
Record *image_to_record(ZPVar *img, ZPVar *expanded) {
  Row *row = reinterpret_cast<Row *>(const_cast<char *>(var_data(img)));
  SRow *sr = row_srow(row);
  if (row_flags(var_data(img)) & ROW_COMPRESSED) {
    row_decompress(row, expanded);
    sr = row_srow(reinterpret_cast<Row *>(const_cast<char *>(var_data(expanded))));
  }
  Record *r = make_record(curr_mem(), srow_col_num(sr));
  srow2vars(sr, r->cols);
  return r;
}

// OLD of the row triggers of an UPDATE or DELETE: the stored row as it is
// before the change, since the caller's old values may hold only the
// columns its statement reads; the caller's record when the table has no
// such trigger or the row cannot be read.
struct TrigOldRow {
  ZPVar img{}, expanded{};
  Record *own = nullptr;
  Record *rec;
  TrigOldRow(Table *t, ROWID rowid, Record *given, int event) : rec(given) {
    if (!has_row_triggers(t, event)) return;
    load_table_ai_row(t, rowid, &img);
    if (!var_is_null(&img)) rec = own = image_to_record(&img, &expanded);
  }
  ~TrigOldRow() {
    mc_free(own);
    var_free(&img);
    var_free(&expanded);
  }
  TrigOldRow(const TrigOldRow &) = delete;
  TrigOldRow &operator=(const TrigOldRow &) = delete;
};

// Removes the entries of a deleted heap row at pos from t's indexes with
// the row's values old: state 1 or 3 by kind, state 2 a delete record in
// the online-build log.
void drop_index_entries(Table *t, Record *old, long long pos) {
  foreach_cell(c, t->indexes) {
    auto *x = static_cast<Index *>(lfirst(c));
    if (x->valid == IDX_VALID || x->valid == IDX_MERGING) {
      if (x->index_type == IDX_BTREE) delete_btidx(x, old, pos);
      if (x->index_type == IDX_FTEXT) delete_ftidx(x, old, pos);
      if (x->index_type == IDX_BITMAP) delete_bmpidx(x, old, pos);
      if (x->index_type == IDX_RTREE) delete_rtidx(x, old, pos);
    } else if (x->valid == IDX_LOGGING) {
      log_online_change(t, x, old, pos, 0);
    }
  }
}

// Runs one attempt of a delete: the test hook's answer when it gives one.
template <class Fn>
int attempt(uint32_t gno, Fn fn) {
  if (rowop_fault_hook != nullptr) {
    int rc = rowop_fault_hook('d', gno);
    if (rc != 0) return rc;
  }
  return fn();
}

// Contract: deletes the heap row at (gno, blk, slot) on its major copy. 1132
// tries again 10 ms later after reading the store record again, at most
// kRowopAttempts attempts (bounded: unbounded when bounded is false), then
// raises 1132; a positive code is raised; 0 or a negative code is returned.
int delete_heap_major(uint32_t gno, int16_t blk, int16_t slot, int mode, bool bounded) {
  for (int n = 1;; n++) {
    uint16_t node = 0;
    uint32_t sto = 0;
    Store *s = rowop_major_store(gno, node, sto);
    int rc = attempt(gno, [&] {
      return s != nullptr ? delete_heap_row(s, blk, slot, mode) : rfc_delete_heap_row(node, sto, blk, slot, mode);
    });
    if (rc == HEAP_NOT_MAJOR) {
      if (bounded && n >= kRowopAttempts) zp_raise(ZP_ERROR, static_cast<int>(HEAP_NOT_MAJOR));
      rowop_pause(kRowopPauseUs);
      reget_gstore(gno);
      continue;
    }
    if (rc > 0) zp_raise(ZP_ERROR, rc);
    return rc;
  }
}

// The answer of an index-organised row change whose row is gone.
constexpr int kTabRowIotGone = 802;

// The replacing insert's share for an index-organised table (see
// replace_conflicts).
void replace_iot_conflicts(Table *t, Record *rec, int mode) {
  XVector1K<ROWID> rows;
  struct Release {
    XVector1K<ROWID> &v;
    ~Release() { v.clear(); }
  } release{rows};
  for (List *cell = t->constraints; cell != nullptr; cell = cell->next) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c != nullptr && c->enabled && !c->deferred && c->kind == CONS_UNIQUE) get_uk_conflict_rowid(c, rec, rows);
  }
  for (int i = 0; i < rows.count; i++) {
    try {
      delete_iot_table_row(t, rows[i], mode);
    } catch (const ZPEx &e) {
      if (e.number != kTabRowIotGone) throw;
      clear_thd_error();
    }
  }
}

// Contract (replace mode): the rows that hold a key of rec under any
// enabled, immediate unique constraint are gathered first, then each is
// deleted by its table's kind, in position order; the index entries of a
// deleted heap row are removed and its LOBs released with that row's own
// values, read from its image before the delete. An index-organised row is
// gathered and deleted by its full ROWID (its record id finds it again
// after a split moved it). A row already gone (a non-zero answer, or 802
// for an index-organised row) is passed over.
void replace_conflicts(Table *t, Record *rec, int mode) {
  clear_thd_error();
  if (t->table_type == TAB_IOT) {
    replace_iot_conflicts(t, rec, mode);
    return;
  }
  XVector1K<long long> positions;
  struct Release {
    XVector1K<long long> &v;
    ~Release() { v.clear(); }
  } release{positions};
  for (List *cell = t->constraints; cell != nullptr; cell = cell->next) {
    auto *c = static_cast<Constraint *>(lfirst(cell));
    if (c != nullptr && c->enabled && !c->deferred && c->kind == CONS_UNIQUE) get_uk_conflict_rowid(c, rec, positions);
  }
  for (int i = 0; i < positions.count; i++) {
    ROWID rowid{static_cast<uint64_t>(positions[i]), 0};
    ZPVar img{}, expanded{};
    VarFree f1{&img}, f2{&expanded};
    load_table_ai_row(t, rowid, &img);
    if (var_is_null(&img)) continue;
    Record *old = image_to_record(&img, &expanded);
    int rc = delete_heap_major(row_pos_store(rowid.pos), row_pos_blk(rowid.pos), row_pos_slot(rowid.pos), mode,
                               false);
    if (rc == HEAP_OK) {
      drop_index_entries(t, old, static_cast<long long>(rowid.pos));
      try_delete_blob(t, old, mode);
    }
    mc_free(old);
  }
}

}  // namespace

// Contract: the value check of every insert path, column by column. A label
// column gets the session's label when NULL (rows being moved keep a label
// they bring); NULL in a NOT NULL or serial
// column that is not deleted raises 134 unless the table's rows are being
// moved (transfer flag); other values are normalised by type (row_values.h,
// insert rules).
void check_insert_record(Table *t, Record *rec) {
  for (int i = 0; i < rec->col_num && i < t->field_num; i++) {
    Field &f = t->fields[i];
    ZPVar *v = &rec->cols[i];
    if (f.zls_pid != 0) {
      // Rows moved into new stores keep the labels they bring.
      if (t->transfer && !var_is_null(v)) continue;
      uint64_t label = session_label();
      if (var_is_null(v)) {
        var_set_bytes(v, &label, 8);
        v->len = 8;
        v->flags |= VAR_NOTNULL;
        v->flags2 |= 0x02;
      } else if (v->len != 8 || std::memcmp(var_data(v), &label, 8) != 0) {
        zp_raise(ZP_ERROR, ERR_LABEL_BELOW_USER);
      }
      continue;
    }
    if (var_is_null(v)) {
      if (!t->transfer && (f.not_null || f.is_serial) && !f.deleted) zp_raise(ZP_ERROR, ERR_NULL_VAL, f.name);
      continue;
    }
    normalise_value(t, i, v, true);
  }
}

// Contract: protection bit 0x4 (else 371, before any trigger); the
// transaction becomes a writing one (849 inside a command of a READ ONLY
// transaction, txn/trans_model.h); before-row triggers; immediate
// constraints, whose error 12 under mode 0x100 deletes the conflicting rows
// and goes on, and whose errors under mode 0x200 skip the row with (-1, 0)
// and no error left in the thread; an INSTEAD OF
// trigger stores nothing and gives (-1, 0xFFFFFFFFFFFF). Otherwise the
// values are checked, large objects stored and the row stored by the
// table's kind (the heap insert keeps every index), change capture sent,
// a temporary table's row count raised. After-row triggers end it.
ROWID insert_table_row(Table *t, Record *rec, int mode) {
  if (!(t->acl_mask & 0x4)) zp_raise(ZP_ERROR, ERR_TAB_NO_INSERT, t->name);
  trans_row_write(curr_thd()->curr_trans, true);
  int instead = try_run_trigger(t, 1, 1, 3, rec, nullptr, false, nullptr);
  if (t->constraints != nullptr) {
    try {
      check_row_constraints(t, rec, nullptr, 'i');
    } catch (const ZPEx &e) {
      if ((mode & ROW_MODE_REPLACE) && e.number == ERR_DUP_VAL_ON_INDEX) {
        // The checks after the failed key did not run: once the rows in the
        // way are gone, every immediate check runs again for the new row.
        replace_conflicts(t, rec, mode);
        check_row_constraints(t, rec, nullptr, 'i');
      } else if (mode & ROW_MODE_IGNORE) {
        clear_thd_error();
        return ROWID{kNoRowPos, 0};
      } else {
        throw;
      }
    }
  }
  ROWID rowid{kNoRowPos, kNoRowId};
  if (instead == 0) {
    check_insert_record(t, rec);
    // The row's large objects and the row itself go to the partition of
    // one reading of an automatically partitioned table's partition map.
    AutoPartiSLock parti_lock(t, t->table_type == TAB_HEAP && t->temp_type == 0);
    try_insert_blob(t, rec, mode);
    switch (t->table_type) {
      case TAB_HEAP:
        rowid = insert_heap_table(t, rec, mode);
        break;
      case TAB_IOT:
        rowid = insert_iot_table(t, rec, mode);
        break;
      case TAB_LOG: {
        auto *ft = static_cast<LogTable *>(t);
        if (ft->file_kind == 1) rowid = insert_file_table(ft, rec);
        break;
      }
      default:
        zp_raise(ZP_ERROR, ERR_NO_SUPPORT);
    }
    if ((t->table_type == TAB_HEAP || t->table_type == TAB_IOT) && captured(t)) modi_send_insert(t, rowid, rec);
    count_row(t, 1);
    if (t->constraints != nullptr && rowid.pos != kNoRowPos) reg_delayed_constraints(t, rowid, rec, nullptr, 'i');
  }
  try_run_trigger(t, 1, 1, 4, rec, nullptr, false, nullptr);
  return rowid;
}

// Contract: protection bit 0x2 (else 374); the transaction becomes a
// writing one (849 as for an insert); with checks the before-row
// triggers and the immediate constraint checks; the changed LOB columns
// (try_update_blob, with the stored row's values when old is null); the row
// change by kind (the heap update keeps the indexes); change capture with
// the ROWID before the update; after-row triggers, whose result is
// returned.
int update_table_row(Table *t, ROWID rowid, Record *old, Record *rec, bool checks, int mode) {
  if (!(t->acl_mask & 0x2)) zp_raise(ZP_ERROR, ERR_TAB_NO_UPDATE, t->name);
  trans_row_write(curr_thd()->curr_trans, true);
  TrigOldRow trig_old(t, rowid, old, 2);
  if (checks) {
    try_run_trigger(t, 1, 2, 3, rec, trig_old.rec, true, nullptr);
    if (t->constraints != nullptr) check_row_constraints(t, rec, old, 'u');
  }
  // A changed LOB column writes into the row's LOB, which the stored row
  // names when the caller gave no old values.
  ZPVar img{}, expanded{};
  VarFree f1{&img}, f2{&expanded};
  Record *own = nullptr;
  if (old == nullptr && t->table_type == TAB_HEAP && lob_changed(t, rec)) {
    load_table_ai_row(t, rowid, &img);
    if (!var_is_null(&img)) own = image_to_record(&img, &expanded);
  }
  FreeRec free_own{own};
  try_update_blob(t, old != nullptr ? old : own, rec, mode);
  ROWID now = t->table_type == TAB_IOT ? update_iot_table_row(t, rowid, old, rec, mode)
                                       : update_heap_table_row(t, rowid, old, rec, mode);
  if (t->constraints != nullptr) reg_delayed_constraints(t, now, rec, old, 'u');
  if (captured(t)) modi_send_update(t, rowid, old, rec);
  return try_run_trigger(t, 1, 2, 4, rec, trig_old.rec, checks, nullptr);
}

// Contract: protection bit 0x8 (else 376); the transaction becomes a
// writing one (849 as for an insert); before-row triggers (an INSTEAD
// OF trigger skips the delete); the label of a labelled table must be the
// session's (375); a ROWID of another object's store raises 525. The delete
// runs on the major copy with at most 100 attempts against 1132. A deleted
// heap row loses its index entries (with old, or the row's own image when
// old is null) and releases the LOBs its own image names, a temporary
// table's count goes down, change capture is sent. Referential actions and after-row triggers end it.
int delete_table_row(Table *t, ROWID rowid, Record *old, int mode) {
  if (!(t->acl_mask & 0x8)) zp_raise(ZP_ERROR, ERR_TAB_NO_DELETE, t->name);
  trans_row_write(curr_thd()->curr_trans, true);
  int rc = 0;
  TrigOldRow trig_old(t, rowid, old, 4);
  if (try_run_trigger(t, 1, 4, 3, nullptr, trig_old.rec, false, nullptr) == 0) {
    if (t->zls_pid != 0 && old != nullptr) {
      uint64_t label = session_label();
      for (int i = 0; i < t->field_num && i < old->col_num; i++) {
        if (t->fields[i].zls_pid == 0) continue;
        const ZPVar *v = &old->cols[i];
        if (var_is_null(v) || v->len != 8 || std::memcmp(var_data(v), &label, 8) != 0)
          zp_raise(ZP_ERROR, ERR_LABEL_DELETE);
      }
    }
    const uint32_t gno = row_pos_store(rowid.pos);
    const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
    if (!check_gstore_obj_key(gno, obj_key(t))) zp_raise(ZP_ERROR, ERR_ROWID_OTHER_OBJ);
    if (t->table_type == TAB_IOT) {
      rc = delete_iot_table_row(t, rowid, mode);
      if (rc == 0) {
        try_delete_blob(t, old, mode);
        count_row(t, -1);
        if (captured(t)) modi_send_delete(t, rowid, old);
        if (t->constraints != nullptr) check_row_constraints(t, nullptr, old, 'd');
      }
    } else {
      ZPVar img{}, expanded{};
      VarFree f1{&img}, f2{&expanded};
      // The row's LOBs are read from its own image: a caller's old values
      // hold the columns it needed, not necessarily the LOB columns.
      Record *own = nullptr;
      if ((old == nullptr && (t->indexes != nullptr || t->constraints != nullptr)) || t->lob_num > 0) {
        load_table_ai_row(t, rowid, &img);
        if (!var_is_null(&img)) own = image_to_record(&img, &expanded);
      }
      drop_tab_hash_cache(t);  // the cached rows would no longer be the table's
      rc = delete_heap_major(gno, blk, slot, mode, true);
      Record *vals = old != nullptr ? old : own;
      if (rc == HEAP_OK) {
        if (vals != nullptr) drop_index_entries(t, vals, static_cast<long long>(rowid.pos));
        try_delete_blob(t, own != nullptr ? own : vals, mode);
        count_row(t, -1);
        if (captured(t)) modi_send_delete(t, rowid, vals);
      }
      // The referential actions of a removed row read its old key.
      if (rc == HEAP_OK && t->constraints != nullptr) {
        try {
          check_row_constraints(t, nullptr, vals, 'd');
        } catch (...) {
          mc_free(own);
          throw;
        }
      }
      mc_free(own);
    }
  }
  try_run_trigger(t, 1, 4, 4, nullptr, trig_old.rec, false, nullptr);
  return rc;
}

namespace {

// Contract: the real path of the file-table directory, parameter
// file_table_dir under the work directory; it must exist and resolve inside
// the work directory. Empty when it does not.
std::string file_table_home() {
  char base[PATH_MAX], dir[PATH_MAX];
  if (realpath(work_dir, base) == nullptr) return {};
  std::string want = std::string(base) + "/" + (file_table_dir != nullptr ? file_table_dir : "");
  if (realpath(want.c_str(), dir) == nullptr) return {};
  std::string b(base), d(dir);
  if (d.size() <= b.size() || d.compare(0, b.size(), b) != 0 || d[b.size()] != '/') return {};
  return d;
}

// Contract: the path of a file table's file when it lies inside the
// file-table directory: a relative path is taken from that directory; the
// directory part must resolve (realpath) inside it, and the last part must
// be a plain name. Raises 336 for any other path.
std::string file_table_path(const char *path) {
  std::string home = file_table_home();
  if (home.empty() || path == nullptr || *path == 0) zp_raise(ZP_ERROR, ERR_PATH);
  std::string full = path[0] == '/' ? std::string(path) : home + "/" + path;
  size_t cut = full.rfind('/');
  std::string name = full.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") zp_raise(ZP_ERROR, ERR_PATH);
  char dir[PATH_MAX];
  std::string parent = cut == 0 ? "/" : full.substr(0, cut);
  if (realpath(parent.c_str(), dir) == nullptr) zp_raise(ZP_ERROR, ERR_PATH);
  std::string d(dir);
  if (d != home && (d.size() <= home.size() || d.compare(0, home.size(), home) != 0 || d[home.size()] != '/'))
    zp_raise(ZP_ERROR, ERR_PATH);
  return d + "/" + name;
}

struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) close(fd);
  }
};

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// Contract: the file (inside the file-table directory, never through a
// symbolic link) is opened for reading and writing without access-time
// update, else created with mode 0660; (-1, 0) when neither works. The
// frame (u16 n, the row image of n <= 59999 bytes, u16 n) goes at the
// file's end, whose offset is the result. A failed or short write, or a
// failed close, raises 47 (no room for the frame) and gives no ROWID.
ROWID insert_file_table(LogTable *t, Record *rec) {
  std::string path = file_table_path(t->file_path);
  int fd = open(path.c_str(), O_RDWR | O_NOATIME | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return ROWID{kNoRowPos, 0};
  FdClose guard{fd};
  SRow *img = make_srow(curr_mem(), rec);
  struct FreeImg {
    SRow *p;
    ~FreeImg() { mc_free(p); }
  } free_img{img};
  int n = srow_len(img);
  if (n > kMaxFrameImage) zp_raise(ZP_ERROR, ERR_ROW_SIZE, n, kMaxFrameImage);
  off_t off = lseek(fd, 0, SEEK_END);
  if (off < 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  std::string frame(static_cast<size_t>(n) + 4, '\0');
  auto len = static_cast<uint16_t>(n);
  std::memcpy(frame.data(), &len, 2);
  std::memcpy(frame.data() + 2, img, static_cast<size_t>(n));
  std::memcpy(frame.data() + 2 + n, &len, 2);
  if (!write_all(fd, frame.data(), frame.size())) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  guard.fd = -1;
  if (close(fd) != 0) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
  return ROWID{static_cast<uint64_t>(off), 0};
}

namespace {

// Contract: the first word -1 raises 540; a heap table's row is read on
// the major copy (a missing local store raises 847), an index-organised
// table's through its storage; any other kind raises 541.
void load_row(Table *t, ROWID rowid, ZPVar *out, bool visible) {
  if (rowid.pos == kNoRowPos) zp_raise(ZP_ERROR, ERR_BAD_BOOKMARK);
  if (t->table_type == TAB_IOT) {
    load_iot_row(t, rowid, out, visible);
    return;
  }
  if (t->table_type != TAB_HEAP) zp_raise(ZP_ERROR, ERR_NO_BASE_ROW);
  const uint32_t gno = row_pos_store(rowid.pos);
  const int16_t blk = row_pos_blk(rowid.pos), slot = row_pos_slot(rowid.pos);
  uint16_t node = 0;
  uint32_t sto = 0;
  Store *s = rowop_major_store(gno, node, sto);
  if (s == nullptr) {
    rfc_copy_heap_row(node, sto, blk, slot, out, visible);
    return;
  }
  if (visible)
    copy_vi_row(s, blk, slot, out);
  else
    copy_ai_row(s, blk, slot, out);
}

}  // namespace

void load_table_ai_row(Table *t, ROWID rowid, ZPVar *out) { load_row(t, rowid, out, false); }
void load_table_vi_row(Table *t, ROWID rowid, ZPVar *out) { load_row(t, rowid, out, true); }

SysRowRec::SysRowRec(Table *t) : t_(t), rec_(make_record(curr_mem(), t->field_num)) {}

SysRowRec::~SysRowRec() {
  ZPVar *cells = own_ != nullptr ? own_ : rec_->cols;
  for (int i = 0; i < t_->field_num; i++) var_free(&cells[i]);
  if (own_ != nullptr) mc_free(own_);
  mc_free(rec_);
}

void SysRowRec::update(CScan *s) {
  const size_t n = sizeof(ZPVar) * static_cast<size_t>(t_->field_num);
  own_ = static_cast<ZPVar *>(mc_alloc(curr_mem(), n));
  std::memcpy(static_cast<void *>(own_), rec_->cols, n);
  s->update(rec_);
}
