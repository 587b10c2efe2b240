// The full-text index scan: see ftscan.h.
#include "executor/ftscan.h"

#include <cstring>

#include "catalog/cur_row.h"
#include "catalog/index.h"
#include "catalog/parti.h"
#include "catalog/table.h"
#include "charset/charset.h"
#include "charset/strconv.h"
#include "executor/idxfetch.h"
#include "frame/error.h"
#include "frame/memctx.h"
#include "frame/node_id.h"
#include "frame/thd.h"
#include "parser/gram_hint.h"
#include "parser/parse.h"
#include "storage/expr_iface.h"
#include "storage/ftidx.h"
#include "storage/ftlet.h"
#include "storage/parti.h"
#include "storage/srow.h"
#include "storage/store.h"
#include "storage/vocable.h"
#include "types/ttype.h"
#include "types/zpvar.h"

namespace {

constexpr int ERR_FT_INDEX_GONE = 1127;  // the index was dropped or is no longer valid

// The kind an optional word gets once the index search has ignored it (it
// found nothing as the right side of '&').
constexpr uint8_t FT_IGNORED = 'o';

const CharSet *ft_sess_cset() {
  const CharSet *cs = curr_thd()->sess_cset;
  return cs ? cs : &zp_charset_utf8_general_ci;
}
// The character set of the indexed data, in which the splitters cut texts
// and the lets keep their words.
const CharSet *ft_data_cset() {
  const CharSet *cs = curr_thd()->work_cset;
  return cs ? cs : &zp_charset_utf8_general_ci;
}

bool ft_is_word(const TextPattern *t) { return t->op == 't' || t->op == '['; }
const char *ft_word(const TextPattern *t) { return static_cast<const char *>(t->left); }
TextPattern *ft_left(const TextPattern *t) { return static_cast<TextPattern *>(t->left); }
TextPattern *ft_right(const TextPattern *t) { return reinterpret_cast<TextPattern *>(t->right); }

bool ft_has_bracket(const TextPattern *t) {
  if (t == nullptr) return false;
  if (t->op == '[') return true;
  if (ft_is_word(t)) return false;
  return ft_has_bracket(ft_left(t)) || ft_has_bracket(ft_right(t));
}

int ft_parti_count(const Index *x) { return x->parti_type != PARTI_NONE && x->parti_num > 0 ? x->parti_num : 1; }
int ft_subparti_count(const Index *x) {
  return x->parti_type != PARTI_NONE && x->subparti_type != PARTI_NONE && x->subparti_num > 0 ? x->subparti_num : 1;
}

uint8_t ascii_up(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// Whether row word w (wl bytes) begins with pattern word p (pl bytes), ASCII
// letters compared without case.
bool ft_word_begins(const char *w, int wl, const char *p, int pl) {
  if (pl <= 0 || wl < pl) return false;
  for (int i = 0; i < pl; i++)
    if (ascii_up(static_cast<uint8_t>(w[i])) != ascii_up(static_cast<uint8_t>(p[i]))) return false;
  return true;
}

// A word list freed however its user ends.
struct WordList {
  Word *head;
  ~WordList() { ftidx_free_words(head); }
};

bool ft_tree_matches(const TextPattern *t, const Word *words) {
  switch (t->op) {
    case 't':
    case '[': {
      const char *p = ft_word(t);
      const int pl = static_cast<int>(std::strlen(p));
      for (const Word *w = words; w != nullptr; w = w->next)
        if (ft_word_begins(w->text, w->len, p, pl)) return true;
      return false;
    }
    case FT_IGNORED: return true;
    case '&': return ft_tree_matches(ft_left(t), words) && ft_tree_matches(ft_right(t), words);
    case '|': return ft_tree_matches(ft_left(t), words) || ft_tree_matches(ft_right(t), words);
    case '^': return ft_tree_matches(ft_left(t), words) && !ft_tree_matches(ft_right(t), words);
    default: return false;
  }
}

}  // namespace

// Contract: the text is converted into UTF-8 (the grammar's character set)
// when the session uses another one, copied with a terminating NUL and
// parsed through the text-pattern entry, which refuses anything but one
// pattern (90) and restores the thread's parse state. A NUL byte ends the
// text.
TextPattern *ft_parse_pattern(const char *text, int len) {
  const CharSet *sess = ft_sess_cset();
  char *src = nullptr;
  if (sess != &zp_charset_utf8_general_ci) {
    src = strconv(curr_mem(), sess, &zp_charset_utf8_general_ci, text, len > 0 ? len : 1, nullptr);
  } else {
    src = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 2));
    if (len > 0) std::memcpy(src, text, static_cast<size_t>(len));
    src[len] = src[len + 1] = '\0';
  }
  List *l = nullptr;
  try {
    l = parse_str(src, 0, PARSE_STR_TEXT_PATTERN);
  } catch (...) {
    mc_free(src);
    throw;
  }
  mc_free(src);
  if (l == nullptr || lfirst(l) == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
  return static_cast<TextPattern *>(lfirst(l));
}

