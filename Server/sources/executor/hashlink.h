// The hash sub-link join: returns each outer row for which one sub-link
// (EXISTS, NOT EXISTS, IN, NOT IN, ANY, ALL, a comparison or row comparison
// with a one-row sub-query, UNIQUE) holds, once and unchanged, deciding it
// against the sub-query's rows through a hash table of one of the two
// inputs (executor/hashtab.h).
//
// The inputs are correlated by equality hash keys: the outer side of each
// key is an expression, the sub-query side is its column at the same
// position (the compare columns when the hash keys are the compare keys).
// A sub-query row belongs to the matching set of an outer row when every
// key is not NULL on both sides and compares equal with the key type's
// compare function, and the pair condition holds; keys are hashed by the
// canonical form of their types. The sub-link's comparison of the compare
// keys is tested on each member of the matching set; the truth table is the
// sub-link expression's (executor/sublk.h), so a plan that picks this
// operator gives the same rows as the filter form.
//
// Direction 0 hashes the sub-query's rows and probes with each outer row;
// direction 1 hashes the outer rows, lets every sub-query row mark the
// entries it matches and then returns the entries by their marks. When the
// row store refuses a build row the operator moves to partition mode: both
// inputs go to the partition files of their row hash and the partitions are
// decided one after the other.
//
// NOT IN with the compare keys as hash keys: a sub-query row whose compare
// columns are all NULL (or any row when there are no compare keys) makes
// the operator return nothing; rows with only some compare columns NULL,
// on either side, are kept aside in memory and decided by the three-valued
// row comparison against every row of the other side.
#pragma once

#include <cstdint>

#include "executor/hashtab.h"
#include "executor/scan.h"
#include "executor/sublk.h"
#include "types/zpvar.h"

struct MemCtx;

enum : int32_t { TAG_HASH_LINK = 831 };

// Raises 960: a second candidate row where the sub-link allows one.
[[noreturn]] void sublk_raise_candidates();

// The matched-again mark of a stored main row (bit 2 of its image's first
// byte, a row-flag bit that built images leave clear); the matched mark is
// hashtab's.
inline bool hl_again(const HashRow *r) { return (r->body[0] & 4) != 0; }
inline void hl_mark_again(HashRow *r) { r->body[0] = static_cast<char>(r->body[0] | 4); }

// Whether a stored main row already marked is decided for the kind (for
// ALL the mark means a failed comparison, for ANY a held one), so that no
// further sub-query row need examine it.
inline bool sublk_mark_final(int32_t kind, const HashRow *e) {
  return (kind == SUBLK_EXISTS || kind == SUBLK_NOT_EXISTS || kind == SUBLK_ALL || kind == SUBLK_ANY) &&
         hrow_marked(e);
}

// Whether the stored main row e, marked by every sub-query row
// (sublk_mark_entry), satisfies the sub-link of the kind.
inline bool sublk_marked_holds(int32_t kind, const HashRow *e) {
  switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_EXISTS_ONE:
    case SUBLK_ANY:
    case SUBLK_COMPARE:
    case SUBLK_ROW:
      return hrow_marked(e);
    case SUBLK_NOT_EXISTS:
    case SUBLK_ALL:
      return !hrow_marked(e);
    case SUBLK_UNIQUE:
      return !hl_again(e);
    default:
      return false;
  }
}

