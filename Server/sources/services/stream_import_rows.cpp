// The storing side of IMPORT and LOAD from a stream (see the header).
#include "services/stream_import_rows.h"

#include <cstring>
#include <string>

#include "catalog/heap_table.h"
#include "catalog/iot_table.h"
#include "catalog/lob_cells.h"
#include "catalog/table.h"
#include "catalog/table_row.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/session_state.h"
#include "frame/thd.h"
#include "services/bulk_stores.h"
#include "services/stream_record.h"
#include "services/table_import.h"
#include "services/table_loader.h"
#include "sql/dispatch.h"
#include "storage/record.h"
#include "frame/sysvars.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

struct SirSink {
  Table *table;
  SirKind kind;
  bool in_cmd;
  TableImport1 *imp;  // SIR_BULK
  bool fresh;         // REPLACE through fresh stores
  BulkFresh fresh_stores;
};

struct SirLoad {
  Table *table;
  char separator;
  TableLoader *loader;
  bool fresh;
  BulkFresh fresh_stores;
  int text_fields;    // fields of a text row
  int binary_fields;  // input columns of a binary row
  bool failed;
  long long error_row;
  long long stored;
};

namespace {


void empty_cells(Table *t, Record *rec) {
  for (int i = 0; i < t->field_num && i < rec->col_num; i++) {
    var_free(&rec->cols[i]);
    std::memset(&rec->cols[i], 0, sizeof(ZPVar));
  }
}

// The row's storing, with index upkeep and undo.
void store_row(Table *t, Record *rec) {
  for (int i = 0; i < t->field_num; i++) rec->cols[i].flags2 |= 0x02;
  check_insert_record(t, rec);
  try_insert_blob(t, rec, 0);
  if (t->table_type == TAB_IOT)
    insert_iot_table(t, rec, 0);
  else
    insert_heap_table(t, rec, 0);
}

uint32_t be32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// A name part in double quotes, inner quotes doubled.
void quote_part(std::string *out, const char *p, size_t n) {
  out->push_back('"');
  for (size_t i = 0; i < n; i++) {
    if (p[i] == '"') out->push_back('"');
    out->push_back(p[i]);
  }
  out->push_back('"');
}

}  // namespace

SirSink *sir_sink_new(Table *t, SirKind kind, bool replace) {
  MemCtx *ctx = curr_mem();
  auto *s = static_cast<SirSink *>(mc_alloc0(ctx, sizeof(SirSink)));
  s->table = t;
  s->kind = kind;
  tx_model->begin_command(false);
  s->in_cmd = true;
  if (kind == SIR_BULK) {
    try {
      if (replace) {
        s->fresh_stores = bulk_fresh_stores(t);
        s->fresh = true;
        s->table = s->fresh_stores.table;
      }
      s->imp = new_import<TableImport1>(ctx, s->table);
    } catch (ZPEx &) {
      sir_sink_fail(s);
      throw;
    }
  }
  return s;
}

Table *sir_sink_table(const SirSink *s) { return s->table; }

// Contract: each stored row ends a command of the transaction, so that the
// undo of a later row's failure takes back that row only; any error undoes
// the row's work and is raised again.
bool sir_sink_row(SirSink *s, Record *rec, char *row, int len, char separator) {
  Thd *th = curr_thd();
  TransCtl *c = th->curr_trans;
  Table *t = s->table;
  if (s->kind == SIR_BULK) {
    // Nothing of a row is buffered before it converted whole: a rejected
    // row leaves nothing to undo.
    try {
      if (!text2record(t, row, len, separator, rec)) {
        empty_cells(t, rec);
        return false;
      }
      check_insert_record(t, rec);
      // The LOBs go into the undo of the import's transaction: they go with
      // its rows when it is rolled back.
      try_insert_blob(t, rec, 0);
      try {
        s->imp->insert(rec);
      } catch (ZPEx &) {
        ThdErrSave e(th);
        try {
          try_delete_blob(t, rec, 0);
        } catch (ZPEx &) {
        }
        e.restore(th);
        throw;
      }
    } catch (ZPEx &) {
      empty_cells(t, rec);
      throw;
    }
    empty_cells(t, rec);
    return true;
  }
  // A stop of the session's work waits for the row's end: a row is stored
  // whole or not at all, and the stop is seen at the next read.
  UndoStopGuard whole_row(c);
  try {
    if (!text2record(t, row, len, separator, rec)) {
      empty_cells(t, rec);
      return false;
    }
    store_row(t, rec);
    if (c != nullptr && c->active) split_command(c);
  } catch (ZPEx &) {
    ThdErrSave e(th);
    empty_cells(t, rec);
    if (c != nullptr && c->active) {
      tx_model->rollback_cmd(static_cast<uint32_t>(c->cmd_id));
      c->cmd_id++;
    }
    e.restore(th);
    zp_raise0();
  }
  empty_cells(t, rec);
  return true;
}