// Contract: see ftscan.h. The prepared word replaces the node's text (the
// tree is private to the execution that parsed it).
void ft_prepare_pattern(Index *x, TextPattern *t) {
  if (t == nullptr) return;
  if (!ft_is_word(t)) {
    ft_prepare_pattern(x, ft_left(t));
    ft_prepare_pattern(x, ft_right(t));
    return;
  }
  const CharSet *data = ft_data_cset();
  const char *w = ft_word(t);
  const int wl = static_cast<int>(std::strlen(w));
  char *out;
  if (data != &zp_charset_utf8_general_ci && wl > 0) {
    out = strconv(curr_mem(), &zp_charset_utf8_general_ci, data, w, wl, nullptr);
  } else {
    out = static_cast<char *>(mc_alloc(curr_mem(), static_cast<size_t>(wl) + 2));
    std::memcpy(out, w, static_cast<size_t>(wl));
    out[wl] = out[wl + 1] = '\0';
  }
  for (char *p = out; *p; p++) *p = static_cast<char>(ascii_up(static_cast<uint8_t>(*p)));
  if (x != nullptr && x->vocable == nullptr) data->charset_ops->caseup_str(data, out);
  t->left = out;
}

bool ft_text_matches(Index *x, const TextPattern *tree, const char *text, int len) {
  if (tree == nullptr || text == nullptr || len <= 0) return false;
  WordList words{ftidx_split_text(x, text, len)};
  return ft_tree_matches(tree, words.head);
}

FtIdxScan::FtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow,
                     IKey *shigh, int snum, Eval *patt, Eval *filt, Eval *resid, bool lock, uint16_t step,
                     uint8_t input)
    : PosListScan(TAG_FT_IDX_SCAN, x ? x->table : nullptr, tgts, n, filt, resid, lock), pattern(patt) {
  plan_mem = ctx;
  if (x) {
    db_id = x->db_id;
    table_id = x->table_id;
    index_id = static_cast<int32_t>(x->index_id);
    index = x;
  }
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  // A temporary table's index is opened by ids at every init, like its table.
  if (x && (x->temp_type != 0 || !table)) table = nullptr;
  share_rule();
  if (!table) index = nullptr;
  setup(step, input);
}

FtIdxScan::FtIdxScan(MemCtx *ctx, int db, int tab_id, int idx_id, Eval **tgts, int n, IKey *plow, IKey *phigh,
                     int pnum, IKey *slow, IKey *shigh, int snum, Eval *patt, Eval *filt, Eval *resid, bool lock,
                     uint16_t step, uint8_t input)
    : PosListScan(TAG_FT_IDX_SCAN, nullptr, tgts, n, filt, resid, lock), pattern(patt) {
  plan_mem = ctx;
  keep_ids(db, tab_id);
  index_id = idx_id;
  keep_bounds(plow, phigh, pnum, slow, shigh, snum);
  setup(step, input);
}

void FtIdxScan::setup(uint16_t step, uint8_t input) {
  setup_list(step, input, static_cast<int32_t>(sizeof(FtIdxScanState)));
}

// Contract: releases what an interrupted previous execution left, clears
// the state, primes the row fetch and resolves the table (1126) and the
// index of this execution (none, or not a full-text index: 1127).
void FtIdxScan::init(char *ws) {
  free_parti_keys(ws);
  init_list(ws, sizeof(FtIdxScanState));
  FtIdxScanState *s = st(ws);
  Index *x = index ? index : get_index(s->tab.table, index_id);
  if (!x || x->index_type != IDX_FTEXT) zp_raise(ZP_ERROR, ERR_FT_INDEX_GONE);
  s->tab.index = x;
}

