// The hash sub-link worker (HashLinkEj): one instance per PE of a hash
// sub-link step. Input 1 carries the main query's rows, input 2 the
// sub-query's rows; both arrive with the routing hash of their correlation
// keys (canonical forms, so that equal keys of different types meet), which
// the worker divides by the step's degree before it picks a bucket or a
// partition. The worker sends on the main rows themselves, unchanged, for
// which the sub-link holds over their matching set, and decides each main
// row exactly as the serial hash sub-link join does (executor/hashlink.h),
// whichever side it stores:
//
// - stored side 0 hashes the sub-query rows and streams the main rows past
//   them; stored side 1 hashes the main rows, lets every sub-query row mark
//   the rows it matches, then sends the main rows by their marks;
// - a sub-query row matches a main row when every correlation key is
//   non-NULL on both sides and compares equal, and the pair condition holds;
//   a NULL key of the main row is an empty matching set;
// - UNIQUE holds on zero or one match; a second candidate where the kind
//   allows one (EXISTS-ONE, a single-row comparison, a row comparison)
//   raises 960;
// - NOT IN (ALL with the compare keys as the hash keys): a sub-query row
//   whose compare columns are all NULL (any row when there are none) means
//   no main row at all, and is known before any row is sent, also in
//   partition mode (the whole sub-query input is read first); rows with
//   only some compare column NULL, on either side, are kept aside in memory
//   and decided by the three-valued row comparison against every row of
//   the other side. The creator routes every sub-query row of a NOT IN to
//   every worker, since that test needs the whole sub-query.
//
// Rows are stored as the hash join worker stores its build rows
// (ej_join.h): the first HASH_SMALL_ROWS from the store's arena, later ones
// from shared blocks; the first refusal moves the worker to partition mode,
// where both inputs go to partition files and the partitions are decided
// one after another (a partition that does not fit raises 64).
#pragma once

#include <cstdint>

#include "executor/hashlink.h"
#include "executor/hashtab.h"
#include "executor/sublk.h"
#include "parallel/ejector.h"

class HashLinkEj : public DataEj {
 public:
  // n compare keys: link_exprs over the main row, cols the sub-query column
  // of each, types their type ids (the compare functions are the types');
  // same_keys: the compare keys are also the correlation keys, else k
  // key_exprs over the main row against the sub-query's first k columns.
  // c.filter is applied to each main row before it is sent. stored_side 0
  // stores the sub-query rows, 1 the main rows.
  HashLinkEj(const EjCommon &c, SubLkT kind, ROp op, int n, Eval **link_exprs, const int32_t *cols,
             const int32_t *types, bool same_keys, int k, Eval **key_exprs, Eval *pair_cond, int producers1,
             int producers2, int stored_side);
  void execute(char *ws) override;
  void clear(char *ws) override;

  SubLkT kind;
  ROp op;
  int32_t link_num;
  Eval **link_exprs;  // own copies
  int32_t *link_cols;
  SubLkCmp *link_cmps;
  bool same_keys;
  int32_t key_count;
  Eval **key_exprs;  // own copies (the link expressions when same_keys)
  SubLkCmp *key_cmps;
  Eval *pair_cond;    // own copy, may be null
  Eval *post_filter;  // own copy, may be null
  int32_t stored_side;
  uint32_t div;  // the step's degree
  bool none = false;  // NOT IN met a sub-query row of NULLs: no row at all

  SGACtl store{};
  uint8_t store_ready = 0;
  uint8_t parti_mode = 0;
  int32_t parti_num = 0;
  int32_t cur_parti = -1;
  HashParti *partis = nullptr;
  HashRow **buckets = nullptr;
  uint32_t bucket_num = 0;
  uint64_t held = 0;
  HashRow *held_list = nullptr;
  ZPVar parti_buf{};
  ZPVar *key_vals = nullptr;
  ZPVar *cmp_vals = nullptr;
  HashLinkAside *sub_aside = nullptr;
  HashLinkAside *main_aside = nullptr;
  EjInputBind main_in, sub_in;

  // Whether the compare keys of the main row in cmp_vals compare with the
  // sub-query row as the operator asks (three-valued: an unknown is false).
  bool link_test(const SRow *sub_row) const;

 private:
  bool not_in() const { return kind == SUBLK_ALL && same_keys; }
  uint32_t bucket_of(uint32_t h) const;
  HashParti &parti_of(uint32_t h) const;
  void bind_main(char *ws, const SRow *row);
  void bind_sub(char *ws, const SRow *row);
  bool eval_keys(char *ws);
  void eval_cmp(char *ws);
  bool any_cmp_null() const;
  int null_link_cols(const SRow *sub_row) const;
  int sub_key_col(int i) const;
  bool sub_key_null(const SRow *sub_row) const;
  bool keys_equal(const SRow *sub_row) const;
  bool pair_holds(char *ws);
  void store_row(const SRow *row, uint32_t h);
  void start_parti_mode();
  void link_table();
  void aside_add(HashLinkAside **list, const SRow *row, bool failed);
  void prepare(char *ws);
  bool screen_sub_row(char *ws, const SRow *row);
  void prepare_outer_data(char *ws);
  void parti_begin(char *ws, int k);
  void probe_sub_row(char *ws, const SRow *row, uint32_t h);
  int probe_decide(char *ws, uint32_t h, bool key_null);
  void stream_main_row(char *ws, const SRow *row, uint32_t h);
  void emit_marked(char *ws);
  void emit_aside(char *ws);
  void fail_main_aside(char *ws, const SRow *sub_row);
  void fail_table_entries(char *ws, const SRow *sub_row);
  bool table_passes(char *ws);
  bool sub_aside_passes(char *ws);
  void decide_main_aside(char *ws);
  void emit_main(char *ws, const SRow *row);
  void free_asides();
};

enum : uint32_t { TAG_HASHLINK_EJ = 865 };