// Contract (SIR_BULK): every buffered row stored, the inserter released,
// the indexes rebuilt over the rows (a duplicate key raises 13001), the
// fresh stores' frame closed; then the command ends.
void sir_sink_finish(SirSink *s) {
  if (!s->in_cmd) return;
  if (s->imp != nullptr) {
    s->imp->flush();
    release_import(s->imp);
    s->imp = nullptr;
    if (s->table->indexes != nullptr) s->table = bulk_rebuild_indexes(s->table);
    if (s->fresh) {
      s->fresh = false;
      bulk_fresh_done(s->fresh_stores);
    }
  }
  s->in_cmd = false;
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr) c->split_cmds = 0;
  tx_model->end_command();
}

void sir_sink_fail(SirSink *s) {
  if (s->imp != nullptr) {
    // The stores the import filled leave their chains in one cut each
    // (the rollback that follows would cut them one by one); a failed
    // cut leaves them to the rollback, and the error being raised stays
    // the thread's.
    Thd *th = curr_thd();
    ThdErrSave kept(th);
    for (int i = 0; i < s->imp->chain_num; i++)
      if (s->imp->chains[i] != nullptr) {
        try {
          s->imp->chains[i]->cut_appended();
        } catch (ZPEx &) {
        }
      }
    kept.restore(th);
    release_import(s->imp);
    s->imp = nullptr;
  }
  if (s->fresh) {
    s->fresh = false;
    bulk_fresh_failed(s->fresh_stores);
  }
}

void sir_sink_free(SirSink *s) {
  sir_sink_fail(s);
  if (s->in_cmd) {
    TransCtl *c = curr_thd()->curr_trans;
    if (c != nullptr) {
      c->split_cmds = 0;
      c->in_cmd = 0;
    }
  }
  mc_free(s);
}

SirLoad *sir_load_new(Table *t, char separator, int32_t parallel, bool replace) {
  MemCtx *ctx = curr_mem();
  auto *l = static_cast<SirLoad *>(mc_alloc0(ctx, sizeof(SirLoad)));
  l->table = t;
  l->separator = separator;
  for (int i = 0; i < t->field_num; i++) {
    const Field &f = t->fields[i];
    if (f.deleted) continue;
    l->text_fields++;
    if (!f.zls_opt) l->binary_fields++;
  }
  try {
    if (replace) {
      l->fresh_stores = bulk_fresh_stores(t);
      l->fresh = true;
      l->table = l->fresh_stores.table;
    }
    void *m = mc_alloc(ctx, sizeof(TableLoader));
    try {
      l->loader = new (m) TableLoader(l->table, separator, parallel);
    } catch (...) {
      mc_free(m);
      throw;
    }
  } catch (ZPEx &) {
    sir_load_abandon(l);
    throw;
  }
  return l;
}

Table *sir_load_table(const SirLoad *l) { return l->table; }

namespace {

// The shape of one row: the text form's field count (one separator behind
// every field), the binary form's flag header and lengths inside the row.
bool row_shape_ok(const SirLoad *l, const char *row, uint32_t len) {
  if (l->separator != 0) {
    if (len == 0 || row[len - 1] != l->separator) return false;
    int seps = 0;
    for (const char *p = row, *end = row + len; (p = static_cast<const char *>(std::memchr(p, l->separator,
                                                                                         static_cast<size_t>(end - p))));
         p++)
      seps++;
    return seps == l->text_fields;
  }
  const int m = l->binary_fields;
  const uint32_t hdr = static_cast<uint32_t>((m + 3) / 4);
  if (len < hdr) return false;
  uint64_t pos = hdr;
  const auto *b = reinterpret_cast<const unsigned char *>(row);
  for (int i = 0; i < m; i++) {
    const int flags = (b[i / 4] >> (2 * (i % 4))) & 3;
    if (flags & 1) continue;
    const uint64_t w = (flags & 2) ? 4 : 2;
    if (pos + w > len) return false;
    uint64_t fl = 0;
    for (uint64_t k = 0; k < w; k++) fl = (fl << 8) | b[pos + k];
    pos += w + fl;
    if (pos > len) return false;
  }
  return true;
}

}  // namespace