// Contract: marks the stored main row e for one matching sub-query row,
// serial operator and parallel worker alike; link_test (called only by the
// kinds that compare values) computes the comparison and gives its result.
// The matched mark then means: a match (EXISTS, NOT EXISTS, EXISTS_ONE), a
// failed comparison (ALL), a held one (ANY, COMPARE, ROW); the matched-again
// mark: a second match (UNIQUE), some match (ROW). A second candidate where
// the kind allows one raises 960.
template <class Test>
void sublk_mark_entry(int32_t kind, HashRow *e, Test &&link_test) {
  switch (kind) {
    case SUBLK_EXISTS:
    case SUBLK_NOT_EXISTS:
      hrow_mark(e);
      break;
    case SUBLK_EXISTS_ONE:
      if (hrow_marked(e)) sublk_raise_candidates();
      hrow_mark(e);
      break;
    case SUBLK_ALL:
      if (!link_test()) hrow_mark(e);
      break;
    case SUBLK_ANY:
      if (link_test()) hrow_mark(e);
      break;
    case SUBLK_COMPARE:
      if (link_test()) {
        if (hrow_marked(e)) sublk_raise_candidates();
        hrow_mark(e);
      }
      break;
    case SUBLK_ROW:
      if (hl_again(e)) sublk_raise_candidates();
      hl_mark_again(e);
      if (link_test()) hrow_mark(e);
      break;
    case SUBLK_UNIQUE:
      if (hrow_marked(e))
        hl_mark_again(e);
      else
        hrow_mark(e);
      break;
    default:
      break;
  }
}

// The verdict of a hash sub-link over the matching sub-query rows of one
// main row, shared by the serial operator and its parallel worker.
// Contract: step is given each matching row in turn, with the row's link
// test as a callable (called only by the kinds that compare values); it
// returns 1 or 0 once the verdict is known (the caller looks no further)
// and -1 to go on; a second candidate where the kind allows one raises
// 960. end gives the verdict once every matching row has been stepped.
struct SubLkVerdict {
  int32_t kind;
  int count = 0;
  bool row_holds = false;

  template <class Test>
  int step(Test &&link_test) {
    switch (kind) {
      case SUBLK_EXISTS:
        return 1;
      case SUBLK_NOT_EXISTS:
        return 0;
      case SUBLK_ALL:
        return link_test() ? -1 : 0;
      case SUBLK_ANY:
        return link_test() ? 1 : -1;
      case SUBLK_EXISTS_ONE:
        if (++count > 1) sublk_raise_candidates();
        return -1;
      case SUBLK_COMPARE:
        if (link_test() && ++count > 1) sublk_raise_candidates();
        return -1;
      case SUBLK_ROW:
        if (++count > 1) sublk_raise_candidates();
        row_holds = link_test();
        return -1;
      case SUBLK_UNIQUE:
        return ++count > 1 ? 0 : -1;
      default:
        return -1;
    }
  }
  int end() const {
    switch (kind) {
      case SUBLK_NOT_EXISTS:
      case SUBLK_ALL:
      case SUBLK_UNIQUE:
        return 1;
      case SUBLK_EXISTS_ONE:
      case SUBLK_COMPARE:
        return count == 1 ? 1 : 0;
      case SUBLK_ROW:
        return row_holds ? 1 : 0;
      default:
        return 0;
    }
  }
};

// A row kept aside by the NOT IN rule: its chain link, whether some row of
// the other side already failed it, and its image.
struct HashLinkAside {
  HashLinkAside *next;
  uint8_t failed;
  char body[];  // the row's SRow image
};

struct HashLinkState {
  OpState op;
  SGACtl store;
  ZPVar *key_vals;   // the outer side's hash keys
  ZPVar *cmp_vals;   // the outer side's compare keys
  uint8_t prepared;  // the build phase ran in this execution
  uint8_t none;      // NOT IN over a sub-query row of NULLs: no row at all
  ZPVar *end_row;    // one cell per outer column, all NULL
  ZPVar spill_row;   // the probe row last read from a spill file
  int32_t parti_mode;
  int32_t parti_num;
  int32_t cur_parti;
  HashParti *partis;
  HashRow *chain;       // direction 1: the entries in result order
  HashRow *cursor;      // direction 1: the entry last taken
  uint8_t cursor_set;   // cursor is valid (else no entry was taken yet)
  HashRow **buckets;
  uint32_t bucket_num;
  uint64_t held;        // build rows stored in memory
  HashRow *held_list;   // the stored build rows, latest first, until linked
  HashLinkAside *sub_aside;    // NOT IN: sub-query rows with some NULL compare column
  HashLinkAside *outer_aside;  // NOT IN: outer rows with a NULL compare key
  HashLinkAside *aside_cur;    // the walk returning the outer rows kept aside
  uint8_t aside_phase;         // the main rows are done; the aside ones are returned
  ZPVar key_cell;
};

