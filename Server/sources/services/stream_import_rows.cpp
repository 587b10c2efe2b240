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
#include "services/stream_record.h"
#include "sql/dispatch.h"
#include "storage/record.h"
#include "txn/trans_model.h"
#include "txn/transctl.h"
#include "types/zpvar.h"

struct SirSink {
  Table *table;
  SirKind kind;
  bool in_cmd;
};

struct SirLoad {
  Table *table;
  char separator;
  SirSink *sink;
  Record *rec;
  char *piece;  // the piece being stored, and its capacity
  int32_t piece_cap;
  char *row;    // one row with room for a separator and a NUL
  int32_t row_cap;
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

SirSink *sir_sink_new(Table *t, SirKind kind) {
  auto *s = static_cast<SirSink *>(mc_alloc0(curr_mem(), sizeof(SirSink)));
  s->table = t;
  s->kind = kind;
  tx_model->begin_command(false);
  s->in_cmd = true;
  return s;
}

// Contract: each stored row ends a command of the transaction, so that the
// undo of a later row's failure takes back that row only; any error undoes
// the row's work and is raised again.
bool sir_sink_row(SirSink *s, Record *rec, char *row, int len, char separator) {
  Thd *th = curr_thd();
  TransCtl *c = th->curr_trans;
  Table *t = s->table;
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

void sir_sink_finish(SirSink *s) {
  if (!s->in_cmd) return;
  s->in_cmd = false;
  TransCtl *c = curr_thd()->curr_trans;
  if (c != nullptr) c->split_cmds = 0;
  tx_model->end_command();
}

void sir_sink_free(SirSink *s) {
  if (s->in_cmd) {
    TransCtl *c = curr_thd()->curr_trans;
    if (c != nullptr) {
      c->split_cmds = 0;
      c->in_cmd = 0;
    }
  }
  mc_free(s);
}

SirLoad *sir_load_new(Table *t, char separator, int32_t parallel) {
  (void)parallel;
  MemCtx *ctx = curr_mem();
  auto *l = static_cast<SirLoad *>(mc_alloc0(ctx, sizeof(SirLoad)));
  l->table = t;
  l->separator = separator;
  l->rec = make_record(ctx, t->field_num);
  l->sink = sir_sink_new(t, SIR_BULK);
  return l;
}

// Contract: the whole piece is read before any of its rows is stored; the
// row lengths must fill it exactly (1160 naming the first row that does
// not fit); rows go in in order and the first that fails stops the piece.
void sir_load_piece(SirLoad *l, SessionState *dbc, int32_t n, int32_t len, long long rows_before) {
  MemCtx *ctx = curr_mem();
  if (len + 8 > l->piece_cap) {
    if (l->piece != nullptr) mc_free(l->piece);
    l->piece = nullptr;
    l->piece_cap = len + 8;
    l->piece = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(l->piece_cap)));
  }
  dbc_read(dbc, l->piece, len);
  int64_t off = 0;
  for (int32_t k = 0; k < n; k++) {
    if (off + 4 > len) {
      l->error_row = rows_before + k + 1;
      zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
    }
    const uint32_t rl = be32(l->piece + off);
    if (rl > static_cast<uint32_t>(len) || off + 4 + rl > len) {
      l->error_row = rows_before + k + 1;
      zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
    }
    off += 4 + rl;
  }
  if (off != len) {
    l->error_row = rows_before + n;
    zp_raise(ZP_ERROR, ERR_STREAM_FORMAT);
  }
  off = 0;
  for (int32_t k = 0; k < n; k++) {
    const int32_t rl = static_cast<int32_t>(be32(l->piece + off));
    const char *src = l->piece + off + 4;
    off += 4 + rl;
    if (rl + 2 > l->row_cap) {
      if (l->row != nullptr) mc_free(l->row);
      l->row = nullptr;
      l->row_cap = rl + 64;
      l->row = static_cast<char *>(mc_alloc(ctx, static_cast<size_t>(l->row_cap)));
    }
    std::memcpy(l->row, src, static_cast<size_t>(rl));
    int row_len = rl;
    if (l->separator != 0 && (rl == 0 || l->row[rl - 1] != l->separator)) l->row[row_len++] = l->separator;
    l->row[row_len] = 0;
    try {
      if (sir_sink_row(l->sink, l->rec, l->row, row_len, l->separator)) l->stored++;
    } catch (ZPEx1 &) {
      l->error_row = rows_before + k + 1;
      throw;
    }
  }
}

void sir_load_finish(SirLoad *l) {
  if (l->failed) return;
  sir_sink_finish(l->sink);
}

void sir_load_fail(SirLoad *l) { l->failed = true; }

long long sir_load_error_row(const SirLoad *l) { return l->error_row; }

long long sir_load_stored(const SirLoad *l) { return l->stored; }

void sir_load_free(SirLoad *l) {
  sir_sink_finish(l->sink);
  sir_sink_free(l->sink);
  if (l->piece != nullptr) mc_free(l->piece);
  if (l->row != nullptr) mc_free(l->row);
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

// Contract: DELETE FROM the table by the statement's name, each part
// quoted, as a statement inside the transaction; its error is raised again.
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
  if (!exec_sql(text.c_str(), 0)) zp_raise0();
}