// Contract: an index that is not partitioned has one part, always read. For
// a partitioned index the partition bounds are tested on the index's
// partitions (and the sub-partition bounds on its sub-partitions when it is
// sub-partitioned); the statement's partition clause names the table's
// partitions, which are the index's when the index is partitioned like its
// table (the planner gives a clause no full-text scan over another index).
bool FtIdxScan::part_admitted(char *ws, int p, int sp) {
  FtIdxScanState *s = st(ws);
  return idx_part_admitted(s->tab, s->tab.index, clip, p, sp);
}

// Contract (one prepared word): an empty word finds nothing; otherwise
// every let of every admitted part that may hold the word or words
// beginning with it (pick_ftlets) is searched on its major copy (a let on
// another node raises 1125, a missing store 847 at level 7); the positions
// sorted and without repeats.
XVector1K<long long> FtIdxScan::collect_word(char *ws, const char *word) {
  FtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  XVector1K<long long> pos;
  const int len = static_cast<int>(std::strlen(word));
  if (len == 0) return pos;
  Tablet *lets = nullptr;
  try {
    const int pn = ft_parti_count(x), sn = ft_subparti_count(x);
    for (int p = 0; p < pn; p++)
      for (int sp = 0; sp < sn; sp++) {
        if (!part_admitted(ws, p, sp)) continue;
        int count = 0;
        lets = pick_ftlets(x, p * sn + sp, word, count);
        for (int l = 0; l < count; l++) {
          if (lets[l].node != my_node_id) zp_raise(ZP_ERROR, ERR_NODE_FAILED);
          Store *sto = get_store(lets[l].store);
          if (!sto) zp_raise(ZP_SYSEX, ERR_STORE_SWITCHING);
          ftlet_get_rowposs(sto, word, len, pos);
        }
        if (lets) mc_free(lets);
        lets = nullptr;
      }
  } catch (...) {
    if (lets) mc_free(lets);
    pos.clear();
    throw;
  }
  sort_rowpos_tab(pos);
  distinct_rowpos_tab(pos);
  return pos;
}

// Contract: see ftscan.h for the operators. Every result is sorted and
// without repeats.
XVector1K<long long> FtIdxScan::collect_rowpos(char *ws, TextPattern *node) {
  if (node == nullptr) zp_raise(ZP_ERROR, ERR_PARSE);
  if (ft_is_word(node)) return collect_word(ws, ft_word(node));
  XVector1K<long long> left = collect_rowpos(ws, ft_left(node));
  if (node->op != '|' && left.count == 0) {
    left.clear();
    return left;
  }
  // The right side of '^' takes no position out of the left side's list:
  // an entry the row's text no longer holds (a deletion waiting for its
  // commit, or lost) would take out a row that qualifies. The row check
  // removes the rows holding the right side; the right side is searched only
  // when it has optional words to decide.
  if (node->op == '^' && !ft_has_bracket(ft_right(node))) return left;
  XVector1K<long long> right;
  try {
    right = collect_rowpos(ws, ft_right(node));
  } catch (...) {
    left.clear();
    throw;
  }
  // An empty side may still hold pages: it is released before the other
  // side is handed on.
  switch (node->op) {
    case '&':
      if (right.count > 0) return intersect_rowpos_tab(left, right);
      right.clear();
      if (ft_right(node)->op == '[') {
        ft_right(node)->op = FT_IGNORED;
        return left;
      }
      left.clear();
      return XVector1K<long long>{};
    case '^':
      right.clear();
      return left;
    case '|':
      if (left.count == 0) {
        left.clear();
        return right;
      }
      if (right.count == 0) {
        right.clear();
        return left;
      }
      return merge_rowpos_tab(left, right);
    default:
      left.clear();
      right.clear();
      zp_raise(ZP_ERROR, ERR_PARSE);
      return XVector1K<long long>{};
  }
}

TextPattern *FtIdxScan::eval_pattern(char *ws) {
  ZPVar v{};
  compute_expr(pattern, &v, ws);
  TextPattern *t = nullptr;
  try {
    if (!var_is_null(&v) && v.len > 0) t = ft_parse_pattern(var_data(&v), static_cast<int>(v.len));
  } catch (...) {
    var_free(&v);
    throw;
  }
  var_free(&v);
  if (t != nullptr) ft_prepare_pattern(st(ws)->tab.index, t);
  return t;
}