class HashLink : public Scan {
 public:
  // left_count compare keys (left_exprs on the outer row, col_map the
  // sub-query column of each, type_ids and cmps their types and compare
  // functions); same_keys: the compare keys are also the hash keys, else
  // key_count hash keys key_exprs. residual is the pair condition; option
  // and mode are only passed on to the parallel workers. The direction is
  // 1 when the sub-query's estimated rows exceed 1.5 times the outer
  // input's, else 0 (an undefined estimate gives 0).
  HashLink(MemCtx *ctx, SubLkT kind, ROp op, Scan *outer, Scan *sub, int left_count, Eval **left_exprs,
           int32_t *col_map, int32_t *type_ids, SubLkCmp *cmps, bool same_keys, int key_count, Eval **key_exprs,
           Eval *filter, Eval *residual, int32_t option, int32_t mode, uint16_t step, uint16_t input);

  void init(char *ws) override;
  bool begin(char *ws) override;
  bool next(char *ws) override;
  void pause(char *ws) override;
  void stop(char *ws) override;
  void clean(char *ws) override;
  int run(char *ws, uint64_t query_id, int pe_num, PE *pes, uint32_t parent_step, PE consumer, int32_t mode,
          int32_t parent_key_num, Eval **parent_keys, XVector<EjeNode> &start, XVector<EjeNode> *producers) override;

  // The members of the table family.
  void prepare(char *ws);
  void build_hash_table(char *ws, HashRow *list, uint64_t rows);
  void start_parti_mode(char *ws, HashRow *list);
  void prepare_outer_rows(char *ws);
  void load_inner_rows(char *ws, VFile *file);
  void parti_begin(char *ws, int parti);
  bool read_outer_row(char *ws);
  // T: whether the compare keys of the outer row in cmp_vals compare with
  // the sub-query row in the sub-query input's values as the operator asks.
  bool link_test(char *ws);

  HashLinkState *hl_state(char *ws) const { return state<HashLinkState>(ws); }

  SubLkT kind;
  ROp op;
  Scan *outer;
  Scan *sub;
  int32_t left_count;
  Eval **left_exprs;
  int32_t *col_map;
  int32_t *type_ids;
  SubLkCmp *cmps;
  bool same_keys;  // the hash keys are the compare keys
  int32_t key_count;
  Eval **key_exprs;
  SubLkCmp *key_cmps;  // compare function of each hash key
  Eval *residual;
  int32_t option;
  int32_t mode;
  // 1: the outer rows are hashed and the sub-query rows probe; 0: the
  // other way round.
  int32_t dir;

 private:
  bool not_in() const { return kind == SUBLK_ALL && same_keys; }
  int sub_key_col(int i) const;
  bool outer_hash(char *ws, uint32_t *h);
  bool sub_hash(char *ws, uint32_t *h);
  bool keys_equal(char *ws);
  void eval_cmp(char *ws);
  int null_cmp_cols(char *ws) const;
  bool pair_holds(char *ws) const;
  void store_build_row(char *ws, ZPVar *vals, int n, uint32_t h);
  void aside_add(char *ws, HashLinkAside **list, ZPVar *vals, int n, bool failed);
  bool table_passes(char *ws);
  bool sub_aside_passes(char *ws);
  void fail_outer_aside(char *ws);
  void fail_table_entries(char *ws);
  void decide_outer_aside(char *ws);
  bool sub_row_screen(char *ws);
  void probe_sub_row(char *ws);
  void probe_sub_input(char *ws);
  void link_chain(HashLinkState *s);
  int probe_decide(char *ws, uint32_t h, bool key_null);
  bool next_dir0(char *ws, HashLinkState *s);
  bool next_dir1(char *ws, HashLinkState *s);
  bool next_aside(char *ws, HashLinkState *s);
  void free_table(HashLinkState *s);
};
