// Full-text index row maintenance: the words of a row's text, their
// insertion into the lets that cover them (with splits of full lets and
// bounded retries of moved copies), and deletions, which wait for the
// commit of the deleting transaction.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/index.h"
#include "catalog/table.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/sysvars.h"
#include "storage/btidx.h"
#include "storage/btidx_int.h"
#include "storage/btlet.h"
#include "storage/ftidx.h"
#include "storage/gstore.h"
#include "storage/gstore_lookup.h"
#include "storage/record.h"
#include "storage/store.h"
#include "storage/txn_calls.h"
#include "types/string/lob_desc.h"
#include "types/string/lob_store.h"
#include "types/zpvar.h"

namespace {

void free_word(Word *w) {
  if (w->owns_text) mc_free(const_cast<char *>(w->text));
  mc_free(w);
}

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Upper-cases the ASCII letters of the words (a private copy where one is
// needed) and merges words that became equal, adding their counts (at most
// 0xFFFF).
Word *fold_words(Word *head) {
  std::unordered_map<std::string_view, Word *> seen;
  Word *out = nullptr, **tail = &out;
  for (Word *w = head, *next; w; w = next) {
    next = w->next;
    w->next = nullptr;
    bool lower = false;
    for (int i = 0; i < w->len && !lower; i++) lower = ascii_lower(w->text[i]);
    if (lower) {
      char *copy = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(w->len) + 2));
      for (int i = 0; i < w->len; i++) copy[i] = ascii_lower(w->text[i]) ? static_cast<char>(w->text[i] - 32) : w->text[i];
      copy[w->len] = copy[w->len + 1] = 0;
      if (w->owns_text) mc_free(const_cast<char *>(w->text));
      w->text = copy;
      w->owns_text = 1;
    }
    auto it = seen.find(std::string_view(w->text, w->len));
    if (it != seen.end()) {
      unsigned c = static_cast<unsigned>(it->second->count) + w->count;
      it->second->count = static_cast<uint16_t>(c > 0xFFFF ? 0xFFFF : c);
      free_word(w);
      continue;
    }
    seen.emplace(std::string_view(w->text, w->len), w);
    *tail = w;
    tail = &w->next;
  }
  return out;
}

// Drops the words a let row cannot hold.
Word *drop_long_words(Word *head) {
  Word *out = nullptr, **tail = &out;
  for (Word *w = head, *next; w; w = next) {
    next = w->next;
    w->next = nullptr;
    if (w->len > FT_MAX_WORD) {
      free_word(w);
      continue;
    }
    *tail = w;
    tail = &w->next;
  }
  return out;
}

// Frees a word list however the scope ends.
struct WordList {
  Word *w = nullptr;
  ~WordList() { ftidx_free_words(w); }
};

// The text of a row's indexed column, owned (a large object's loaded
// bytes) or borrowed from the row.
struct RowText {
  const char *p = nullptr;
  int len = 0;
  ZPVar buf{};  // loaded large object, or a decompressed row image
  ZPVar lob{};
  ~RowText() {
    var_free(&lob);
    var_free(&buf);
  }
};

bool key_is_lob(const Index *x) {
  const Table *t = x->table;
  int f = x->fields[0].field_no;
  return t != nullptr && t->fields != nullptr && f >= 0 && f < t->field_num && t->fields[f].is_lob;
}

// Contract: a large-object column gives the object's whole text (a NULL
// value or an empty object gives none); a character column the value's
// bytes as they are; NULL an empty text.
void set_text(const Index *x, const char *p, int len, RowText &out) {
  if (p == nullptr || len <= 0) return;
  if (!key_is_lob(x)) {
    out.p = p;
    out.len = len;
    return;
  }
  // A descriptor kept in a row image may lie at any byte offset: read it
  // from an aligned copy.
  alignas(Blob) char cell[sizeof(Blob) + 64];
  std::vector<char> big;
  char *at = cell;
  if (static_cast<size_t>(len) > sizeof cell) {
    big.resize(static_cast<size_t>(len) + alignof(Blob));
    at = big.data();
  }
  if (at == cell) std::memset(cell, 0, sizeof cell);
  std::memcpy(at, p, static_cast<size_t>(len));
  int64_t n = load_lob_data(reinterpret_cast<const Blob *>(at), &out.lob);
  if (n <= 0 || var_is_null(&out.lob)) return;
  out.p = var_data(&out.lob);
  out.len = static_cast<int>(out.lob.len);
}

void record_text(const Index *x, Record *r, RowText &out) {
  int f = x->fields[0].field_no;
  if (f < 0 || f >= r->col_num || var_is_null(&r->cols[f])) return;
  set_text(x, var_data(&r->cols[f]), static_cast<int>(r->cols[f].len), out);
}

void row_text(Index *x, Row *r, RowText &out) {
  IdxColVal v[1];
  IdxExprVals ev;  // a full-text key is a column: nothing is computed
  idx_key_vals(x, r, v, &out.buf, ev);
  set_text(x, v[0].p, v[0].len, out);
}