void FtIdxScan::collect_all(char *ws, int mode) {
  FtIdxScanState *s = st(ws);
  XVector1K<long long> pos;
  {
    PartiMapLock map_lock(s->tab.table);
    pos = collect_rowpos(ws, s->tree);
  }
  s->list = GPos2LPos(pos, mode, true, true, true, 0);
}

// Contract: read mode 1 without row locks (else 0), plus 2 for a slowly
// modified table or index; a constant filter that is not TRUE ends the scan
// before anything is read; the partition keys are evaluated; a NULL or
// empty pattern ends it (false, no error); the pattern is parsed (90) and
// its positions collected under the partition-map lock, converted and read
// from the first run on. No position: false with the done flag set.
bool FtIdxScan::begin(char *ws) {
  FtIdxScanState *s = st(ws);
  s->tab.op.rows = 0;
  s->tab.op.done = 0;
  s->mode = idx_read_mode(lock_rows != 0, false, s->tab.table, s->tab.index, false);
  if (const_guard(ws, filter)) return false;
  fetch.stop(ws);
  init_parti_keys(ws);
  s->list.clear();
  s->tree = eval_pattern(ws);
  if (s->tree == nullptr) {
    s->tab.op.done = 1;
    return false;
  }
  collect_all(ws, s->mode);
  return begin_list(ws);
}

// Contract: a row with a NULL text, or whose text no longer matches the
// pattern, is passed over. A large-object column is not read back here:
// its rows are taken as the index gives them. The kind of column is the
// table's: the index's key entry carries no column type once the index is
// opened from the catalog.
bool FtIdxScan::row_matches(char *ws) {
  FtIdxScanState *s = st(ws);
  Index *x = s->tab.index;
  const Table *t = s->tab.table;
  const auto *row = reinterpret_cast<const SRow *>(cur_row().body);
  if (row == nullptr || x == nullptr || t == nullptr) return true;
  const int col = x->fields[0].field_no;
  if (col >= 0 && col < t->field_num && t->fields[col].is_lob) return true;
  if (col < 0 || col >= srow_col_num(row)) return false;
  if (srow_is_null(row, col)) return false;
  int len = 0;
  const char *text = srow_col(row, col, &len);
  return ft_text_matches(x, s->tree, text, len);
}

bool FtIdxScan::next(char *ws) {
  FtIdxScanState *s = st(ws);
  if (!row_step(ws)) return false;
  for (;;) {
    while (fetch.next(ws)) {
      s->tab.op.values = fetch.st(ws)->targets;
      if (row_matches(ws) && pass_residual(ws)) return true;
    }
    fetch.stop(ws);
    if (s->list.count > 0 && s->last < s->list.count - 1) {
      start_run(ws, s->last + 1);
      continue;
    }
    s->tab.op.done = 1;
    return false;
  }
}

void FtIdxScan::stop(char *ws) {
  FtIdxScanState *s = st(ws);
  fetch.stop(ws);
  free_parti_keys(ws);
  s->list.clear();
}

void FtIdxScan::clean(char *ws) {
  FtIdxScanState *s = st(ws);
  fetch.clean(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
  s->tree = nullptr;
}

// Contract (parallel run): the table (1126) and index (1127) resolved; the
// partition keys evaluated; the pattern evaluated and parsed: NULL, empty
// or no tree creates no worker and returns 0; otherwise every position is
// collected here and converted with read mode 0 (major copies), and each
// stretch of entries served by one node gets a row-fetch worker there (an
// empty list one worker on this node). The list is released before
// returning.
int FtIdxScan::run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
                   int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) {
  FtIdxScanState *s = st(ws);
  s->tab.table = resolve_table();
  int made = 0;
  try {
    Index *x = index ? index : get_index(s->tab.table, index_id);
    if (!x || x->index_type != IDX_FTEXT) zp_raise(ZP_ERROR, ERR_FT_INDEX_GONE);
    s->tab.index = x;
    init_parti_keys(ws);
    s->list.clear();
    s->tree = eval_pattern(ws);
    if (s->tree != nullptr) {
      collect_all(ws, 0);
      made = send_fetch_workers(ws, query_id, pe_num, pes, aim_step, consumer, mode, key_num, keys, start,
                                producers);
    }
  } catch (...) {
    s->list.clear();
    free_parti_keys(ws);
    s->tab.table = nullptr;
    s->tab.index = nullptr;
    throw;
  }
  s->list.clear();
  free_parti_keys(ws);
  s->tab.table = nullptr;
  s->tab.index = nullptr;
  return made;
}