// Contract: the piece is read whole into a loader piece; its rows must fill
// it exactly, each of the shape its form needs, before it is queued; a bad
// one raises 1160 naming its row and the piece is not queued.
void sir_load_piece(SirLoad *l, SessionState *dbc, int32_t n, int32_t len, long long rows_before) {
  LPice *p = l->loader->lpice_alloc(n, len);
  try {
    dbc_read(dbc, p->data, len);
    int64_t off = 0;
    for (int32_t k = 0; k < n; k++) {
      bool ok = off + 4 <= len;
      uint32_t rl = 0;
      if (ok) {
        rl = be32(p->data + off);
        ok = rl <= static_cast<uint32_t>(len) && off + 4 + rl <= len && row_shape_ok(l, p->data + off + 4, rl);
      }
      if (!ok) {
        l->error_row = rows_before + k + 1;
        zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
      }
      off += 4 + rl;
    }
    if (off != len) {
      l->error_row = rows_before + n;
      zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
    }
  } catch (ZPEx &) {
    mc_free(p);
    throw;
  }
  l->error_row = 0;
  try {
    l->loader->insert_pice(p);
  } catch (ZPEx &) {
    l->error_row = l->loader->error_row();
    throw;
  }
}

// Contract: the loader's tasks end and what was handed on is stored; an
// error a task stopped on is left as the thread's error and reported by
// true. With watch_stop, a stop of the session while the tasks end drops
// what they still hold and is raised (1 at level 4) once they have ended.
// A failed checkpoint of the stored rows is raised.
bool sir_load_end(SirLoad *l, bool watch_stop) {
  if (l->loader == nullptr) return false;
  TableLoader *ld = l->loader;
  l->loader = nullptr;
  bool err = false;
  try {
    ld->flush(watch_stop);
  } catch (ZPEx1 &) {
    // A row's error is the load's warning; a failed checkpoint leaves the
    // stored rows without a durable copy and fails the statement.
    if (ld->unsaved) {
      ld->~TableLoader();
      mc_free(ld);
      throw;
    }
    err = true;
    l->error_row = ld->error_row();
  } catch (ZPEx &) {
    ld->~TableLoader();
    mc_free(ld);
    throw;
  }
  l->stored = ld->rows_stored();
  ld->~TableLoader();
  mc_free(ld);
  return err;
}

// Contract: the indexes are rebuilt over the stored rows (13001 for a
// duplicate key) and the fresh stores' frame closed.
void sir_load_rebuild(SirLoad *l) {
  if (l->table->indexes != nullptr) l->table = bulk_rebuild_indexes(l->table);
  if (l->fresh) {
    l->fresh = false;
    bulk_fresh_done(l->fresh_stores);
  }
}

void sir_load_fail(SirLoad *l) { l->failed = true; }

void sir_load_drop(SirLoad *l) {
  if (l->loader != nullptr) l->loader->drop_queued();
}

void sir_load_abandon(SirLoad *l) {
  if (l->loader != nullptr) {
    l->loader->~TableLoader();
    mc_free(l->loader);
    l->loader = nullptr;
  }
  if (l->fresh) {
    l->fresh = false;
    bulk_fresh_failed(l->fresh_stores);
  }
}

long long sir_load_error_row(const SirLoad *l) { return l->error_row; }

long long sir_load_stored(const SirLoad *l) { return l->stored; }

void sir_load_free(SirLoad *l) {
  sir_load_abandon(l);
  mc_free(l);
}

void sir_skip_bytes(SessionState *dbc, int32_t len) {
  char buf[8192];
  while (len > 0) {
    const int32_t k = len < static_cast<int32_t>(sizeof buf) ? len : static_cast<int32_t>(sizeof buf);
    dbc_read(dbc, buf, k);
    len -= k;
  }
}

namespace {

// The inner DELETE of a REPLACE talks to no client: its count reply ('D',
// which a client at protocol 200 or later would get) would stand before
// the stream's '<' and break the exchange, and its row count is not the
// import's. Both are held off while it runs.
struct QuietInnerDml {
  SessionState *dbc;
  int32_t proto = 0, row_count = 0;
  explicit QuietInnerDml(SessionState *s) : dbc(s) {
    if (dbc == nullptr) return;
    proto = dbc->proto_ver;
    row_count = dbc->row_count;
    dbc->proto_ver = 100;
  }
  ~QuietInnerDml() {
    if (dbc == nullptr) return;
    dbc->proto_ver = proto;
    dbc->row_count = row_count;
  }
  QuietInnerDml(const QuietInnerDml &) = delete;
  QuietInnerDml &operator=(const QuietInnerDml &) = delete;
};

}  // namespace

// Contract: DELETE FROM the table by the statement's name, each part
// quoted, as a statement inside the transaction that sends the client
// nothing; its error is raised again.
void sir_delete_all_rows(Table *t, const char *name) {
  (void)t;
  std::string text = "DELETE FROM ";
  const char *p = name != nullptr ? name : "";
  for (;;) {
    const char *dot = std::strchr(p, '.');
    if (dot == nullptr) {
      quote_part(&text, p, std::strlen(p));
      break;
    }
    quote_part(&text, p, static_cast<size_t>(dot - p));
    text.push_back('.');
    p = dot + 1;
  }
  bool ran;
  {
    QuietInnerDml quiet(curr_thd()->conn);
    ran = exec_sql(text.c_str(), 0);
  }
  if (!ran) zp_raise0();
}
