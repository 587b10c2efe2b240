// The hash join worker (HashJoinEj): one instance per PE of a hash join
// step. Input 2 (the build side) is read whole into a table of HashRow
// entries in shared hash memory, then input 1 (the probe side) is streamed
// against it. Both inputs arrive with the hash their producers computed over
// the join keys (the routing hash: canonical forms, so equal keys of
// different integer or NUMERIC types meet); inside the worker the hash is
// first divided by the step's degree, so the bucket and partition choices
// do not repeat the routing.
//
// The join compares only hashes before it evaluates the join condition,
// which carries the key equalities (a keyed join without one is refused
// when it is created). A pair matches when the condition is absent or TRUE;
// the post-join filter then decides whether the pair's row goes out. Join
// types: 0 inner, 1 left (every probe row kept), 2 full, 3 right (every
// build row kept); inner and right joins over an empty build side end at
// once, the probe side unread.
//
// When the hash memory refuses a build row after the first HASH_SMALL_ROWS,
// the worker moves to partition mode: the rows held and every later build
// row go to the build file of their partition, the whole probe side is
// spilled the same way after the build, and the partitions are joined one
// at a time (a partition that does not fit raises 64).
#pragma once

#include <cstdint>

#include "executor/ejcreate_iface.h"
#include "executor/hashtab.h"
#include "executor/jtype.h"
#include "parallel/ej_ops.h"
#include "parallel/ejector.h"

struct VFile;

// The bucket count of a table held in memory with n build rows: n + 10, and
// past 9,999 rows at most max_hash_size.
uint32_t ej_join_mem_buckets(uint64_t n);
// The bucket count of a loaded partition of m build rows: 10 under 20 rows,
// else m / 2.
uint32_t ej_join_parti_buckets(uint64_t m);

class HashJoinEj : public DataEj {
 public:
  // c.filter is the post-join filter (evaluated over the joined pair, not
  // the output row); keys1 and keys2 (probe and build) name the operators
  // whose values each side's rows are decoded into.
  // With a partial-aggregate fold the worker accumulates the aggregates
  // over its output rows and sends one row of states at its end instead.
  HashJoinEj(const EjCommon &c, int hash_key_num, Eval **keys1, Eval **keys2, Eval *join_cond, JType jtype,
             int producers2, int producers1,
             const EjScanFold &fold = EjScanFold{EJ_FOLD_NONE, 0, nullptr, nullptr});
  void execute(char *ws) override;
  void clear(char *ws) override;

  JType jtype;
  int32_t hash_key_num;
  Eval *join_cond;    // own copy, may be null
  Eval *post_filter;  // own copy, may be null
  uint32_t div;       // the step's degree
  SGACtl store{};
  uint8_t store_ready = 0;
  uint8_t parti_mode = 0;
  int32_t parti_num = 0;
  int32_t cur_parti = -1;
  uint32_t bucket_num = 0;
  HashParti *partis = nullptr;
  HashRow **buckets = nullptr;
  ZPVar parti_buf{};  // a probe row read back from a spill file
  uint64_t build_rows = 0;
  EjInputBind probe_in, build_in;
  uint8_t folding = 0;
  EjAggrFold aggr_fold;

 private:
  void prepare(char *ws);
  void start_parti_mode(HashRow *list);
  void prepare_outer_data();
  void parti_begin(int k);
  uint32_t bucket_of(uint32_t h) const;
  // Joins one probe row (hash h) with its chain; left and full joins emit
  // it NULL-extended when no pair matched.
  void probe_row(char *ws, const SRow *row, uint32_t h);
  // Right and full joins: every unmarked build row of the table, the probe
  // columns NULL.
  void emit_unmarked(char *ws);
  // Evaluates the outputs over the bound sides and sends the row when the
  // post-join filter holds.
  void emit_pair(char *ws);
  void set_probe_null(char *ws, bool null);
  void set_build_null(char *ws, bool null);
};

// The nested-loop join worker (NestJoinEj): input 2 (the inner side) is
// written whole to a spill file, then read back for every row of input 1
// (the outer side); a pair matches when the join condition is absent or
// TRUE, and every row the join returns (pairs and NULL-extended rows) goes
// out when the post-join filter holds. Types: 0 inner, 1 left, 2 full (a
// full join marks the inner rows that matched in a bitmap and returns the
// others after the last outer row). The columns of each side are read
// through the operators of the plan's input numbers 1 and 2.
class NestJoinEj : public DataEj {
 public:
  NestJoinEj(const EjCommon &c, Eval *join_cond, JType jtype, int producers2, int producers1);
  void execute(char *ws) override;
  void clear(char *ws) override;

  JType jtype;
  Eval *join_cond;    // own copy, may be null
  Eval *post_filter;  // own copy, may be null
  VFile *spill = nullptr;
  int64_t inner_rows = 0;
  ZPVar rbuf{};
  uint8_t *bitmap = nullptr;
  EjInputBind outer_in, inner_in;

 private:
  void emit_row(char *ws);
};

enum : uint32_t { TAG_NESTJOIN_EJ = 861, TAG_HASHJOIN_EJ = 862 };