// A word row of one word with the single item {pos, count 1} in ctx.
FtLRow *make_del_row(const Word *w, long long pos, MemCtx *ctx) {
  auto *r = static_cast<char *>(mc_alloc0(ctx, static_cast<size_t>(FT_LHDR + w->len + FT_ITEM)));
  ftrow_set_head(r, w->len, 1);
  std::memcpy(r + FT_LHDR, w->text, w->len);
  int64_t p = pos;
  int16_t one = 1;
  std::memcpy(r + FT_LHDR + w->len, &p, 8);
  std::memcpy(r + FT_LHDR + w->len + 8, &one, 2);
  return r;
}

bool records_keys(const Index *x) { return x->auto_parti_type != 0 && x->parti_type != PARTI_NONE; }

// One deferred deletion: the rows to delete from the recorded partition, or
// (automatically partitioned table) from the partition the recorded key
// values give at commit.
struct FtDelItem {
  Index *x;
  int part;
  int row_num;
  FtLRow **rows;
  Key *pkey;
};

int let_insert(uint64_t loc, Word *w, long long pos) {
  uint16_t node = static_cast<uint16_t>(loc & 0xFFFF);
  uint32_t sto = static_cast<uint32_t>(loc >> 32);
  if (node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote let calls: no transport yet
  Store *s = get_store(sto);
  if (!s) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
  return ftlet_insert_item(s, w, pos);
}

// Has the full let split: on this node for a temporary table's index, else
// by the master of the let's store group.
void split_full_let(Index *x, int part, unsigned g, unsigned split) {
  if (idx_is_tmp(x)) {
    split_tmp_ftlet(x, part, g);
    return;
  }
  int master = gsto_acting_master(gsto_group(g));
  if (master != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // remote split: no transport yet
  sys_split_ftlet(x->db_id, x->table_id, static_cast<int>(x->index_id), part, x->partis[part].head_gsto, g, split,
                  x->copy_num);
}

uint64_t choose_let(Index *x, int part, Word *w, bool refresh, unsigned &g, unsigned &split) {
  Tablet t = get_ftlet(x->partis, part, w, g, split);
  if (refresh) {
    reget_gstore(g);
    t = get_ftlet(x->partis, part, w, g, split);
  }
  return t.node | static_cast<uint64_t>(t.store) << 32;
}

void insert_words(Index *x, int part, Word *&words, long long pos) {
  FtPutSteps steps;
  steps.choose = [&](Word *w, bool refresh, unsigned &g, unsigned &split) {
    return choose_let(x, part, w, refresh, g, split);
  };
  steps.insert = [&](uint64_t loc, Word *w) { return let_insert(loc, w, pos); };
  steps.split = [&](unsigned g, unsigned split) { split_full_let(x, part, g, split); };
  ftidx_put_words(words, steps);
}

}  // namespace

void ftidx_free_words(Word *w) {
  while (w) {
    Word *next = w->next;
    free_word(w);
    w = next;
  }
}

void ftidx_check_voc(const Index *x) {
  if (x->voc_errno == 0) return;
  char *path = voc_file_path(x->voc_name != nullptr ? x->voc_name : "", ".VOC");
  if (x->voc_errno == ERR_VOC_FORMAT) zp_raise(ZP_ERROR, ERR_VOC_FORMAT, static_cast<const char *>(path));
  zp_raise(ZP_ERROR, ERR_VOC_MISSING, static_cast<const char *>(path));
}

// Contract: a vocabulary that failed to load raises its error; a loaded
// one splits by longest match (mode 0x04, collected), else grams of the
// word length (none for 0). Then ASCII letters are upper-cased (merging
// words that meet) and words over FT_MAX_WORD bytes are left out.
Word *ftidx_split_text(const Index *x, const char *text, int len) {
  ftidx_check_voc(x);
  if (text == nullptr || len <= 0) return nullptr;
  Word *w = x->vocable != nullptr ? split_text_by_voc_tab(text, len, x->vocable, VOC_SPLIT_LONGEST, true)
                                  : split_text_by_len(text, len, x->word_len, true);
  WordList l{w};
  l.w = drop_long_words(l.w);
  if (x->vocable != nullptr) l.w = fold_words(l.w);
  Word *out = l.w;
  l.w = nullptr;
  return out;
}

// Contract: see ftidx.h. Each word is freed once inserted; on a raise the
// words not yet inserted stay in the list for the caller to free.
void ftidx_put_words(Word *&words, const FtPutSteps &steps) {
  int splits = 0;
  while (words) {
    Word *w = words;
    unsigned g = 0, split = 0;
    int retries = 0;
    uint64_t loc = steps.choose(w, false, g, split);
    for (;;) {
      int rc = steps.insert(loc, w);
      if (rc == BT_OK) break;
      if (rc == BT_FULL) {
        if (splits >= FT_ROW_SPLITS) zp_raise(ZP_ERROR, ERR_DISK_SPACE);
        steps.split(g, split);
        splits++;
        loc = steps.choose(w, false, g, split);
        continue;
      }
      if (rc == BT_NOT_MAJOR) {
        if (++retries > major_retry_num) zp_raise(ZP_ERROR, ERR_STORE_SWITCHING);
        loc = steps.choose(w, true, g, split);
        continue;
      }
      std::printf("ERR_NO=%d\r\n", rc);
      zp_raise2(ZP_ERROR, rc);
    }
    words = w->next;
    free_word(w);
  }
}

void insert_ftidx(Index *x, Record *rec, long long pos) {
  int part = btidx_flat_parti(x, rec);
  RowText t;
  record_text(x, rec, t);
  WordList l{ftidx_split_text(x, t.p, t.len)};
  if (l.w) insert_words(x, part, l.w, pos);
}

void insert_ftidx(Index *x, Row *row, long long pos) {
  int part = btidx_flat_parti(x, row);
  RowText t;
  row_text(x, row, t);
  WordList l{ftidx_split_text(x, t.p, t.len)};
  if (l.w) insert_words(x, part, l.w, pos);
}

// Contract: an index of a temporary table (private to its session) loses
// the words at once, from its only partition. Otherwise one deferred record
// in the transaction's memory lists the row's word rows and the partition
// (worked out now, unless the table is partitioned automatically and the
// index partitioned: then its partition key values are copied and the
// partition is worked out at commit); it is registered with the statement
// (delay_del_ftidx at commit; a failed statement or a rollback drops it).
void delete_ftidx(Index *x, Record *rec, long long pos) {
  RowText t;
  record_text(x, rec, t);
  WordList l{ftidx_split_text(x, t.p, t.len)};
  if (!l.w) return;
  if (idx_is_tmp(x)) {
    for (Word *w = l.w; w; w = w->next) {
      FtLRow *r = make_del_row(w, pos, curr_mem());
      try {
        ftidx_del_irow(x, 0, r);
      } catch (...) {
        mc_free(r);
        throw;
      }
      mc_free(r);
    }
    return;
  }
  int part = records_keys(x) ? 0 : btidx_flat_parti(x, rec);
  Word *words = l.w;
  idx_delay_delete(delay_del_ftidx, x, rec, pos, [&](MemCtx *tm, Index *xi, Record *r, long long p) -> void * {
    int n = 0;
    for (Word *w = words; w; w = w->next) n++;
    auto *item = static_cast<FtDelItem *>(mc_alloc0(tm, sizeof(FtDelItem)));
    item->x = xi;
    item->part = part;
    item->rows = static_cast<FtLRow **>(mc_alloc0(tm, sizeof(FtLRow *) * static_cast<size_t>(n)));
    for (Word *w = words; w; w = w->next) item->rows[item->row_num++] = make_del_row(w, p, tm);
    if (records_keys(xi)) item->pkey = idx_copy_parti_key(xi, r, tm);
    return item;
  });
}

void delay_del_ftidx(void *arg, bool) {
  auto *item = static_cast<FtDelItem *>(arg);
  if (!item || !item->x || item->row_num == 0) return;
  Index *x = item->x;
  if (item->pkey != nullptr) {
    IdxTableLockS tl(x);
    int part = idx_key_flat_parti(x, item->pkey);
    for (int i = 0; i < item->row_num; i++) ftidx_del_irow(x, part, item->rows[i]);
    return;
  }
  for (int i = 0; i < item->row_num; i++) ftidx_del_irow(x, item->part, item->rows[i]);
}

// Contract: the candidate lets are tried in key order until one deletes
// the row; 802 moves on, 1132 starts again with the store records read
// afresh (at most major_retry_num times, then 847). A let on another node
// raises 1125, whether that node is alive (no remote let calls yet) or not
// (its row would be left behind unseen); a row in no let (also an empty
// list) is no error.
void ftidx_del_irow(Index *x, int part, FtLRow *row) {
  idx_del_from_lets(
      [&](bool refresh, int &count) -> LetPair * {
        Tablet *t = get_del_ftlets(x->partis, part, row, count, refresh);
        if (t == nullptr) return nullptr;
        for (int i = 0; i < count; i++)
          if (t[i].node != my_node_id && !clu_node_alive(t[i].node)) {
            mc_free(t);
            zp_raise(ZP_ERROR, ERR_NODE_FAILED);  // the word row would stay behind unseen
          }
        auto *lp = static_cast<LetPair *>(mc_alloc0(curr_mem(), sizeof(LetPair) * static_cast<size_t>(count)));
        for (int i = 0; i < count; i++) {
          lp[i].node = t[i].node;
          lp[i].sto_no = t[i].store;
        }
        mc_free(t);
        return lp;
      },
      [&](Store *s) { return ftlet_delete(s, row); });
}
