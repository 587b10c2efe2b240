// The full-text index scan: the rows of a table whose full-text index holds
// the words of a search pattern.
//
// The pattern is a text computed at every begin (a literal, a parameter or
// any expression). It is parsed through the text-pattern entry of the
// grammar into a TextPattern tree (parser/gram_hint.h): words, bracketed
// words, '&' (also written ','), '|' and '^' (also written '-'), grouped by
// parentheses. Each word is looked up, as a prefix, in every let of the
// index parts left by the partition bounds and the partition clause; the
// sorted, repeat-free position lists are combined up the tree:
//  - '&': empty when the left side found nothing (the right side is then
//    not searched); a bracketed right side that found nothing is ignored
//    (an optional word); otherwise the intersection;
//  - '^': the left side's positions (the right side's positions remove
//    nothing: a stale entry would remove a row that qualifies; the row
//    check below removes the rows that hold the right side);
//  - '|': the union.
// The root's global positions are converted into local positions and read
// run by run through the embedded row fetch (UIdxScan).
//
// The index holds entries that no longer describe their rows: inserts that
// were rolled back, deletions that wait for the commit, a slot reused by a
// later row. So every fetched row is tested again: its own indexed text is
// split as the index splits it and must match the pattern (a word matches
// a row word it begins, ASCII letters compared without case; an optional
// word ignored by the index search is ignored here too).
//
// Lets served by another node raise 1125 until the remote storage services
// exist.
#pragma once

#include <cstdint>

#include "executor/posscan.h"
#include "frame/containers.h"
#include "storage/rowpos.h"

struct Index;
struct MemCtx;
struct TextPattern;

enum : int32_t { TAG_FT_IDX_SCAN = 817 };

// Parses a search pattern of len bytes (in the session's character set)
// into its tree, in the current memory context. A text that is not exactly
// one pattern (two words in a row, an operator without operands, a bracket
// around more than one word, anything after a final ';') raises 90 at level
// 3; the calling thread's parse state is left as it was.
TextPattern *ft_parse_pattern(const char *text, int len);

// Makes the words of a parsed pattern the words the index is searched for:
// converted from UTF-8 into the session's character set when that is
// another one, and cased as index x cases the words it stores (ASCII
// letters upper-cased; an index split by character grams also upper-cases
// with the character set's rule).
void ft_prepare_pattern(Index *x, TextPattern *tree);

// Whether the text of one row (len bytes) matches a prepared pattern: the
// text is split as index x splits it; a word kind matches when a row word
// begins with the word (ASCII letters without case; an empty word matches
// nothing); '&' both, '|' either, '^' the left and not the right; an
// optional word the index search ignored always matches.
bool ft_text_matches(Index *x, const TextPattern *tree, const char *text, int len);

struct FtIdxScanState : PosListState {
  TextPattern *tree;  // the pattern of this execution (current memory context)
};

class FtIdxScan : public PosListScan {
 public:
  // The planner's form: the index (and its table), targets, the partition
  // and sub-partition bounds with their counts, the pattern, the row
  // fetch's filter, a residual filter, lock rows, step and input numbers.
  // The handles are kept unless the table is temporary.
  FtIdxScan(MemCtx *ctx, Index *x, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum, IKey *slow, IKey *shigh,
            int snum, Eval *patt, Eval *filt, Eval *resid, bool lock, uint16_t step, uint8_t input);
  // The form of a plan received from another node: table and index by ids.
  FtIdxScan(MemCtx *ctx, int db, int tab_id, int idx_id, Eval **tgts, int n, IKey *plow, IKey *phigh, int pnum,
            IKey *slow, IKey *shigh, int snum, Eval *patt, Eval *filt, Eval *resid, bool lock, uint16_t step,
            uint8_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  // The parallel form: the pattern evaluated and parsed (nothing to search:
  // no worker, 0), the positions of the major copies collected here, one
  // row-fetch worker per node serving them. Returns the number of workers.
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t aim_step, PE consumer, int32_t mode,
          int32_t key_num, Eval **keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The sorted, repeat-free global positions of the sub-tree at node (a
  // prepared pattern). Marks the optional words it ignores.
  XVector1K<long long> collect_rowpos(char *ws, TextPattern *node);

  FtIdxScanState *st(char *ws) const { return state<FtIdxScanState>(ws); }

  Eval *pattern;

 private:
  void setup(uint16_t step, uint8_t input);
  // The pattern of this execution, evaluated, parsed and prepared; null
  // when the value is NULL or empty.
  TextPattern *eval_pattern(char *ws);
  XVector1K<long long> collect_word(char *ws, const char *word);
  bool part_admitted(char *ws, int p, int sp);
  void collect_all(char *ws, int mode);
  // Whether the fetched current row's own text matches the pattern.
  bool row_matches(char *ws);
};
